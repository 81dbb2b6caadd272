// The map's squares: each shows the highest class among the clusters it stands for, folded
// in entry by entry as the FAT is read, so a picture never needs the FAT whole.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/fat/fat_type.h"
#include "map_text/batch_map.h"

namespace zv::batch {

inline constexpr uint32_t kSquaresPerRow = 256;

// A square's class; a higher one wins where a square holds several clusters.
enum SquareClass : uint8_t {
    kPast,  // no cluster: past the last one, or a position that holds no whole entry
    kReserved,
    kFree,
    kDeleted,  // free, and a recovery of a deleted entry would take it
    kPointing,
    kEnd,
    kBad,
    kHighlighted,
    kFault,
    kClassCount
};

// How many clusters one square shows for a map of `positions` entries: the smallest power
// of two that keeps the map within `most_rows` rows of squares.
uint32_t clusters_per_square(uint64_t positions, uint32_t most_rows);

class MapSquares {
  public:
    // A map of `positions` positions of a FAT of `traits`, within `most_rows` rows; the
    // entries past `last_cluster` are no clusters. `highlighted`, `faults` and `deleted` (any
    // may be null) must stay until the last add(); `deleted` holds free clusters only.
    MapSquares(const host::FatTypeTraits& traits, uint64_t positions, uint32_t last_cluster,
               uint32_t most_rows, const ClusterSet* highlighted, const ClusterSet* faults,
               const ClusterSet* deleted = nullptr);
    // The same for a map whose clusters come as map characters (add_chars()), such as
    // exFAT's, where what holds a cluster counts besides its FAT value.
    MapSquares(uint64_t positions, uint32_t last_cluster, uint32_t most_rows,
               const ClusterSet* highlighted, const ClusterSet* faults,
               const ClusterSet* deleted = nullptr);

    // Folds in the entries from `first` on, each at most once over all calls; values[k] is
    // entry first + k, masked to the type's bits. A position never added shows no cluster.
    // Only for squares made with a FAT type's traits.
    void add(uint64_t first, std::span<const uint32_t> values);
    // Folds in the map characters (map_form's, unmarked: "0", "P", "E", "B", "S") of the
    // positions from `first` on, each at most once over all calls; the counts take "0" as
    // free, "B" as bad and "P" and "E" as used.
    void add_chars(uint64_t first, std::span<const uint8_t> chars);

    uint32_t per_square() const { return uint32_t{1} << shift_; }
    uint32_t rows() const { return rows_; }  // at least one
    SquareClass at(size_t square) const { return static_cast<SquareClass>(squares_[square]); }

    // The clusters added so far (2 to last_cluster), by their FAT values alone.
    uint64_t free_clusters() const { return free_; }
    uint64_t bad_clusters() const { return bad_; }
    uint64_t used_clusters() const { return used_; }  // neither free nor bad

  private:
    // Class `c` of the square that holds positions `from` to to - 1, or a fault or a
    // highlighted cluster among them, which outrank every class.
    uint8_t marked_class(uint64_t from, uint64_t to, uint8_t c) const;

    const host::FatTypeTraits* traits_;  // null for a map of characters
    uint64_t end_;                       // one past the last position that is a cluster
    uint32_t shift_ = 0;
    uint32_t rows_ = 1;
    const ClusterSet* highlighted_;
    const ClusterSet* faults_;
    const ClusterSet* deleted_;
    std::vector<uint8_t> squares_;  // a SquareClass each, rows_ * kSquaresPerRow
    uint64_t free_ = 0;
    uint64_t bad_ = 0;
    uint64_t used_ = 0;
};

}  // namespace zv::batch

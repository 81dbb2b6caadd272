// The character of a cell of 2^k map entries, answered in constant time at any zoom: the
// entries' classes folded into a pyramid of blocks once, at the start, each block holding
// the strongest class among its entries. Faults, the highlighted file and the deleted
// marks lie over that, as sorted runs.
//
// Where marks meet, one cell shows one character, strongest first: "!" (a fault), "B",
// the highlighted file (lower case), "S", "E", "P", "d" (deleted), "0". So no fault and
// no bad cluster is ever hidden in a cell of many entries.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "explore/volume_view.h"

namespace zv::explore {

// The classes in their order of strength, weakest first.
enum class Mark : uint8_t { Free, Deleted, Pointing, End, Reserved, Highlighted, Bad, Fault };

// The mark of a plain map character ("0", "P", "E", "S", "B"); any other is Pointing.
Mark mark_of_char(uint8_t c);

// `runs` in any order, overlapping or not, as ascending runs that do not touch.
std::vector<EntryRun> merged_runs(std::vector<EntryRun> runs);

// Whether any of `runs` (ascending, disjoint) holds an entry of `first` to `last`.
bool runs_meet(const std::vector<EntryRun>& runs, uint32_t first, uint32_t last);

class CellMap {
  public:
    // Entries per block of the pyramid's lowest level; a cell of fewer entries is read
    // from the view itself.
    static constexpr unsigned kBlockShift = kMapBlockShift;

    // Takes the view's block characters, or else reads every entry of `view` once. `progress` hears
    // of entries done out of all.
    explicit CellMap(VolumeView& view,
                     const std::function<void(uint64_t, uint64_t)>& progress = {});

    // The character of the cell that starts at `first` (a multiple of 2^`k`) and holds
    // 2^`k` entries, or fewer at the end of the map: a map character, lower case for the
    // highlighted file, "!" or "d".
    uint8_t cell_char(uint32_t first, unsigned k) const;

    // The highlighted file's clusters: its fragments; empty for none.
    void set_highlight(const std::vector<EntryRun>& fragments);
    void set_deleted_shown(bool shown) { deleted_shown_ = shown; }
    bool deleted_shown() const { return deleted_shown_; }

    // The memory that the pyramid takes, in bytes.
    size_t pyramid_bytes() const;

  private:
    // The strongest plain or fault mark among entries `first` to `last`.
    Mark fixed_mark(uint32_t first, uint32_t last, unsigned k) const;

    VolumeView& view_;
    uint32_t entries_;
    std::vector<EntryRun> faults_;
    // levels_[j] holds one mark per block of 2^(kBlockShift + j) entries.
    std::vector<std::vector<uint8_t>> levels_;
    std::vector<EntryRun> highlight_;
    std::vector<uint32_t> highlight_ends_;  // highlighted entries that end the chain
    std::vector<EntryRun> deleted_;
    bool deleted_shown_ = false;
};

}  // namespace zv::explore

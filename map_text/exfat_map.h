// The map of an exFAT volume: a character per cluster from what holds it (a file, a
// directory, the allocation bitmap, the up-case table) and the bitmap, as the FAT-type
// maps give one per FAT entry. The FAT and the bitmap are read a piece at a time and each
// piece's characters handed on before the next is read, so that the map takes the same
// memory at any size; only what the directory tree adds to them is held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/exfat/exfat_volume.h"
#include "map_text/batch_map.h"
#include "map_text/map_stream.h"
#include "map_text/map_text.h"

namespace zv::batch {

// What the map takes from the directory tree, beyond the FAT and the bitmap. A cluster
// that a FAT chain holds shows by its FAT value, as a lost one does, so a chain needs
// nothing held unless the bitmap marks its clusters free.
struct ExfatHolders {
    // Every run of a file or directory in use that has no FAT chain, by first cluster.
    std::vector<host::ClusterRun> contiguous;
    // The clusters that a FAT chain holds and the bitmap marks free, by first cluster.
    std::vector<host::ClusterRun> held_free;
};

// Walks the bitmap's, the up-case table's and the root's clusters and every file and
// directory in use below the root (each directory once, however the entries lead back
// to it). Deleted entries hold nothing.
ExfatHolders exfat_holders(const host::ExfatVolume& volume);

// The map characters of clusters `first` to first + chars.size() - 1, in order; false
// stops the reading.
using ExfatCharsSink = std::function<bool(uint64_t first, std::span<const uint8_t> chars)>;

// The map characters of `volume`, one per cluster number from 0 to the last cluster
// (map_form's characters), handed to `take` in pieces in order, unmarked: "S" for 0
// and 1; "B" where the FAT holds the bad value; along a run without a FAT chain "P" up
// to its last cluster's "E" ("E" wins where runs meet); elsewhere a cluster that the
// bitmap marks used or a FAT chain holds "P" when its FAT value is a cluster of the heap,
// else "E"; every other cluster "0". Gives "" once every piece is taken or `take`
// stops, else why the FAT or the bitmap could not be read. `share_done`, unless empty,
// hears the clusters done of the whole before the first piece and after each.
std::string read_exfat_map(const host::ExfatVolume& volume, const ExfatHolders& holders,
                           const ExfatCharsSink& take, const ShareDone& share_done = {});

// The map characters of any stretch of clusters, as read_exfat_map() gives them, read where
// they lie in the FAT and the bitmap: for a caller that asks for a few here and there
// rather than for the whole map in order. It keeps room for the longest stretch asked.
class ExfatMapReader {
  public:
    // `volume` and `holders` must outlive the reader.
    ExfatMapReader(const host::ExfatVolume& volume, const ExfatHolders& holders);

    // The characters of clusters `first` to first + out.size() - 1 (none past the last
    // cluster) into `out`. Gives "" once read, else why the FAT or the bitmap could not be.
    std::string read(uint64_t first, std::span<uint8_t> out);

  private:
    // Runs sorted by first cluster, with the furthest end that each run and those before
    // it reach, so that the runs meeting a stretch are found without a pass from the start.
    struct RunIndex {
        explicit RunIndex(const std::vector<host::ClusterRun>& runs);
        template <typename Each>
        void meet(uint64_t first, uint64_t end, Each&& each) const;
        const std::vector<host::ClusterRun>& runs;
        std::vector<uint64_t> reach;
    };

    const host::ExfatVolume& volume_;
    RunIndex held_free_;
    RunIndex contiguous_;
    // The FAT values start on a page: the kernel copies a read several times faster there
    // than 16 bytes on, where the large blocks of malloc start.
    struct PageDelete {
        void operator()(uint32_t* values) const;
    };
    std::unique_ptr<uint32_t[], PageDelete> values_;
    size_t room_ = 0;  // clusters that values_, bitmap_ and chars_ have room for
    std::vector<uint8_t> bitmap_;
    std::vector<uint8_t> chars_;
};

// Writes the map text of `volume` to `sink` through a MapTextWriter, with the characters
// of read_exfat_map() marked as mark_positions() marks them (`deleted` may be null too).
StreamedMap stream_exfat_map_text(const host::ExfatVolume& volume, const ExfatHolders& holders,
                                  const ClusterSet* highlighted, const ClusterSet* faults,
                                  uint32_t first_reference, LineEnd end, const TextSink& sink,
                                  const ShareDone& share_done = {},
                                  const ClusterSet* deleted = nullptr);

// The clusters of the file or directory that `path` names through the volume's up-case
// table, as a set over the map's positions (a bit a cluster); `error` says which part
// was not found.
struct ExfatHighlight {
    ClusterSet marked;
    std::string error;
};
ExfatHighlight exfat_highlight(const host::ExfatVolume& volume, const std::string& path);

}  // namespace zv::batch

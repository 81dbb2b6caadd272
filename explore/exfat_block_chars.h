// The strongest map character of each block of 2^kMapBlockShift clusters of an exFAT
// volume, folded from the FAT and the allocation bitmap while the check's count of the
// clusters reads them, so that the map's pyramid needs no pass over either of its own.
// A cluster's character there is what the FAT and its bit give ("B" for the bad value,
// "0" where the bitmap says free, else "P" for a link into the heap and "E"); what the
// directory tree changes (the runs without a FAT chain, the held clusters that the bitmap
// marks free) is put right once the walk is done, reading again only the blocks where it
// cannot be told from the block's own character.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "map_text/exfat_map.h"

namespace zv::explore {

class ExfatBlockChars {
  public:
    // A volume of `cluster_count` heap clusters: entries 0 to cluster_count + 1.
    explicit ExfatBlockChars(uint32_t cluster_count);

    // Clusters `first` on (the pieces in order from the first heap cluster, each where the
    // one before ended): values[i] is cluster first + i's FAT entry, bit i % 8 of
    // bitmap[i / 8] its bit of the allocation bitmap; `any_bad` is false only where none of
    // `values` is the bad value.
    void add(uint64_t first, std::span<const uint32_t> values, std::span<const uint8_t> bitmap,
             bool any_bad = true);

    // One character per block, the last block perhaps short, as `reader` (over `holders`,
    // what the walk found) would give its clusters; empty when the pieces did not reach
    // the last cluster or broke their order, or a block could not be read again. The fold
    // holds nothing afterwards.
    std::vector<uint8_t> take(const batch::ExfatHolders& holders, batch::ExfatMapReader& reader);

  private:
    uint32_t cluster_count_;
    uint64_t entries_;
    uint64_t next_;  // the cluster that the next piece must start at
    bool broken_ = false;
    std::vector<uint8_t> ranks_;  // one per block
};

}  // namespace zv::explore

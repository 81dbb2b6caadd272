// The strongest map character of each block of 2^kMapBlockShift FAT entries, folded from
// the FAT's values while another pass reads them (the check's scan of the active FAT), so
// that the map's pyramid needs no pass over the FAT of its own. Of the plain characters,
// "B" is the strongest, then "S", "E", "P" and "0"; entries 0 and 1 are "S".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "explore/volume_view.h"

namespace zv::explore {

class BlockChars {
  public:
    // A FAT of `entries` entries whose type's bad value is `bad` and whose chains end at
    // `first_end_of_chain` and above.
    BlockChars(uint32_t entries, uint32_t bad, uint32_t first_end_of_chain);

    // Entries `first` on: values[0] is entry `first`, each masked to the type's bits. The
    // pieces come in order from entry 0, each where the one before ended; values past the
    // last entry are left out.
    void add(uint64_t first, std::span<const uint32_t> values);

    // One character per block, the last block perhaps short; empty when the pieces did
    // not reach the last entry, or broke their order. The fold holds nothing afterwards.
    std::vector<uint8_t> take();

  private:
    uint8_t rank_of(uint32_t value) const;

    uint32_t entries_;
    uint32_t bad_;
    uint32_t first_end_;
    uint64_t next_ = 0;  // the entry that the next piece must start at
    bool broken_ = false;
    std::vector<uint8_t> ranks_;  // one per block
};

}  // namespace zv::explore

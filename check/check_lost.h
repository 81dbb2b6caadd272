// The clusters that the FAT calls used but that no file or directory reaches, gathered
// into chains once the walk of the directory tree has claimed what it reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "check/cluster_tables.h"
#include "check/fat_pieces.h"
#include "check/volume_check.h"
#include "host/fat/fat_layout.h"

namespace zv::batch {

// The owner of a cluster that nothing has claimed.
inline constexpr uint32_t kNobody = 0;

// Where a lost chain starts, and under which id it claimed its clusters.
struct LostChainHead {
    size_t fault = 0;    // its LostChain among the faults that find_lost_chains gives
    uint32_t first = 0;  // its first cluster
    uint32_t id = 0;
};

// Finds the lost chains of `fat` (the active FAT of `layout`, entries 0 to the last
// cluster), made of used clusters only: an entry that is free, bad or holds the reserved
// value is never part of one. First those that start where no other lost cluster links in, then
// what is left, which can only be loops. `owner` holds who claimed each cluster, kNobody for none;
// each lost chain claims its clusters there under an id of its own, counted up from
// `first_id`, so that no cluster counts in two chains. `progress` hears how far the
// search over the FAT has come. Gives, for each chain, a Loop
// where it turns back into itself, then its LostChain with the count of its clusters.
// `heads`, when given, gets each chain's head, in the order of the faults.
std::vector<Fault> find_lost_chains(const host::FatLayout& layout, FatPieces& fat,
                                    ZeroedTable<uint32_t>& owner, uint32_t first_id,
                                    const CheckProgress& progress = {},
                                    std::vector<LostChainHead>* heads = nullptr);

}  // namespace zv::batch

// Who holds the clusters whose FAT entries differ between the copies, under each copy.
// A copy's chains are the active FAT's up to the first entry where they differ, so only
// the chains that the walk saw meet such an entry are followed again, from there on,
// through the copy's values of the differing entries (which the comparison kept) and the
// active FAT's everywhere else: no copy is read again, and nothing is kept for the
// clusters whose entries agree. A chain holds each cluster that it leads to, one whose
// entry is free or bad included, as the copy's value shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/cluster_tables.h"
#include "check/fat_pieces.h"
#include "check/volume_check.h"
#include "host/fat/fat_layout.h"

namespace zv::batch {

// The first entry that differs between the copies on the chain of a file or directory, as
// the walk met it through the active FAT.
struct DifferingReach {
    uint32_t node = 0;  // the file or directory, by its owner-table id
    uint32_t cluster = 0;
    uint64_t place = 0;  // the cluster's place in the chain, from 0
};

// What the walk knows of who holds each cluster.
struct WalkOwners {
    const host::FatLayout& layout;
    FatPieces& fat;  // the active FAT
    uint32_t active_fat = 0;
    const ZeroedTable<uint32_t>& owner;  // node ids below first_lost_id, then lost chains'
    uint32_t first_lost_id = 0;
    const std::unordered_map<uint32_t, uint32_t>& lost_chain_first;  // lost id -> first cluster
    std::function<std::string(uint32_t node)> path_of;
};

// Sets the owners of every CopiesDiffer fault of `faults`, one for each FAT, from `walk`
// and `reaches` (one for each file or directory whose chain meets a differing entry, the
// first it meets). Each chain followed again is bounded by the cluster count, and all of
// them together by a few times the count; a copy whose chains would take more is given
// NotFollowed for every entry.
void name_copy_owners(const WalkOwners& walk, const std::vector<DifferingReach>& reaches,
                      std::vector<Fault>& faults);

}  // namespace zv::batch

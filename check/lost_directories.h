// The lost chains that hold a directory. A directory whose entry in its parent is gone
// leaves its chain lost; its first cluster still starts with a "." entry that names that
// cluster, its ".." still says where it stood, and its entries still say what it held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check/check_lost.h"
#include "check/cluster_tables.h"
#include "check/fat_pieces.h"
#include "check/volume_check.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// The path of the directory that the walk reached and that starts at `cluster`, or
// nothing when none does.
using DirectoryStartingAt = std::function<std::optional<std::string>(uint32_t cluster)>;

// Sets the lost_directory of each LostChain of `faults` that `heads` (as find_lost_chains
// gave them) says starts with a directory. `fat` is the active FAT and `owner` the claimer
// of each cluster, whose ids from `first_lost_id` on are lost chains. Reads the first
// cluster of each lost chain and every cluster of a lost directory; a cluster that cannot
// be read counts as no directory, or ends the directory's entries there. The chains that
// the entries name are followed so that no cluster is followed twice, however many
// entries name it.
void describe_lost_directories(const host::FatVolume& volume, FatPieces& fat,
                               const ZeroedTable<uint32_t>& owner, uint32_t first_lost_id,
                               const std::vector<LostChainHead>& heads,
                               const DirectoryStartingAt& directory_at, std::vector<Fault>& faults);

}  // namespace zv::batch

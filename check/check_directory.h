// The reading of one directory for the check: its file and directory entries with their
// names, in the order they stand, from the fixed root of FAT12 and FAT16 or from the
// clusters that the walk gave a directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/fat/fat_volume.h"
#include "host/fat/long_names.h"

namespace zv::batch {

// Called with each entry's 32-byte slot, counted from 0 across the whole directory, and the
// entry with its names. False stops the reading.
using DirectoryVisit = std::function<bool(uint32_t slot, const host::NamedEntry& entry)>;

// Both readings call `visit` for every file and directory entry up to the end marker, not
// for ".", "..", labels, long-name pieces or deleted entries, and give "" or why a read
// failed.

// The fixed root of `volume`, a FAT12 or FAT16 volume.
std::string read_fixed_root(const host::FatVolume& volume, const DirectoryVisit& visit);

// The active FAT's value of a data cluster's entry: the link to the next cluster.
using NextCluster = std::function<uint32_t(uint32_t cluster)>;

// The directory whose clusters run from `first` through the links that `next` gives for
// as long as `owns(cluster)` holds, at most `count` of them, and never past an end of
// chain.
std::string read_directory(const host::FatVolume& volume, const NextCluster& next, uint32_t first,
                           uint32_t count, const std::function<bool(uint32_t)>& owns,
                           const DirectoryVisit& visit);

}  // namespace zv::batch

// The bytes that a recovery of a deleted entry takes, read from the volume as they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "check/deleted_entries.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// Takes the next piece of the recovered bytes: "" to go on, or why it cannot.
using RecoverySink = std::function<std::string(std::span<const uint8_t> piece)>;

// Hands the bytes of the clusters that `entry` (found on `volume`) takes to `sink` in the
// recovery's order, a cluster at a time, bad and held clusters as they stand; a file's
// stop at its size. Gives "" or the first failed read, or what `sink` gave.
std::string read_recovery(const host::FatVolume& volume, const DeletedEntry& entry,
                          const RecoverySink& sink);

// The same on exFAT, where the bytes past the entry's ValidDataLength are zeros.
std::string read_recovery(const host::ExfatVolume& volume, const DeletedEntry& entry,
                          const RecoverySink& sink);

// How many bytes read_recovery hands on for `entry` on a volume of `cluster_bytes`.
uint64_t recovered_bytes(const DeletedEntry& entry, uint64_t cluster_bytes);

}  // namespace zv::batch

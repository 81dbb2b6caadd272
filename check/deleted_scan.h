// The deleted entries of a FAT12, FAT16 or FAT32 volume: every directory of the live tree
// is read again, slot by slot, and so is every deleted directory whose clusters still hold
// its entries. The owner table that the check's walk filled says what each cluster that a
// recovery would take is now, so the volume is walked only once.
//
// What a recovery takes follows what FAT undelete tools assume, since the FAT chain of a
// deleted file is gone: the clusters contiguous from the start cluster, as many as the
// size needs, cut at the last cluster. A deleted directory takes the clusters from its
// start on for as long as each still holds valid entries and nothing else holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "check/deleted_entries.h"
#include "check/owner_table.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// Called with each deleted entry, numbered from 1 in the order they come. False stops.
using DeletedVisit = std::function<bool(const DeletedEntry& entry)>;

// Hands every deleted entry of `volume` that can still be read to `visit`: a directory's
// entries in the order they stand, then the directories below it, live and deleted, in
// that order. Inside a deleted directory every entry counts as deleted. `owners` must be
// ready: filled by check_volume on `volume`. Gives "" or why a read of a live directory
// failed; the entries handed on before stay. Reads only; never throws for any content of
// the volume.
std::string scan_deleted_entries(const host::FatVolume& volume, OwnerTable& owners,
                                 const DeletedVisit& visit);

// The lost first byte of a deleted entry's 11-byte `name`, from `checksum`, the checksum
// that the long-name pieces before it carry: the one byte that makes the name's checksum
// match, when a short name may begin with it.
std::optional<uint8_t> restored_first_byte(std::span<const uint8_t, 11> name, uint8_t checksum);

}  // namespace zv::batch

// The active FAT read a piece at a time, for readers that fold each entry into what they
// build as it comes and never hold the whole FAT: memory stays the same at any FAT size.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "host/fat/fat_volume.h"

namespace zv::host {

// How many map positions the active FAT of a volume gives.
struct FatExtent {
    uint64_t whole_entries = 0;  // entries whose bits the FAT holds in full
    bool partial_last = false;   // the FAT's bytes end inside one more entry
    uint64_t positions() const { return whole_entries + (partial_last ? 1 : 0); }
};

// The extent of `volume`'s active FAT: sectors per FAT times the sector size, in entries.
FatExtent fat_extent(const FatVolume& volume);

// "" when the source of `volume` holds its whole active FAT; else why not, naming where the
// image ends. A boot sector may claim a FAT far larger than its image.
std::string fat_cut_short(const FatVolume& volume);

// Entry `first` of the FAT is values[0], and so on; each value masked to the type's bits.
using FatPieceSink = std::function<void(uint64_t first, std::span<const uint32_t> values)>;

// Reads every whole entry of `volume`'s active FAT, in order, kFatPieceBytes at a time, and
// hands each piece's entries to `take` (a FAT12 entry that straddles a sector is read whole).
// Gives "" once all are taken; else the reason: fat_cut_short()'s, before anything is read,
// or a read error, after the pieces before it were taken.
std::string read_fat_pieces(const FatVolume& volume, const FatPieceSink& take);

}  // namespace zv::host

// Which copy of the FAT a volume uses. FAT12 and FAT16 keep their copies the same and
// use the first; FAT32 may turn mirroring off (BPB_ExtFlags bit 7), and then uses only
// the copy that bits 0 to 3 name.
#pragma once

#include <cstdint>

#include "host/fat/fat_volume.h"

namespace zv::host {

inline constexpr size_t kFat32ExtFlags = 0x28;
inline constexpr uint16_t kMirroringOff = 0x0080;
inline constexpr uint16_t kActiveFatBits = 0x000F;

struct ActiveFat {
    uint32_t index = 0;               // 0 for the first copy
    bool mirrored = true;             // every copy is kept the same
    bool named_copy_missing = false;  // mirroring off, and the copy named is not there
    uint32_t named = 0;               // with mirroring off, the copy that bits 0 to 3 name
};

// The FAT that `volume` uses. With mirroring off and a copy number past the FAT count,
// the first copy serves, and named_copy_missing says so.
ActiveFat active_fat(const FatVolume& volume);

// FAT bytes read at a time by whole-FAT readers: a multiple of 3 and of 4, so that a piece
// always ends on a whole FAT12 pair and a whole FAT32 entry.
inline constexpr size_t kFatPieceBytes = 3 << 18;

// Where FAT copy `index` of `layout` starts, in bytes from the start of the volume.
uint64_t fat_copy_offset(const FatLayout& layout, uint32_t index);

}  // namespace zv::host

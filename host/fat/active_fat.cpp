/*
 * Chooses a FAT copy from the FAT32 flags word and turns a copy number into a byte offset.
 */
#include "host/fat/active_fat.h"

namespace zv::host {

ActiveFat active_fat(const FatVolume& volume) {
    ActiveFat active;
    const FatLayout& layout = volume.layout();
    if (layout.type != FatType::Fat32) return active;
    const uint16_t flags = read_le16(volume.boot_sector(), kFat32ExtFlags);
    if ((flags & kMirroringOff) == 0) return active;
    active.mirrored = false;
    const uint32_t named = flags & kActiveFatBits;
    active.named = named;
    // With two copies, flags 0x0081 give index 1, while 0x0083 names copy 3 and leaves index at 0.
    if (named < layout.fat_count) {
        active.index = named;
    } else {
        active.named_copy_missing = true;
    }
    return active;
}

uint64_t fat_copy_offset(const FatLayout& layout, uint32_t index) {
    // Widening `index` first keeps the whole product in 64 bits.
    return layout.fat_offset() + uint64_t{index} * layout.sectors_per_fat * layout.bytes_per_sector;
}

}  // namespace zv::host

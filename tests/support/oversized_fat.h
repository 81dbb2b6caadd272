// A volume whose boot sector names a FAT far larger than the image holds, for the readers
// of the FAT (the map's and the check's) that must fail on it without that size in memory.
#pragma once

#include <cstdint>
#include <vector>

#include "host/fat/fat_layout.h"
#include "host/imaging/fat_image_builder.h"

namespace zv::test {

// A boot sector that claims a FAT32 volume of 256 M clusters, on an image of 64 KiB: the
// FAT it names is a gigabyte, far more than the image holds.
inline std::vector<uint8_t> image_claiming_a_gigabyte_fat() {
    host::Geometry geometry = host::Geometry::fat32(70000);
    geometry.reserved_sectors = 2;
    geometry.fat_count = 1;
    const std::vector<uint8_t> whole = host::FatImageBuilder(geometry).image();
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + 65536);
    host::write_le32(bytes, 0x20, 292552704);  // total sectors: 256 M clusters of 512 bytes
    host::write_le32(bytes, 0x24, 35848193);   // sectors per FAT
    return bytes;
}

}  // namespace zv::test

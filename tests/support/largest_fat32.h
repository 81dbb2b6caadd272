// The largest FAT32 volume that mkfs.fat makes, as a sparse file of 2 TiB that takes a few
// kilobytes on disk: for the tests that hold a batch job's memory at the FAT's largest size.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/fat/fat_layout.h"
#include "host/imaging/volume_format.h"

namespace zv::test {

// The layout of `mkfs.fat -F 32 -s 16` on 2 TiB: 268,173,563 clusters of 8 KiB, and two
// FATs of 2,095,120 sectors, each a gigabyte. mkfs.fat writes both FATs whole (two
// gigabytes, some 12 s); this writes only the boot sector, its backup, and the first
// entries of each FAT (the two reserved ones and the empty root's end of chain), and
// leaves the rest a hole, which reads as zeros: free clusters and an empty root.
inline host::Geometry largest_fat32_geometry() {
    host::Geometry geometry;
    geometry.fat_type = host::FatType::Fat32;
    geometry.sectors_per_cluster = 16;
    geometry.reserved_sectors = 32;
    geometry.root_entries = 0;
    geometry.total_sectors = 4294967292u;
    geometry.sectors_per_fat = 2095120;
    return geometry;
}

inline constexpr uint64_t kTwoTebibytes = uint64_t{2} << 40;

// Writes that volume to `path`; false when a write fails.
inline bool write_largest_fat32(const std::string& path) {
    const host::Geometry geometry = largest_fat32_geometry();
    const std::vector<uint8_t> boot = host::format_boot_sector(geometry, "NO NAME    ");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(kTwoTebibytes)) == 0;
    const auto put = [&](uint64_t at, const void* bytes, size_t count) {
        ok =
            ok && ::pwrite(fd, bytes, count, static_cast<off_t>(at)) == static_cast<ssize_t>(count);
    };
    put(0, boot.data(), boot.size());
    put(6 * 512, boot.data(), boot.size());  // the backup that the boot sector names
    const uint8_t first_entries[12] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF,
                                       0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    for (uint64_t copy = 0; copy < geometry.fat_count; ++copy) {
        put((geometry.reserved_sectors + copy * geometry.sectors_per_fat) * uint64_t{512},
            first_entries, sizeof first_entries);
    }
    return ::close(fd) == 0 && ok;
}

}  // namespace zv::test

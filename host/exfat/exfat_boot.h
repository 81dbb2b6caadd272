// The boot region of an exFAT volume: the boot sector's fields, checked one by one, the
// checksum sector that covers the region, and the geometry they give.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "host/fat/byte_source.h"

namespace zv::host {

inline constexpr uint32_t kExfatFirstCluster = 2;
// ClusterCount may reach this; the FAT values above it are bad, reserved or end of chain.
inline constexpr uint32_t kExfatMaxClusterCount = 0xFFFFFFF5;
inline constexpr uint32_t kExfatBadCluster = 0xFFFFFFF7;
inline constexpr uint32_t kExfatEndOfChain = 0xFFFFFFFF;
// Sectors 0 to 10 of a region are summed, sector 11 holds the sum; the backup follows.
inline constexpr uint32_t kExfatBootRegionSectors = 12;

struct ExfatGeometry {
    uint32_t bytes_per_sector = 0;  // 512 to 4096
    uint32_t sectors_per_cluster = 0;
    uint64_t partition_offset = 0;  // as recorded, in sectors; informational
    uint64_t volume_length = 0;     // sectors
    uint32_t fat_offset = 0;        // sectors from the volume's start
    uint32_t fat_length = 0;        // sectors, of each FAT
    uint32_t heap_offset = 0;       // sectors from the volume's start to cluster 2
    uint32_t cluster_count = 0;
    uint32_t root_cluster = 0;
    uint32_t serial = 0;
    uint16_t revision = 0;       // major in the high byte
    uint16_t flags = 0;          // bit 0 the active FAT, bit 1 dirty, bit 2 media failure
    uint8_t fat_count = 0;       // 1 or 2
    uint8_t percent_in_use = 0;  // FFh when not known

    uint64_t cluster_bytes() const { return uint64_t{bytes_per_sector} * sectors_per_cluster; }
    uint32_t last_cluster() const { return cluster_count + kExfatFirstCluster - 1; }
    bool is_heap_cluster(uint32_t cluster) const {
        return cluster >= kExfatFirstCluster && cluster <= last_cluster();
    }
    // The byte offset of `cluster` (a heap cluster) from the volume's start.
    uint64_t cluster_offset(uint32_t cluster) const {
        return uint64_t{heap_offset} * bytes_per_sector +
               uint64_t{cluster - kExfatFirstCluster} * cluster_bytes();
    }
    // The byte offset of the active FAT from the volume's start.
    uint64_t active_fat_offset() const {
        const uint32_t active = (flags & 1) != 0 && fat_count == 2 ? 1 : 0;
        return (uint64_t{fat_offset} + uint64_t{active} * fat_length) * bytes_per_sector;
    }
};

// The sum of a boot region's first 11 sectors, `region` (11 sectors of `bytes_per_sector`
// bytes), leaving out VolumeFlags and PercentInUse, which change without the sum.
uint32_t exfat_boot_checksum(std::span<const uint8_t> region, uint32_t bytes_per_sector);

struct ExfatBootRegion {
    ExfatGeometry geometry;  // valid when `error` is empty
    std::string error;       // one line naming the field and its value, or the checksum
};

// Reads and checks the boot region that starts at sector `first_sector` (0 for the main
// region, 12 for its backup) of `volume`. The sector size is the region's own; the
// region's checksum sector must repeat the sum of its first 11 sectors.
ExfatBootRegion read_exfat_boot_region(const ByteSource& volume, uint32_t first_sector);

}  // namespace zv::host

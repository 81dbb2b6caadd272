// The boot sector of a FAT volume: its fields as recorded, checked one by one, and the
// layout they give (where the FATs, the root directory and the data clusters lie).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/fat/fat_type.h"

namespace zv::host {

// Boot sector offsets of the BIOS parameter block and the FAT32 extension.
namespace boot_sector {
inline constexpr size_t kSize = 512;  // the part that every sector size holds
inline constexpr size_t kJump = 0x00;
inline constexpr size_t kOemName = 0x03;
inline constexpr size_t kBpb = 0x0B;
inline constexpr size_t kBpbSize = 25;  // 0Bh to 23h, the DOS 4 parameter block
inline constexpr size_t kBytesPerSector = 0x0B;
inline constexpr size_t kSectorsPerCluster = 0x0D;
inline constexpr size_t kReservedSectors = 0x0E;
inline constexpr size_t kFatCount = 0x10;
inline constexpr size_t kRootEntries = 0x11;
inline constexpr size_t kTotalSectors16 = 0x13;
inline constexpr size_t kMedia = 0x15;
inline constexpr size_t kSectorsPerFat16 = 0x16;
inline constexpr size_t kSectorsPerTrack = 0x18;
inline constexpr size_t kHeads = 0x1A;
inline constexpr size_t kHiddenSectors = 0x1C;
inline constexpr size_t kTotalSectors32 = 0x20;
inline constexpr size_t kSectorsPerFat32 = 0x24;
inline constexpr size_t kFat32RootCluster = 0x2C;
inline constexpr size_t kSignature = 0x1FE;  // 55h AAh
}  // namespace boot_sector

inline constexpr uint32_t kDirectoryEntrySize = 32;

struct FatLayout {
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;
    uint32_t fat_count = 0;
    uint32_t root_entries = 0;
    uint32_t total_sectors = 0;
    uint32_t sectors_per_fat = 0;
    uint32_t root_directory_sectors = 0;
    uint64_t first_root_directory_sector = 0;
    uint64_t first_data_sector = 0;
    uint32_t cluster_count = 0;
    uint32_t root_cluster = 0;  // FAT32 only; 0 for FAT12 and FAT16
    FatType type = FatType::Fat16;

    const FatTypeTraits& traits() const { return fat_traits(type); }
    uint64_t cluster_bytes() const { return uint64_t{bytes_per_sector} * sectors_per_cluster; }
    uint32_t last_cluster() const { return cluster_count + kFirstDataCluster - 1; }
    bool is_data_cluster(uint32_t cluster) const {
        return cluster >= kFirstDataCluster && cluster <= last_cluster();
    }
    uint64_t cluster_offset(uint32_t cluster) const {
        return (first_data_sector + uint64_t{cluster - kFirstDataCluster} * sectors_per_cluster) *
               bytes_per_sector;
    }
    uint64_t fat_offset() const { return uint64_t{reserved_sectors} * bytes_per_sector; }
};

struct LayoutResult {
    std::optional<FatLayout> layout;
    std::string error;  // the first field that fails, with its value
};

// Checks the first 512 bytes of a boot sector field by field and works out the layout.
// All sums are 64-bit, so no field value can wrap them into a layout that seems to fit.
LayoutResult read_fat_layout(std::span<const uint8_t> boot);

// True when `sector` starts with the jump of a FAT boot sector and names a sector size:
// enough to tell a volume from a partition table whose boot code also jumps.
bool looks_like_fat_boot_sector(std::span<const uint8_t> sector);
// True when `sector` starts with a jump instruction at all.
bool starts_with_jump(std::span<const uint8_t> sector);

uint16_t read_le16(std::span<const uint8_t> bytes, size_t offset);
uint32_t read_le32(std::span<const uint8_t> bytes, size_t offset);
uint64_t read_le64(std::span<const uint8_t> bytes, size_t offset);
void write_le16(std::span<uint8_t> bytes, size_t offset, uint16_t value);
void write_le32(std::span<uint8_t> bytes, size_t offset, uint32_t value);
void write_le64(std::span<uint8_t> bytes, size_t offset, uint64_t value);

}  // namespace zv::host

/*
 * Converts little-endian integers in byte spans, recognises a FAT boot sector and turns its fields
 * into a checked FatLayout. read_fat_layout stops at the first check that fails and returns a
 * message without a layout. The order of its checks matters, since later steps divide by or build
 * on values already accepted: sector size, root directory, FAT size, data area, cluster count,
 * then type. The byte helpers check no bounds, so the caller must pass a span that holds the whole
 * value.
 */
#include "host/fat/fat_layout.h"

#include <bit>

namespace zv::host {

uint16_t read_le16(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
uint32_t read_le32(std::span<const uint8_t> bytes, size_t offset) {
    // Each half is widened to unsigned before the shift; a uint16_t would be promoted to signed
    // int, and a high top bit would land in its sign.
    return uint32_t{read_le16(bytes, offset)} | (uint32_t{read_le16(bytes, offset + 2)} << 16);
}
uint64_t read_le64(std::span<const uint8_t> bytes, size_t offset) {
    return uint64_t{read_le32(bytes, offset)} | (uint64_t{read_le32(bytes, offset + 4)} << 32);
}
void write_le16(std::span<uint8_t> bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}
void write_le32(std::span<uint8_t> bytes, size_t offset, uint32_t value) {
    // The cast keeps the low half, which goes first: 0x12345678 is stored as 78 56 34 12.
    write_le16(bytes, offset, static_cast<uint16_t>(value));
    write_le16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}
void write_le64(std::span<uint8_t> bytes, size_t offset, uint64_t value) {
    write_le32(bytes, offset, static_cast<uint32_t>(value));
    write_le32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

namespace {

bool is_sector_size(uint32_t value) {
    return value == 512 || value == 1024 || value == 2048 || value == 4096;
}

std::string is_value(const char* field, uint64_t value, const char* rule) {
    std::string message = std::string(field) + " is " + std::to_string(value);
    // A zero is reported without the rule: "FAT count is 0", but "FAT count is 3 (must be 1 or
    // 2)".
    if (value != 0 && rule != nullptr) message += std::string(" (") + rule + ")";
    return message;
}

LayoutResult refuse(std::string message) {
    return {std::nullopt, std::move(message)};
}

}  // namespace

bool starts_with_jump(std::span<const uint8_t> sector) {
    if (sector.size() < 3) return false;
    // The short jump EBh takes two bytes and is expected to be followed by a NOP, 90h. The near
    // jump E9h fills all three with its displacement, so its third byte can be anything.
    return (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
}

bool looks_like_fat_boot_sector(std::span<const uint8_t> sector) {
    // The size test must come first, as read_le16 would otherwise index past a short span.
    return sector.size() >= boot_sector::kSize && starts_with_jump(sector) &&
           is_sector_size(read_le16(sector, boot_sector::kBytesPerSector));
}

LayoutResult read_fat_layout(std::span<const uint8_t> boot) {
    using namespace boot_sector;
    // The fields read below all lie within these 512 bytes, so no later read needs a length check.
    if (boot.size() < kSize) return refuse("image too short for its boot sector");

    FatLayout layout;
    layout.bytes_per_sector = read_le16(boot, kBytesPerSector);
    if (!is_sector_size(layout.bytes_per_sector)) {
        return refuse(is_value("bytes per sector", layout.bytes_per_sector,
                               "must be 512, 1024, 2048 or 4096"));
    }
    layout.sectors_per_cluster = boot[kSectorsPerCluster];
    // Zero has no bit set and fails here too, which keeps the division into clusters below from
    // dividing by zero.
    if (!std::has_single_bit(layout.sectors_per_cluster)) {
        return refuse(
            is_value("sectors per cluster", layout.sectors_per_cluster, "not a power of two"));
    }
    layout.reserved_sectors = read_le16(boot, kReservedSectors);
    if (layout.reserved_sectors == 0) return refuse("reserved sectors is 0");
    layout.fat_count = boot[kFatCount];
    if (layout.fat_count != 1 && layout.fat_count != 2) {
        return refuse(is_value("FAT count", layout.fat_count, "must be 1 or 2"));
    }
    layout.root_entries = read_le16(boot, kRootEntries);
    const uint64_t root_bytes = uint64_t{layout.root_entries} * kDirectoryEntrySize;
    // 512 entries take 16384 bytes, or 32 sectors of 512. 500 entries take 16000 bytes, which is
    // 31.25 sectors, and are refused. Zero entries pass and give a root directory of 0 sectors.
    if (root_bytes % layout.bytes_per_sector != 0) {
        return refuse("root entries is " + std::to_string(layout.root_entries) +
                      " (does not fill whole " + std::to_string(layout.bytes_per_sector) +
                      "-byte sectors)");
    }
    layout.root_directory_sectors = static_cast<uint32_t>(root_bytes / layout.bytes_per_sector);

    // Only FAT32 records its FAT size in 32 bits, and only FAT32 has no fixed root entries;
    // elsewhere those bytes hold the drive number and the volume serial.
    const uint16_t sectors_per_fat16 = read_le16(boot, kSectorsPerFat16);
    // A volume with root entries but a 16-bit size of 0 keeps that 0 and is refused just below,
    // rather than taking unrelated bytes as its FAT size.
    layout.sectors_per_fat = sectors_per_fat16 != 0 || layout.root_entries != 0
                                 ? sectors_per_fat16
                                 : read_le32(boot, kSectorsPerFat32);
    if (layout.sectors_per_fat == 0) return refuse("sectors per FAT is 0");

    const uint16_t total16 = read_le16(boot, kTotalSectors16);
    // The 32-bit field counts only when the 16-bit one is 0.
    layout.total_sectors = total16 != 0 ? total16 : read_le32(boot, kTotalSectors32);
    if (layout.total_sectors == 0) return refuse("total sectors is 0");

    const uint64_t fat_sectors = uint64_t{layout.fat_count} * layout.sectors_per_fat;
    layout.first_root_directory_sector = uint64_t{layout.reserved_sectors} + fat_sectors;
    layout.first_data_sector = layout.first_root_directory_sector + layout.root_directory_sectors;
    // Also keeps the subtraction below from wrapping. With 1 reserved sector, 2 FATs of 9 and 14
    // root sectors, data starts at sector 33.
    if (layout.first_data_sector >= layout.total_sectors) {
        return refuse("the reserved sectors, FATs and root directory (" +
                      std::to_string(layout.first_data_sector) +
                      " sectors) leave no room for data in the volume's " +
                      std::to_string(layout.total_sectors) + " sectors");
    }
    // Sectors left over after the last whole cluster are dropped. A volume of 2880 sectors with
    // data from sector 33 and 1 sector per cluster has 2847 clusters, which makes it FAT12.
    const uint64_t clusters =
        (layout.total_sectors - layout.first_data_sector) / layout.sectors_per_cluster;
    if (clusters == 0) {
        return refuse("the data area holds no whole cluster of " +
                      std::to_string(layout.sectors_per_cluster) + " sectors");
    }
    // The cast loses nothing, as the quotient cannot exceed the 32-bit total_sectors.
    layout.cluster_count = static_cast<uint32_t>(clusters);
    layout.type = fat_type_for(layout.cluster_count);
    const FatTypeTraits& traits = layout.traits();

    // Every cluster needs its FAT entry; a FAT too small would make the reader go past it.
    const uint64_t fat_bytes_needed =
        traits.fat_bytes(uint64_t{layout.cluster_count} + kFirstDataCluster);
    // The two reserved entries count as well: 2847 clusters need 2849 entries of 12 bits, or 4274
    // bytes, and 9 sectors of 512 hold 4608.
    if (uint64_t{layout.sectors_per_fat} * layout.bytes_per_sector < fat_bytes_needed) {
        return refuse("sectors per FAT is " + std::to_string(layout.sectors_per_fat) +
                      " (too small for " + std::to_string(layout.cluster_count) + " " +
                      traits.name + " clusters)");
    }
    if (layout.cluster_count > kFat32Traits.max_clusters) {
        return refuse("the volume has " + std::to_string(layout.cluster_count) +
                      " clusters, more than FAT32 can number");
    }
    if (layout.type == FatType::Fat32) {
        // The reserved top four bits are cleared before the range check, so F0000002h is taken as
        // cluster 2.
        layout.root_cluster = read_le32(boot, kFat32RootCluster) & traits.entry_mask;
        if (!layout.is_data_cluster(layout.root_cluster)) {
            return refuse("root cluster is " + std::to_string(layout.root_cluster) +
                          " (outside clusters 2 to " + std::to_string(layout.last_cluster()) + ")");
        }
    }
    return {layout, {}};
}

}  // namespace zv::host

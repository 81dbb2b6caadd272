#include "host/imaging/volume_format.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zv::host {
namespace {

// A fixed serial, so that the same calls always build the same bytes.
constexpr uint32_t kVolumeId = 0x1994C0DE;

// FAT32 reserved-area sectors.
constexpr uint16_t kFsInfoSector = 1;
constexpr uint16_t kBackupBootSector = 6;

}  // namespace

Geometry Geometry::fat12(uint32_t total_sectors) {
    Geometry g;
    g.sectors_per_cluster = 2;
    g.root_entries = 224;
    g.total_sectors = total_sectors;
    g.fat_type = FatType::Fat12;
    g.media = 0xF0;
    return g;
}

Geometry Geometry::fat16(uint32_t total_sectors) {
    Geometry g;
    g.total_sectors = total_sectors;
    return g;
}

Geometry Geometry::fat32(uint32_t total_sectors) {
    Geometry g;
    g.sectors_per_cluster = 1;
    g.reserved_sectors = 32;
    g.root_entries = 0;
    g.total_sectors = total_sectors;
    g.fat_type = FatType::Fat32;
    return g;
}

uint32_t fewest_sectors_per_fat(const Geometry& geometry) {
    // Fewer clusters need fewer FAT sectors, so this settles within a few rounds.
    uint32_t sectors = 1;
    for (int round = 0; round < 64; ++round) {
        const uint64_t root_sectors = (uint64_t{geometry.root_entries} * kDirectoryEntrySize +
                                       geometry.bytes_per_sector - 1) /
                                      std::max<uint32_t>(geometry.bytes_per_sector, 1);
        const uint64_t used = uint64_t{geometry.reserved_sectors} +
                              uint64_t{geometry.fat_count} * sectors + root_sectors;
        const uint64_t clusters =
            used >= geometry.total_sectors || geometry.sectors_per_cluster == 0
                ? 0
                : (geometry.total_sectors - used) / geometry.sectors_per_cluster;
        const uint64_t bytes =
            fat_traits(geometry.fat_type).fat_bytes(clusters + kFirstDataCluster);
        const uint64_t needed = (bytes + geometry.bytes_per_sector - 1) /
                                std::max<uint32_t>(geometry.bytes_per_sector, 1);
        if (needed <= sectors) break;
        sectors = static_cast<uint32_t>(needed);
    }
    return sectors;
}

std::vector<uint8_t> format_boot_sector(const Geometry& g, std::string_view label) {
    using namespace boot_sector;
    std::vector<uint8_t> boot(std::max<size_t>(g.bytes_per_sector, kSize), 0);
    const bool fat32 = g.fat_type == FatType::Fat32;
    boot[0] = 0xEB;
    boot[1] = fat32 ? 0x58 : 0x3C;
    boot[2] = 0x90;
    std::memcpy(&boot[kOemName], "ZVIMAGE ", 8);
    write_le16(boot, kBytesPerSector, g.bytes_per_sector);
    boot[kSectorsPerCluster] = g.sectors_per_cluster;
    write_le16(boot, kReservedSectors, g.reserved_sectors);
    boot[kFatCount] = g.fat_count;
    write_le16(boot, kRootEntries, g.root_entries);
    if (!fat32 && g.total_sectors < 0x10000) {
        write_le16(boot, kTotalSectors16, static_cast<uint16_t>(g.total_sectors));
    } else {
        write_le32(boot, kTotalSectors32, g.total_sectors);
    }
    boot[kMedia] = g.media;
    write_le16(boot, kSectorsPerTrack, g.sectors_per_track);
    write_le16(boot, kHeads, g.heads);
    write_le32(boot, kHiddenSectors, g.hidden_sectors);
    size_t extended = 0x24;
    if (fat32) {
        write_le32(boot, kSectorsPerFat32, g.sectors_per_fat);
        write_le32(boot, kFat32RootCluster, kFirstDataCluster);
        write_le16(boot, 0x30, kFsInfoSector);
        write_le16(boot, 0x32, kBackupBootSector);
        extended = 0x40;
    } else {
        write_le16(boot, kSectorsPerFat16, static_cast<uint16_t>(g.sectors_per_fat));
    }
    boot[extended] = 0x80;      // drive number
    boot[extended + 2] = 0x29;  // the extended boot signature: id, label and type follow
    write_le32(boot, extended + 3, kVolumeId);
    std::memcpy(&boot[extended + 7], label.data(), 11);
    const std::string type_field = std::string(fat_traits(g.fat_type).name) + "   ";  // 8 bytes
    std::memcpy(&boot[extended + 18], type_field.data(), 8);
    // Not bootable: the code after the jump halts.
    boot[fat32 ? 0x5A : 0x3E] = 0xF4;
    boot[kSignature] = 0x55;
    boot[kSignature + 1] = 0xAA;
    return boot;
}

std::vector<uint32_t> empty_fat(const FatLayout& layout, uint8_t media) {
    std::vector<uint32_t> fat(layout.last_cluster() + 1, 0);
    const uint32_t mask = layout.traits().entry_mask;
    fat[0] = (mask & ~uint32_t{0xFF}) | media;
    fat[1] = mask;
    return fat;
}

SparseBytes format_volume(const FatLayout& layout, std::span<const uint8_t> boot,
                          std::span<const uint32_t> fat) {
    SparseBytes image(uint64_t{layout.total_sectors} * layout.bytes_per_sector);
    write_system_area(image, layout, boot, fat);
    return image;
}

void write_system_area(SparseBytes& volume, const FatLayout& layout, std::span<const uint8_t> boot,
                       std::span<const uint32_t> fat) {
    // The system area is laid out in a plain copy of the volume's start, up to the last
    // byte that it writes, and put back whole: FAT12 entries share bytes, and the store
    // keeps the pages that stay zero out of memory.
    const uint64_t sector = layout.bytes_per_sector;
    const uint64_t fats_end =
        layout.fat_offset() + uint64_t{layout.fat_count} * layout.sectors_per_fat * sector;
    const uint64_t reserved_end =
        (layout.type == FatType::Fat32 ? kBackupBootSector + 2 : 1) * sector;
    std::vector<uint8_t> image(static_cast<size_t>(std::max(fats_end, reserved_end)));
    volume.read(0, image);

    std::copy(boot.begin(), boot.begin() + static_cast<std::ptrdiff_t>(sector), image.begin());
    if (layout.type == FatType::Fat32) {
        std::span<uint8_t> info(image.data() + kFsInfoSector * sector, sector);
        std::fill(info.begin(), info.end(), uint8_t{0});
        write_le32(info, 0, 0x41615252);
        write_le32(info, 484, 0x61417272);
        write_le32(info, 488, 0xFFFFFFFF);  // free count unknown
        write_le32(info, 492, 0xFFFFFFFF);  // no hint for the next free cluster
        write_le32(info, sector - 4, 0xAA550000);
        std::copy_n(image.begin(), 2 * sector,
                    image.begin() + static_cast<std::ptrdiff_t>(kBackupBootSector * sector));
    }

    // The first copy is written entry by entry, and the others take its bytes: all but a
    // last FAT12 byte that is half an entry's, whose other half each copy keeps.
    const FatTypeTraits& traits = layout.traits();
    const auto copy_bytes = [&](uint32_t copy) {
        const uint64_t base =
            layout.fat_offset() + uint64_t{copy} * layout.sectors_per_fat * sector;
        return std::span<uint8_t>(image.data() + base, layout.sectors_per_fat * sector);
    };
    const auto write = [&](std::span<uint8_t> bytes, uint32_t n) {
        traits.write_entry(n, bytes.subspan(static_cast<size_t>(traits.entry_offset(n))), fat[n]);
    };
    const std::span<uint8_t> first = layout.fat_count > 0 ? copy_bytes(0) : std::span<uint8_t>();
    for (uint32_t n = 0; n < fat.size() && !first.empty(); ++n) write(first, n);
    const uint64_t bits = uint64_t{fat.size()} * traits.bits_per_entry;
    const auto whole_bytes = static_cast<std::ptrdiff_t>(bits / 8);
    for (uint32_t copy = 1; copy < layout.fat_count; ++copy) {
        const std::span<uint8_t> bytes = copy_bytes(copy);
        std::copy(first.begin(), first.begin() + whole_bytes, bytes.begin());
        if (bits % 8 != 0) write(bytes, static_cast<uint32_t>(fat.size() - 1));
    }
    volume.write(0, image);
}

}  // namespace zv::host

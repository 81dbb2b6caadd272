// A FAT volume's system area as our formatter writes it: the geometry a volume is made
// with, the FAT size it needs, the boot sector, FAT32's FSInfo sector and backup, and the
// FAT copies. What lies in the data area and the root directory is the image builder's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "host/fat/fat_layout.h"
#include "host/fat/sparse_source.h"

namespace zv::host {

struct Geometry {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_cluster = 4;
    uint16_t reserved_sectors = 1;
    uint8_t fat_count = 2;
    uint16_t root_entries = 512;  // 0 for FAT32
    uint32_t total_sectors = 0;
    FatType fat_type = FatType::Fat16;
    uint32_t sectors_per_fat = 0;  // 0: the fewest that hold an entry for every cluster
    uint8_t media = 0xF8;
    uint16_t sectors_per_track = 32;
    uint16_t heads = 64;
    uint32_t hidden_sectors = 0;

    // Common shapes; change any field afterwards.
    static Geometry fat12(uint32_t total_sectors);  // 512-byte sectors, 1 KiB clusters
    static Geometry fat16(uint32_t total_sectors);  // 512-byte sectors, 2 KiB clusters
    static Geometry fat32(uint32_t total_sectors);  // 512-byte sectors, 512-byte clusters
};

// The fewest sectors per FAT that give every cluster of `geometry` its entry, the FAT
// itself taken out of the data area. `geometry.sectors_per_fat` is not read. A geometry
// with no room for data gives 1.
uint32_t fewest_sectors_per_fat(const Geometry& geometry);

// The boot sector of `geometry` (`geometry.bytes_per_sector` bytes, at least 512), with
// `label` (11 bytes, blank-padded) in its extended fields. FAT32's root starts at cluster 2.
std::vector<uint8_t> format_boot_sector(const Geometry& geometry, std::string_view label);

// The FAT of an empty volume of `layout`, entries 0 to last_cluster(): entry 0 repeats
// `media` in its low byte, entry 1 is an end-of-chain mark, every cluster is free.
std::vector<uint32_t> empty_fat(const FatLayout& layout, uint8_t media);

// A whole volume of `layout` (which read_fat_layout gave for `boot`), zero but for its
// system area: `boot`, for FAT32 the FSInfo sector and the backup of both, and every FAT
// copy holding `fat` (the entries from 0 up, as FatTypeTraits::write_entry stores them).
// Only the pages that hold the system area take memory.
SparseBytes format_volume(const FatLayout& layout, std::span<const uint8_t> boot,
                          std::span<const uint32_t> fat);
// Writes the system area that format_volume gives into `image`, a whole volume of `layout`,
// over what stands there: the data area is left as it is. Every byte of the system area is
// written except the unused parts of the reserved sectors, the FATs and the fixed root,
// which keep what they hold (zeros, on an image that format_volume made).
void write_system_area(SparseBytes& image, const FatLayout& layout, std::span<const uint8_t> boot,
                       std::span<const uint32_t> fat);

}  // namespace zv::host

// What sets FAT12, FAT16 and FAT32 apart, one table per type: the width of an entry, the
// values that mark a bad cluster and the end of a chain, and how many clusters the type can
// number. The reader, the layout checks and the image builder all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zv::host {

enum class FatType { Fat12, Fat16, Fat32 };

// Clusters are counted from 2; the first FAT entries 0 and 1 are reserved.
inline constexpr uint32_t kFirstDataCluster = 2;

struct FatTypeTraits {
    FatType type;
    const char* name;  // "FAT12", as messages and the boot sector's type field give it
    uint32_t bits_per_entry;
    // The bits of an entry that hold its value. FAT32 stores 32 bits but uses the low 28;
    // the top four are reserved.
    uint32_t entry_mask;
    uint32_t bad;                 // the one value that marks a bad cluster
    uint32_t first_end_of_chain;  // it and every value above it end a chain
    // The most clusters a volume of this type has; one more makes it the next type.
    uint32_t max_clusters;

    constexpr bool is_free(uint32_t entry) const { return entry == 0; }
    constexpr bool is_bad(uint32_t entry) const { return entry == bad; }
    constexpr bool is_end_of_chain(uint32_t entry) const { return entry >= first_end_of_chain; }
    // The value that formatters write to end a chain: all entry bits set.
    constexpr uint32_t end_of_chain() const { return entry_mask; }

    // Where the entry of `cluster` begins in the FAT, and how many bytes from there hold it
    // (a FAT12 entry shares its two bytes with a neighbour).
    constexpr uint64_t entry_offset(uint32_t cluster) const {
        return uint64_t{cluster} * bits_per_entry / 8;
    }
    constexpr size_t entry_bytes() const { return bits_per_entry == 32 ? 4 : 2; }
    // The bytes a FAT of `entries` entries fills, rounded up to a whole byte.
    constexpr uint64_t fat_bytes(uint64_t entries) const {
        return (entries * bits_per_entry + 7) / 8;
    }

    // The entry of `cluster` from `bytes`, which start at entry_offset(cluster) and hold at
    // least entry_bytes(): masked to entry_mask.
    uint32_t read_entry(uint32_t cluster, std::span<const uint8_t> bytes) const;
    // Stores `value` as the entry of `cluster` into `bytes` (as for read_entry), leaving a
    // FAT12 neighbour's half byte as it is. FAT12 and FAT16 keep only their entry bits;
    // FAT32 stores all 32, its reserved top four included.
    void write_entry(uint32_t cluster, std::span<uint8_t> bytes, uint32_t value) const;
};

inline constexpr FatTypeTraits kFat12Traits{FatType::Fat12, "FAT12",    12,  0x00000FFF,
                                            0x00000FF7,     0x00000FF8, 4084};
inline constexpr FatTypeTraits kFat16Traits{FatType::Fat16, "FAT16",    16,   0x0000FFFF,
                                            0x0000FFF7,     0x0000FFF8, 65524};
// Values from 0FFFFFF7h up are not cluster numbers, so the last cluster is 0FFFFFF6h.
inline constexpr FatTypeTraits kFat32Traits{FatType::Fat32, "FAT32",    32,        0x0FFFFFFF,
                                            0x0FFFFFF7,     0x0FFFFFF8, 0x0FFFFFF5};

constexpr const FatTypeTraits& fat_traits(FatType type) {
    switch (type) {
        case FatType::Fat12:
            return kFat12Traits;
        case FatType::Fat16:
            return kFat16Traits;
        case FatType::Fat32:
            return kFat32Traits;
    }
    return kFat32Traits;
}

// The FAT type of a volume with `cluster_count` clusters. Counts beyond FAT32's
// max_clusters also give FAT32; the layout checks refuse them.
constexpr FatType fat_type_for(uint32_t cluster_count) {
    if (cluster_count <= kFat12Traits.max_clusters) return FatType::Fat12;
    if (cluster_count <= kFat16Traits.max_clusters) return FatType::Fat16;
    return FatType::Fat32;
}

}  // namespace zv::host

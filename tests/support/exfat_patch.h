// Small patches to an exFAT image's bytes, for damaged copies that each show one fault:
// little-endian fields, a FAT entry, a bitmap bit, and an entry set's SetChecksum summed
// again from the format's rule, so that a patch leaves only the fault it means to make.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/exfat/exfat_volume.h"

namespace zv::test {

inline void put_le(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void reseal(std::vector<uint8_t>& bytes, const host::ExfatEntry& entry) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size_t{entry.set_size} * 32; ++i) {
        if (i == 2 || i == 3) continue;
        sum =
            static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[entry.offset + i]);
    }
    put_le(bytes, entry.offset + 2, sum, 2);
}

// The active FAT's entry of `cluster` set to `value`.
inline void set_fat(std::vector<uint8_t>& bytes, const host::ExfatVolume& volume, uint32_t cluster,
                    uint32_t value) {
    put_le(bytes, volume.geometry().active_fat_offset() + uint64_t{cluster} * 4, value, 4);
}

// The allocation bitmap's bit of `cluster` set to `used`.
inline void set_bitmap(std::vector<uint8_t>& bytes, const host::ExfatVolume& volume,
                       uint32_t cluster, bool used) {
    const uint32_t bit = cluster - host::kExfatFirstCluster;
    const uint64_t at =
        volume.geometry().cluster_offset(volume.bitmap_clusters().runs.at(0).first) + bit / 8;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    bytes[at] =
        used ? static_cast<uint8_t>(bytes[at] | mask) : static_cast<uint8_t>(bytes[at] & ~mask);
}

// Byte offset of the first root entry of `type`.
inline uint64_t root_entry(const std::vector<uint8_t>& bytes, const host::ExfatGeometry& g,
                           uint8_t type) {
    const uint64_t root = g.cluster_offset(g.root_cluster);
    for (uint64_t at = root; at < root + g.cluster_bytes(); at += 32)
        if (bytes[at] == type) return at;
    ADD_FAILURE() << "no root entry of type " << int{type};
    return root;
}

}  // namespace zv::test

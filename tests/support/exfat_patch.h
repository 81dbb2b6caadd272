// Small patches to an exFAT image's bytes, for damaged copies that each show one fault:
// little-endian fields, a FAT entry, a bitmap bit, and an entry set's SetChecksum summed
// again from the format's rule, so that a patch leaves only the fault it means to make.
// Where things lie comes from the caller, as byte offsets in the image.
#pragma once

#include <cstdint>
#include <vector>

namespace zv::test {

inline void put_le(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The SetChecksum of the `entries` entries of the set at byte `at`, written into it.
inline void reseal(std::vector<uint8_t>& bytes, uint64_t at, uint32_t entries) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size_t{entries} * 32; ++i) {
        if (i == 2 || i == 3) continue;
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[at + i]);
    }
    put_le(bytes, at + 2, sum, 2);
}

// The entry of `cluster` in the FAT at byte `fat` set to `value`.
inline void set_fat(std::vector<uint8_t>& bytes, uint64_t fat, uint32_t cluster, uint32_t value) {
    put_le(bytes, fat + uint64_t{cluster} * 4, value, 4);
}

// The bit of `cluster` in the allocation bitmap at byte `bitmap` set to `used`.
inline void set_bitmap(std::vector<uint8_t>& bytes, uint64_t bitmap, uint32_t cluster, bool used) {
    const uint32_t bit = cluster - 2;
    const uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    uint8_t& byte = bytes[bitmap + bit / 8];
    byte = used ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Byte offset of the first entry of `type` among the `length` bytes of the root at byte
// `root`, or `root` itself when there is none.
inline uint64_t root_entry(const std::vector<uint8_t>& bytes, uint64_t root, uint64_t length,
                           uint8_t type) {
    for (uint64_t at = root; at < root + length; at += 32)
        if (bytes[at] == type) return at;
    return root;
}

}  // namespace zv::test

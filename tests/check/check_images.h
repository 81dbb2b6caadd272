// Volumes for the check's tests, made by mkfs.fat and filled by mtools, and a reader of
// their raw bytes that knows nothing of the project's own: what a test expects is decoded
// here, straight from the boot sector, the FAT and the directory entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check/volume_check.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_layout.h"
#include "host/fat/fat_volume.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::test {

// A volume's bytes with just enough decoding to find chains and to patch them.
struct RawVolume {
    std::vector<uint8_t> bytes;
    uint32_t bits = 16;  // per FAT entry
    uint32_t bytes_per_sector = 0, sectors_per_cluster = 0, reserved = 0, fats = 0;
    uint32_t root_entries = 0, sectors_per_fat = 0, total_sectors = 0, root_cluster = 0;
    uint64_t root_offset = 0, data_offset = 0;
    uint32_t cluster_count = 0;

    static RawVolume decode(std::vector<uint8_t> image) {
        RawVolume v;
        v.bytes = std::move(image);
        const auto le16 = [&](size_t at) { return uint32_t{word_at(v.bytes, at)}; };
        const auto le32 = [&](size_t at) { return le16(at) | le16(at + 2) << 16; };
        v.bytes_per_sector = le16(0x0B);
        v.sectors_per_cluster = v.bytes[0x0D];
        v.reserved = le16(0x0E);
        v.fats = v.bytes[0x10];
        v.root_entries = le16(0x11);
        v.total_sectors = le16(0x13) != 0 ? le16(0x13) : le32(0x20);
        v.sectors_per_fat = le16(0x16) != 0 ? le16(0x16) : le32(0x24);
        v.root_offset = uint64_t{v.reserved + v.fats * v.sectors_per_fat} * v.bytes_per_sector;
        v.data_offset = v.root_offset + uint64_t{v.root_entries} * 32;
        const uint64_t data_sectors = v.total_sectors - v.data_offset / v.bytes_per_sector;
        v.cluster_count = static_cast<uint32_t>(data_sectors / v.sectors_per_cluster);
        v.bits = v.cluster_count < 4085 ? 12 : v.cluster_count < 65525 ? 16 : 32;
        if (v.bits == 32) v.root_cluster = le32(0x2C);
        return v;
    }

    uint32_t last_cluster() const { return cluster_count + 1; }
    uint64_t cluster_bytes() const { return uint64_t{bytes_per_sector} * sectors_per_cluster; }
    uint64_t fat_offset(uint32_t copy) const {
        return (uint64_t{reserved} + uint64_t{copy} * sectors_per_fat) * bytes_per_sector;
    }
    uint64_t cluster_offset(uint32_t cluster) const {
        return data_offset + uint64_t{cluster - 2} * cluster_bytes();
    }
    // Where entry `cluster` starts within a FAT.
    uint64_t entry_offset(uint32_t cluster) const { return uint64_t{cluster} * bits / 8; }

    // The whole stored value, FAT32's top four bits included.
    uint32_t stored(uint32_t cluster, uint32_t copy = 0) const {
        const size_t at = static_cast<size_t>(fat_offset(copy) + entry_offset(cluster));
        const uint32_t low = word_at(bytes, at);
        if (bits == 12) return (cluster & 1) ? low >> 4 : low & 0xFFF;
        if (bits == 16) return low;
        return low | uint32_t{word_at(bytes, at + 2)} << 16;
    }
    uint32_t entry(uint32_t cluster, uint32_t copy = 0) const {
        return bits == 32 ? stored(cluster, copy) & 0x0FFFFFFF : stored(cluster, copy);
    }
    // Stores `value` (all 32 bits on FAT32) in every FAT, or in `copy` alone.
    void set_entry(uint32_t cluster, uint32_t value, int copy = -1) {
        for (uint32_t k = 0; k < fats; ++k) {
            if (copy >= 0 && k != static_cast<uint32_t>(copy)) continue;
            const size_t at = static_cast<size_t>(fat_offset(k) + entry_offset(cluster));
            if (bits == 12) {
                const uint32_t pair = word_at(bytes, at);
                const uint32_t both = (cluster & 1) ? (pair & 0x000F) | (value << 4)
                                                    : (pair & 0xF000) | (value & 0xFFF);
                bytes[at] = static_cast<uint8_t>(both);
                bytes[at + 1] = static_cast<uint8_t>(both >> 8);
            } else {
                for (uint32_t i = 0; i < bits / 8; ++i) {
                    bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
                }
            }
        }
    }
    bool end_of_chain(uint32_t value) const {
        return value >= (bits == 12 ? 0xFF8u : bits == 16 ? 0xFFF8u : 0x0FFFFFF8u);
    }
    // The chain from `start`, bounded by the cluster count.
    std::vector<uint32_t> chain(uint32_t start) const {
        std::vector<uint32_t> clusters;
        for (uint32_t c = start; c >= 2 && c <= last_cluster() && clusters.size() <= cluster_count;
             c = entry(c)) {
            clusters.push_back(c);
            if (end_of_chain(entry(c))) break;
        }
        return clusters;
    }

    // The byte offset of the short entry named `path` ("DIR/C       TXT" style parts are
    // not needed: "DIR/C.TXT"), found by its 11-byte names; 0 when there is none.
    uint64_t entry_at(const std::string& path) const {
        std::vector<uint64_t> slots = root_slots();
        uint64_t found = 0;
        size_t from = 0;
        while (from <= path.size()) {
            const size_t slash = path.find('/', from);
            const std::string part = path.substr(from, slash - from);
            const std::string eleven = padded(part);
            found = 0;
            for (const uint64_t at : slots) {
                if (std::string(bytes.begin() + at, bytes.begin() + at + 11) == eleven) found = at;
            }
            if (found == 0 || slash == std::string::npos) break;
            slots = cluster_slots(start_of_entry(found));
            from = slash + 1;
        }
        return found;
    }
    uint32_t start_of_entry(uint64_t at) const {
        uint32_t start = word_at(bytes, at + 26);
        if (bits == 32) start |= uint32_t{word_at(bytes, at + 20)} << 16;
        return start;
    }
    std::vector<uint32_t> chain_of(const std::string& path) const {
        return chain(start_of_entry(entry_at(path)));
    }

    static std::string padded(const std::string& name) {
        const size_t dot = name.find('.');
        std::string base = name.substr(0, dot);
        std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
        base.resize(8, ' ');
        extension.resize(3, ' ');
        return base + extension;
    }

  private:
    std::vector<uint64_t> root_slots() const {
        if (bits == 32) return cluster_slots(root_cluster);
        std::vector<uint64_t> slots;
        for (uint32_t i = 0; i < root_entries; ++i) slots.push_back(root_offset + 32 * i);
        return slots;
    }
    std::vector<uint64_t> cluster_slots(uint32_t start) const {
        std::vector<uint64_t> slots;
        for (const uint32_t c : chain(start)) {
            for (uint64_t i = 0; i < cluster_bytes(); i += 32)
                slots.push_back(cluster_offset(c) + i);
        }
        return slots;
    }
};

// A mkfs.fat volume that mtools fills; `steps` are mtools commands with IMG for the image.
inline std::vector<uint8_t> make_volume(const TempTree& tree, const std::string& mkfs_options,
                                        unsigned size_kib, const std::vector<std::string>& steps) {
    const std::string image = tree.path("made.img").string();
    std::filesystem::remove(image);
    run_ok("mkfs.fat -C " + mkfs_options + " '" + image + "' " + std::to_string(size_kib));
    const std::string quoted = "'" + image + "'";
    for (std::string step : steps) {
        // Searched again only past each substitution: the path may itself hold "IMG".
        for (size_t at = step.find("IMG"); at != std::string::npos;
             at = step.find("IMG", at + quoted.size())) {
            step.replace(at, 3, quoted);
        }
        run_ok("cd '" + tree.root().string() + "' && " + step);
    }
    return read_bytes(image);
}

// The check of `bytes`, run in memory.
inline batch::CheckResult check_bytes(const std::vector<uint8_t>& bytes,
                                      batch::CheckListener* listener = nullptr) {
    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(bytes));
    if (!opened.volume) {
        ADD_FAILURE() << opened.error;
        return {};
    }
    return batch::check_volume(*opened.volume, listener);
}

// Gathers the entries that the check hands on.
struct EntryList : batch::CheckListener {
    void on_volume(const batch::VolumeFacts& seen) override { facts = seen; }
    void on_entry(const batch::CheckedEntry& entry) override { entries.push_back(entry); }
    batch::VolumeFacts facts;
    std::vector<batch::CheckedEntry> entries;
};

}  // namespace zv::test

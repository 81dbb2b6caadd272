// A directory's entries on exFAT: each file or directory is an entry set (a File entry, a
// Stream Extension, then its File Name entries), which carries its own checksum and the
// hash of its up-cased name.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/exfat/exfat_fault.h"
#include "host/exfat/up_case.h"

namespace zv::host {

inline constexpr size_t kExfatEntrySize = 32;

namespace exfat_entry {
inline constexpr uint8_t kEndOfDirectory = 0x00;
inline constexpr uint8_t kInUse = 0x80;
inline constexpr uint8_t kBitmap = 0x81;
inline constexpr uint8_t kUpCase = 0x82;
inline constexpr uint8_t kVolumeLabel = 0x83;
inline constexpr uint8_t kFile = 0x85;
inline constexpr uint8_t kStream = 0xC0;
inline constexpr uint8_t kFileName = 0xC1;
inline constexpr uint16_t kDirectoryAttribute = 0x10;
}  // namespace exfat_entry

// A file or directory as its entry set records it.
struct ExfatEntry {
    std::string name;             // UTF-8
    std::vector<uint16_t> units;  // the name as stored, NameLength units
    uint16_t attributes = 0;
    bool in_use = true;  // false for a deleted set, whose names survive
    bool no_fat_chain = false;
    uint32_t first_cluster = 0;
    uint64_t data_length = 0;
    uint64_t valid_data_length = 0;
    uint64_t offset = 0;    // the File entry's byte offset in the volume
    uint32_t set_size = 0;  // entries, the File entry included
    bool set_checksum_ok = true;
    bool name_hash_ok = true;

    bool is_directory() const { return (attributes & exfat_entry::kDirectoryAttribute) != 0; }
};

// The SetChecksum of the entry set `set` (whole entries), taken as if every entry were in
// use, so that a deleted set can be held to the sum it had.
uint16_t entry_set_checksum(std::span<const uint8_t> set);

struct ParsedEntrySet {
    std::optional<ExfatEntry> entry;  // set when the set is whole
    uint32_t entries = 1;             // how many entries to step over
    std::string error;                // why the set is not whole
};

// The entry set that begins at `entries` (the directory's bytes from a File entry, in use
// or deleted, to its end), its names compared through `table`. `offset` is where it lies
// in the volume.
ParsedEntrySet parse_entry_set(std::span<const uint8_t> entries, uint64_t offset,
                               const UpCaseTable& table);

}  // namespace zv::host

/*
 * Turns the raw bytes of one exFAT entry set into a name, sizes, attributes and a first cluster,
 * and tells whether its two checks hold. parse_entry_set settles the shape first (the entry count,
 * the stream entry, the name entries) and gives an error and no entry when that fails. A wrong
 * checksum or name hash does not stop it: the entry comes back with a flag cleared, and the caller
 * decides. Type bytes are compared with the in-use bit forced on, so deleted sets take the same
 * path.
 */
#include "host/exfat/entry_set.h"

#include <algorithm>
#include <bit>

#include "host/cp437/utf8.h"
#include "host/fat/fat_layout.h"

namespace zv::host {
namespace {

constexpr size_t kSecondaryCount = 1;
constexpr size_t kSetChecksum = 2;
constexpr size_t kAttributes = 4;
constexpr size_t kStreamFlags = 1;
constexpr size_t kNameLength = 3;
constexpr size_t kNameHash = 4;
constexpr size_t kValidDataLength = 8;
constexpr size_t kFirstCluster = 20;
constexpr size_t kDataLength = 24;
constexpr size_t kNameUnits = 2;
constexpr size_t kUnitsPerNameEntry = 15;
constexpr uint8_t kNoFatChain = 0x02;
constexpr uint32_t kMinSecondaries = 2;
// One stream entry and up to 17 name entries of 15 units each: 255 units, the most that the
// one-byte NameLength can state.
constexpr uint32_t kMaxSecondaries = 18;

uint8_t in_use_type(uint8_t type) {
    return static_cast<uint8_t>(type | exfat_entry::kInUse);
}

}  // namespace

// Each step rotates the 16-bit sum right by one and adds a byte, so the order of the bytes
// matters: a sum of 0001h becomes 8000h before the next byte is added.
uint16_t entry_set_checksum(std::span<const uint8_t> set) {
    uint16_t sum = 0;
    const auto add = [&sum](uint8_t b) { sum = static_cast<uint16_t>(std::rotr(sum, 1) + b); };
    // Bytes `from` to the entry's end, two at a time: the loop's own steps were as many
    // as the sum's.
    const auto add_rest = [&add](const uint8_t* bytes, size_t from) {
        size_t i = from;
        for (; i + 2 <= kExfatEntrySize; i += 2) {
            add(bytes[i]);
            add(bytes[i + 1]);
        }
        if (i < kExfatEntrySize) add(bytes[i]);
    };
    for (size_t entry = 0; entry + kExfatEntrySize <= set.size(); entry += kExfatEntrySize) {
        const uint8_t* bytes = set.data() + entry;
        add(in_use_type(bytes[0]));
        if (entry == 0) {
            add(bytes[1]);
            // Bytes 2 and 3 are left out because they hold the recorded sum itself.
            add_rest(bytes, kSetChecksum + 2);
        } else {
            add_rest(bytes, 1);
        }
    }
    return sum;
}

ParsedEntrySet parse_entry_set(std::span<const uint8_t> entries, uint64_t offset,
                               const UpCaseTable& table) {
    ParsedEntrySet result;
    // This is read before the size is checked, so the caller must pass at least one whole entry.
    const uint32_t secondaries = entries[kSecondaryCount];
    if (secondaries < kMinSecondaries || secondaries > kMaxSecondaries) {
        result.error = "SecondaryCount is " + std::to_string(secondaries);
        return result;
    }
    const size_t set_bytes = (size_t{secondaries} + 1) * kExfatEntrySize;
    if (entries.size() < set_bytes) {
        result.error = "the directory ends inside the entry set";
        return result;
    }
    const auto set = entries.first(set_bytes);
    const auto entry_at = [&](size_t index) { return set.subspan(index * kExfatEntrySize, 32); };
    const bool in_use = (set[0] & exfat_entry::kInUse) != 0;
    const auto stream = entry_at(1);
    if (in_use_type(stream[0]) != exfat_entry::kStream ||
        ((stream[0] & exfat_entry::kInUse) != 0) != in_use) {
        result.error = "the second entry is not a stream extension";
        return result;
    }
    const uint32_t name_length = stream[kNameLength];
    const uint32_t name_entries =
        (name_length + kUnitsPerNameEntry - 1) / static_cast<uint32_t>(kUnitsPerNameEntry);
    // A name of 16 units rounds up to 2 name entries, so the set needs 3 secondaries, the stream
    // among them. Secondaries beyond those are accepted, and still count in the checksum and the
    // set's size.
    if (name_length == 0 || name_entries > secondaries - 1) {
        result.error = "NameLength is " + std::to_string(name_length) + " with " +
                       std::to_string(secondaries) + " secondary entries";
        return result;
    }
    ExfatEntry entry;
    entry.units.resize(name_length);
    for (uint32_t i = 0; i < name_entries; ++i) {
        const auto piece = entry_at(2 + i);
        if (in_use_type(piece[0]) != exfat_entry::kFileName) {
            result.error = "entry " + std::to_string(2 + i) + " of the set is not a file name";
            return result;
        }
        const size_t first = i * kUnitsPerNameEntry;
        // The last name entry may be part full: for 16 units it gives one, and the rest of it is
        // ignored.
        const size_t units = std::min<size_t>(kUnitsPerNameEntry, name_length - first);
        const uint8_t* bytes = piece.data() + kNameUnits;
        for (size_t u = 0; u < units; ++u)
            entry.units[first + u] = static_cast<uint16_t>(bytes[2 * u] | bytes[2 * u + 1] << 8);
    }
    entry.name = utf16_to_utf8(entry.units);
    entry.attributes = read_le16(set, kAttributes);
    entry.in_use = in_use;
    entry.no_fat_chain = (stream[kStreamFlags] & kNoFatChain) != 0;
    entry.first_cluster = read_le32(stream, kFirstCluster);
    entry.data_length = read_le64(stream, kDataLength);
    entry.valid_data_length = read_le64(stream, kValidDataLength);
    entry.offset = offset;
    entry.set_size = secondaries + 1;
    entry.set_checksum_ok = entry_set_checksum(set) == read_le16(set, kSetChecksum);
    entry.name_hash_ok = exfat_name_hash(entry.units, table) == read_le16(stream, kNameHash);
    result.entry = std::move(entry);
    result.entries = secondaries + 1;
    return result;
}

}  // namespace zv::host

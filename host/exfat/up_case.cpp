/*
 * Expands a stored table into a flat map with a slot for each 16-bit unit, so that folding a unit
 * is one index with no range check. load() fills the map, and exfat_name_hash() folds through it
 * before hashing, so a hash depends on the table passed in. utf16_units() turns UTF-8 text into
 * the same kind of units.
 */
#include "host/exfat/up_case.h"

#include "host/cp437/utf8.h"

namespace zv::host {
namespace {

constexpr size_t kUnits = 0x10000;
constexpr uint16_t kIdentityRun = 0xFFFF;

std::vector<uint16_t> identity() {
    std::vector<uint16_t> map(kUnits);
    for (size_t i = 0; i < kUnits; ++i) map[i] = static_cast<uint16_t>(i);
    return map;
}

}  // namespace

uint32_t up_case_checksum(std::span<const uint8_t> raw) {
    uint32_t sum = 0;
    // Rotates right by one bit, then adds the byte modulo 2^32: sum 1 and byte 2 give 0x80000002.
    for (const uint8_t b : raw) sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + b;
    return sum;
}

UpCaseTable::UpCaseTable() : map_(identity()) {
    for (uint16_t c = 'a'; c <= 'z'; ++c) map_[c] = static_cast<uint16_t>(c - 'a' + 'A');
}

UpCaseTable::UpCaseTable(std::span<const uint8_t> raw) {
    load(raw);
}

void UpCaseTable::load(std::span<const uint8_t> raw) {
    map_.resize(kUnits);
    // Identity comes first because the runs below only advance `unit` and write nothing.
    for (size_t i = 0; i < kUnits; ++i) map_[i] = static_cast<uint16_t>(i);
    size_t unit = 0;
    for (size_t at = 0; at + 1 < raw.size() && unit < kUnits; at += 2) {
        const uint16_t value = static_cast<uint16_t>(raw[at] | (raw[at + 1] << 8));
        // FFFFh then 0061h skips units 0 to 60h, so the next value lands on 61h; an FFFFh without
        // a whole count after it is stored as a value.
        if (value == kIdentityRun && at + 3 < raw.size()) {
            at += 2;
            unit += static_cast<uint16_t>(raw[at] | (raw[at + 1] << 8));
            continue;
        }
        map_[unit++] = value;
    }
}

std::vector<uint16_t> UpCaseTable::upper(std::span<const uint16_t> units) const {
    std::vector<uint16_t> out(units.begin(), units.end());
    for (uint16_t& unit : out) unit = map_[unit];
    return out;
}

uint16_t exfat_name_hash(std::span<const uint16_t> name, const UpCaseTable& table) {
    uint16_t hash = 0;
    for (const uint16_t unit : name) {
        const uint16_t up = table.upper(unit);
        // The low byte goes in first; swapping the two would change the hash.
        for (const uint8_t b : {static_cast<uint8_t>(up & 0xFF), static_cast<uint8_t>(up >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) != 0 ? 0x8000 : 0) + (hash >> 1) + b);
    }
    return hash;
}

std::vector<uint16_t> utf16_units(const std::string& utf8, bool& valid) {
    std::vector<uint16_t> units;
    const std::optional<std::u32string> points = decode_utf8(utf8);
    valid = points.has_value();
    if (!valid) return units;
    for (const char32_t c : *points) {
        // U+1F600 becomes the surrogate pair D83Dh, DE00h.
        if (c >= 0x10000) {
            units.push_back(static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<uint16_t>(c));
        }
    }
    return units;
}

}  // namespace zv::host

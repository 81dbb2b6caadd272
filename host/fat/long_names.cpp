/*
 * Pairs short directory entries with the long names stored in the slots before them, and turns
 * both into UTF-8. A collector carries state from slot to slot, so it needs them in volume order,
 * with deleted slots and labels included: those break a run of pieces. for_each_entry hides such
 * slots, so for_each_slot is the walk to feed it from.
 */
#include "host/fat/long_names.h"

#include <algorithm>

#include "host/cp437/cp437.h"
#include "host/cp437/utf8.h"

namespace zv::host {
namespace {

// Long-name piece layout: the sequence byte, then 13 UTF-16 units in three groups.
constexpr size_t kSequence = 0x00;
constexpr size_t kChecksum = 0x0D;
constexpr uint8_t kLastPiece = 0x40;
// The low five bits are the number: 43h is the last piece and number 3.
constexpr uint8_t kSequenceMask = 0x1F;
// The groups hold 5, 6 and 2 units; the gaps between them are the attribute, checksum and
// first-cluster fields.
constexpr std::array<size_t, 13> kUnitOffsets = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0E, 0x10,
                                                 0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E};

bool is_long_name_piece(const DirectoryEntry& entry) {
    return (entry.attributes() & dir_entry::kLongNameMask) == dir_entry::kLongName;
}

// As host names take DOS names: ASCII stays itself, control bytes included, and only the
// upper half goes through the code page.
void append_name_byte(std::string& out, uint8_t b) {
    if (b < 0x80) {
        out += static_cast<char>(b);
    } else {
        append_utf8(out, cp437_to_unicode(b));
    }
}

}  // namespace

uint8_t short_name_checksum(std::span<const uint8_t, 11> name) {
    uint8_t sum = 0;
    // Rotates the sum right by one bit and adds the byte, modulo 256: a sum of 01h and byte 41h
    // give 80h + 41h = C1h.
    for (const uint8_t b : name) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + b);
    return sum;
}

std::string short_name_text(std::span<const uint8_t, 11> name) {
    std::string out;
    // Base and extension lose their trailing blanks separately; blanks inside either stay.
    size_t base_end = 8;
    while (base_end > 0 && name[base_end - 1] == ' ') --base_end;
    size_t extension_end = 11;
    while (extension_end > 8 && name[extension_end - 1] == ' ') --extension_end;
    for (size_t i = 0; i < base_end; ++i) {
        append_name_byte(
            out, i == 0 && name[0] == dir_entry::kEscapedE5 ? dir_entry::kDeleted : name[i]);
    }
    if (extension_end > 8) {
        out += '.';
        for (size_t i = 8; i < extension_end; ++i) append_name_byte(out, name[i]);
    }
    return out;
}

std::optional<NamedEntry> LongNameCollector::take(const DirectoryEntry& slot) {
    const uint8_t first = slot.raw[dir_entry::kName];
    // Tested before the attributes, because a deleted piece still has those of a long name.
    if (first == dir_entry::kDeleted) {
        forget();
        return std::nullopt;
    }
    if (is_long_name_piece(slot)) {
        const uint8_t sequence = slot.raw[kSequence];
        const uint8_t number = sequence & kSequenceMask;
        if (sequence & kLastPiece) {
            // A piece marked last starts a new run, whatever was gathered before.
            forget();
            if (number == 0) return std::nullopt;
            checksum_ = slot.raw[kChecksum];
        } else if (number != expected_ || slot.raw[kChecksum] != checksum_ || number == 0) {
            // A gap, a differing checksum or a piece without a start drops the whole run.
            forget();
            return std::nullopt;
        }
        std::array<uint16_t, 13> units{};
        for (size_t i = 0; i < units.size(); ++i) {
            units[i] = read_le16(slot.raw, kUnitOffsets[i]);
        }
        pieces_.push_back(units);
        // Pieces 42h and 01h take this to 1 and then 0, which marks the name complete.
        expected_ = static_cast<uint8_t>(number - 1);
        return std::nullopt;
    }
    if (slot.attributes() & dir_entry::kVolumeLabel) {
        forget();
        return std::nullopt;
    }

    NamedEntry named;
    named.entry = slot;
    const std::span<const uint8_t, 11> name(slot.raw.data(), 11);
    named.short_name = short_name_text(name);
    // expected_ is also 0 when idle, so the pieces themselves must be there too.
    if (!pieces_.empty() && expected_ == 0 && checksum_ == short_name_checksum(name)) {
        std::vector<uint16_t> units;
        units.reserve(pieces_.size() * 13);
        // Pieces arrive with the end of the name first, so they are joined backwards.
        std::for_each(pieces_.rbegin(), pieces_.rend(), [&](const auto& piece) {
            units.insert(units.end(), piece.begin(), piece.end());
        });
        named.long_name = utf16_to_utf8(units);
    }
    // Dropped whether used or not, so the next entry cannot inherit the name.
    forget();
    return named;
}

}  // namespace zv::host

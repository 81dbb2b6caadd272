// The map's characters and line form, the same wherever a map is made or written out:
// one character per FAT entry, 64 to a line, each line headed by its reference.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

inline constexpr int kMapLineLength = 75;  // 8 digits, ":", blank, 64 characters, CR
inline constexpr int kReferenceDigits = 8;
inline constexpr int kFirstMapCharOffset = 10;
inline constexpr int kMapCharsPerLine = 64;
inline constexpr int kLineEndOffset = 74;  // the CR
inline constexpr int kReservedEntries = 2;

namespace map_char {
inline constexpr uint8_t kFree = '0';
inline constexpr uint8_t kBad = 'B';
inline constexpr uint8_t kEndOfChain = 'E';
inline constexpr uint8_t kPointing = 'P';
inline constexpr uint8_t kReserved = 'S';
inline constexpr uint8_t kNoEntry = ' ';
inline constexpr uint8_t kMarked = 0x80;  // bit 7: the cluster is in the highlighted chain
// A cluster that a check of the volume names for a fault. The export never writes it, so
// a map that marks faults cannot be taken for an ordinary one.
inline constexpr uint8_t kFault = '!';
// A free cluster that a recovery of a deleted file would take. The export never writes it
// either.
inline constexpr uint8_t kDeleted = 'd';
}  // namespace map_char

// The program's own FAT16 rule: FFF7h is bad, FFF8h and above end a chain.
namespace fat16 {
inline constexpr uint16_t kBad = 0xFFF7;
inline constexpr uint16_t kFirstEndOfChain = 0xFFF8;
}  // namespace fat16

// A FAT16 entry's character: "0" free, "B" bad, "E" end of chain, "P" every other value
// (it points on). Inline, since a map build asks it once for every entry of the FAT.
inline uint8_t classify_entry(uint16_t value) {
    if (value == 0) return map_char::kFree;
    if (value < fat16::kBad) return map_char::kPointing;
    return value == fat16::kBad ? map_char::kBad : map_char::kEndOfChain;
}

// The same for an entry of any FAT type, given its type's `bad` value and the first value
// `first_end_of_chain` that ends a chain: the characters mean the same on every type.
uint8_t classify_entry(uint32_t value, uint32_t bad, uint32_t first_end_of_chain);

// The exported form of a map character `c`. Marked clusters go to lower case; a marked
// free cluster has no lower-case digit, so it becomes "o": still read as free, still
// marked, where the plain arithmetic would claim a pointing cluster ("P").
inline uint8_t export_char(uint8_t c) {
    if (!(c & map_char::kMarked)) return c;
    const uint8_t plain = c & ~map_char::kMarked;
    if (plain == map_char::kFree) return 'o';
    return static_cast<uint8_t>(plain + 0x20);  // the case bit
}

// Writes the exported form of `line` (`length` bytes, up to and without its CR) to `out`,
// followed by CR LF, and gives the count written: at most `length` + 2.
size_t append_export_line(uint8_t* out, const uint8_t* line, size_t length);

// The digits of a reference when the largest of a map is `largest`: kReferenceDigits, more
// only when the number needs them, so that every line of one map has the same width.
int reference_digits(uint64_t largest);

// Writes one map line as the export holds it, up to and without its line end, to `out`:
// `reference` as `digits` decimal digits with leading zeros, ":", a blank, then the 64
// map characters, `count` (at most 64) of them from `chars` and blanks after. The first
// line of a map (`first_line`) shows its entries 0 and 1 as "S", whatever they hold.
// Gives the count written: `digits` + 66.
size_t append_map_line(uint8_t* out, uint64_t reference, int digits, const uint8_t* chars,
                       size_t count, bool first_line);

}  // namespace zv

/*
 * Sorts FAT entries into map characters and writes map lines into buffers that the caller owns and
 * must size, as nothing here checks their room.
 */
#include "map_form/map_form.h"

#include <cstring>

namespace zv {

namespace {
constexpr uint64_t kMarkedInEveryByte = 0x8080808080808080u;
constexpr size_t kWord = sizeof(uint64_t);
}  // namespace

uint8_t classify_entry(uint32_t value, uint32_t bad, uint32_t first_end_of_chain) {
    if (value == 0) return map_char::kFree;
    // With FAT16's limits, FFF7h gives "B", FFF8h gives "E" and 2 gives "P". Bad is tested by
    // equality before the range that ends a chain.
    if (value == bad) return map_char::kBad;
    if (value >= first_end_of_chain) return map_char::kEndOfChain;
    return map_char::kPointing;
}

size_t append_export_line(uint8_t* out, const uint8_t* line, size_t length) {
    // Only the clusters of one file's chain are marked, so a line is copied whole, and
    // converted character by character only when a word of it holds a marked one.
    std::memcpy(out, line, length);
    // Gathers the bits of all bytes, so one test at the end tells whether any was marked; the tail
    // shorter than a word lands in the lowest byte, which the mask covers too.
    uint64_t seen = 0;
    size_t k = 0;
    for (; k + kWord <= length; k += kWord) {
        uint64_t word;
        std::memcpy(&word, line + k, kWord);
        seen |= word;
    }
    for (; k < length; ++k) seen |= line[k];
    if (seen & kMarkedInEveryByte) {
        for (k = 0; k < length; ++k) out[k] = export_char(line[k]);
    }
    out[length] = '\r';
    out[length + 1] = '\n';
    return length + 2;
}

int reference_digits(uint64_t largest) {
    int digits = 1;
    for (uint64_t rest = largest / 10; rest != 0; rest /= 10) ++digits;
    // 99999999 still takes 8 digits; 100000000 takes 9.
    return digits < kReferenceDigits ? kReferenceDigits : digits;
}

size_t append_map_line(uint8_t* out, uint64_t reference, int digits, const uint8_t* chars,
                       size_t count, bool first_line) {
    size_t p = 0;
    // Digits are filled from the right, so 64 with 8 digits becomes "00000064"; a reference longer
    // than `digits` would lose its leading digits.
    for (int k = digits - 1; k >= 0; --k) {
        out[k] = static_cast<uint8_t>('0' + reference % 10);
        reference /= 10;
    }
    p += static_cast<size_t>(digits);
    out[p++] = ':';
    out[p++] = ' ';
    for (size_t k = 0; k < static_cast<size_t>(kMapCharsPerLine); ++k) {
        uint8_t c = k < count ? export_char(chars[k]) : map_char::kNoEntry;
        // Comes after the character is chosen, so it overrides even a blank where `count` is below
        // 2.
        if (first_line && k < static_cast<size_t>(kReservedEntries)) c = map_char::kReserved;
        out[p++] = c;
    }
    return p;
}

}  // namespace zv

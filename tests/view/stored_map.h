// Map lines put straight into a program's map store, as a finished build leaves them, so
// that the viewer and the export can be tried without the FAT reader and the builder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "mapping/map_store.h"
#include "shell/program.h"

namespace zv::test {

// The eight-digit reference that heads a line.
inline std::string eight_digits(uint32_t reference) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%08u", static_cast<unsigned>(reference));
    return digits;
}

// Gives a program that has not run its start-up the two buffers, the store blank.
inline void give_buffers(Program& program) {
    program.chunk_buffer.assign(kChunkBufferSize, 0);
    program.map_store.assign(kMapStoreSize, 0);
    std::fill_n(program.map_store.begin(), kClearedBytes, ' ');
}

// Writes slot `k` as a map line headed by `reference` with the map characters `chars`
// (at most 64; the positions after them stay blank, as on a partial last line).
inline void store_line(Program& program, int k, uint32_t reference, std::string_view chars) {
    uint8_t* slot = program.map_store.data() + static_cast<size_t>(k) * kSlotSize;
    std::fill_n(slot, kSlotSize, ' ');
    const std::string head = eight_digits(reference) + ": ";
    std::copy(head.begin(), head.end(), slot);
    std::copy(chars.begin(), chars.end(), slot + kFirstMapCharOffset);
    slot[kLineEndOffset] = '\r';
}

// A line's 64 characters that differ from line to line: "P" runs, an "E", free clusters
// and now and then a bad one.
inline std::string varied_chars(int k) {
    static constexpr std::string_view kCycle = "PPPEPPE0000PB0PE";
    std::string chars(kMapCharsPerLine, ' ');
    for (int j = 0; j < kMapCharsPerLine; ++j) chars[j] = kCycle[(k * 5 + j) % kCycle.size()];
    return chars;
}

// Clears the store and fills slots 0 to `lines` − 1 with varied lines whose references
// start at `start_reference`, then sets the end mark as the end of a build does.
inline void store_map(Program& program, int lines, uint32_t start_reference = 0) {
    std::fill_n(program.map_store.begin(), kClearedBytes, ' ');
    for (int k = 0; k < lines; ++k) {
        store_line(program, k, start_reference + 64 * static_cast<uint32_t>(k), varied_chars(k));
    }
    program.session.write_slot = static_cast<uint16_t>(lines);
    program.session.end_mark = static_cast<int16_t>(lines - kEndMarkDistance);
}

}  // namespace zv::test

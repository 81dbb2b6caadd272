/*
 * Keeps map lines in fixed slots filled in order through write_slot; blanking the store first is
 * what lets a leading '0' tell a stored line from an empty slot.
 */
#include "mapping/map_store.h"

#include <algorithm>

namespace zv {

namespace {
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kFirstByteOfLine = '0';
}  // namespace

void clear_map_store(Program& program) {
    auto& store = program.map_store;
    const size_t cleared = std::min<size_t>(store.size(), kClearedBytes);
    std::fill_n(store.begin(), cleared, kBlank);
}

void append_map_line(Program& program, const uint8_t* text) {
    auto& session = program.session;
    const size_t at = static_cast<size_t>(session.write_slot) * kSlotSize;
    if (session.write_slot >= kSlotCount || at + kMapLineLength > program.map_store.size()) return;
    // Only 75 of the slot's 80 bytes are written; the other five keep the blanks from
    // clear_map_store().
    std::copy_n(text, kMapLineLength, program.map_store.begin() + static_cast<std::ptrdiff_t>(at));
    session.write_offset = 0;
    ++session.write_slot;
}

void mark_map_end(Program& program) {
    // Signed, because a short map goes below zero: 5 lines give -13, 20 lines give 2.
    program.session.end_mark =
        static_cast<int16_t>(static_cast<int>(program.session.write_slot) - kEndMarkDistance);
}

bool map_exists(const Program& program) {
    return is_map_line(program, 0);
}

bool is_map_line(const Program& program, int k) {
    // Tested before the cast below, which would turn a negative k into a huge offset.
    if (k < 0 || k >= kSlotCount) return false;
    const size_t at = static_cast<size_t>(k) * kSlotSize;
    return at < program.map_store.size() && program.map_store[at] == kFirstByteOfLine;
}

const uint8_t* slot(const Program& program, int k) {
    return program.map_store.data() + static_cast<size_t>(k) * kSlotSize;
}

}  // namespace zv

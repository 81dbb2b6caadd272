// The store of map lines: 80-byte slots in the map store block, one map line per 64 FAT
// entries, and the positions kept with it in the session state.
#pragma once

#include <cstdint>

#include "map_form/map_form.h"
#include "shell/program.h"

namespace zv {

inline constexpr int kSlotSize = 80;
inline constexpr int kClearedBytes = static_cast<int>(kMapStoreClearedBytes);  // 131,072
// Only whole slots count: 1638 of them, slots 0 to 1637.
inline constexpr int kSlotCount = kClearedBytes / kSlotSize;
inline constexpr int kEndMarkDistance = 18;

// Blanks the first 131,072 bytes of the store; the last 16 bytes stay untouched.
void clear_map_store(Program& program);
// Stores the 75 characters of a map line at `text` (CR last) from the start of the write
// slot, and moves to the next slot. A full store takes nothing: the builder stops before
// this, and a stray line must never land in the 48 bytes behind the last slot.
void append_map_line(Program& program, const uint8_t* text);
// End mark := write slot − 18.
void mark_map_end(Program& program);
// True when slot 0 holds a map line.
bool map_exists(const Program& program);
// True when slot `k` (0 to 1637) holds a map line; false for any slot outside the store.
bool is_map_line(const Program& program, int k);
// The 80 bytes of slot `k`; `k` must be 0 to 1637.
const uint8_t* slot(const Program& program, int k);

}  // namespace zv

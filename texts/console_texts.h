// The fixed texts of keyboard and line input.
#pragma once

#include <array>
#include <cstdint>

#include "texts/text_builder.h"

namespace zv::texts {

// The echo of Backspace: the cell left of the cursor is blanked and the cursor stands on it.
inline constexpr auto kBackspaceEcho = screen_text(LEFT, " ", LEFT, KEEPCURSOR);

// Closes every error message; blinks, and leaves the cursor parked.
inline constexpr auto kPressAnyKey = screen_text(attr(0x87), " PRESS ANY KEY", attr(0x07));

inline constexpr auto kEscHint =
    screen_text(attr(0x0E), NEWLINE, " Press ESC to abort", attr(0x07), NEWLINE, KEEPCURSOR);

// For DOS string output, which stops at "$".
inline constexpr std::array<uint8_t, 2> kBellString = {0x07, '$'};

}  // namespace zv::texts

// Decimal text of a 32-bit number: grouped with commas at the cursor, or eight digits
// with leading zeros left in the line buffer for the map line builder.
#pragma once

#include <cstdint>

#include "console/console_session.h"
#include "console/screen_writer.h"

namespace zv {

// Where the eight-digit form leaves its 8 characters inside the line buffer.
inline constexpr size_t kEightDigitFieldOffset = 50;

// Builds the digit text of `value` at the start of `line` (ended by 00h). With
// `session.eight_digit_mode` zero, prints it grouped through `screen`; otherwise fills the
// eight-digit field and prints nothing. Clears `session.eight_digit_mode` in both cases.
// Every 32-bit value is handled; one of more than eight digits keeps its last eight in the
// eight-digit field.
void format_decimal(uint32_t value, ScreenWriter& screen, ConsoleSession& session,
                    LineBuffer& line);

}  // namespace zv

// The texts of start-up, of leaving the program and of changing to a path.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

inline constexpr auto kNotEnoughMemory =
    screen_text(CLS, NEWLINE, NEWLINE, attr(0x0C), "NOT ENOUGH MEMORY AVAILABLE! ", KEEPCURSOR);
inline constexpr auto kDosTooOld = screen_text(attr(0x07), CLS, attr(0x0C), NEWLINE, NEWLINE,
                                               " You MUST have Dos V4.0 or higher ", KEEPCURSOR);
// A blank screen with the cursor at row 1, column 0.
inline constexpr auto kLeaveScreen = screen_text(attr(0x07), CLS, NEWLINE, KEEPCURSOR);
inline constexpr auto kPathError =
    screen_text(attr(0x0C), NEWLINE, NEWLINE, " Path error ", KEEPCURSOR);

}  // namespace zv::texts

// The texts of the map viewer's status line on row 24.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

// Follows the line count; the arrows are code page 437's up and down arrows.
inline constexpr auto kStatusKeys = screen_text(" lines   PgUp/Dn ", chr(0x18), chr(0x19),
                                                " Home, End, Esc  ", attr(0x3F), KEEPCURSOR);
// Follows the drive letter of a volume map.
inline constexpr auto kStatusFat = screen_text(": FAT");
// Follows the quoted file name of a HighLight map.
inline constexpr auto kStatusHighLight = screen_text(" ", attr(0x7F), "HighLight", KEEPCURSOR);
// Closes the status line; two blanks cover a number that has shrunk by two characters.
inline constexpr auto kStatusClose = screen_text(attr(0x3F), "  ");

}  // namespace zv::texts

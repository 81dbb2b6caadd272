// A 5 × 7 bitmap font for the picture's title and legend: space to "_" of ASCII, capitals
// only; small letters are drawn as capitals and anything else as "?".
#pragma once

#include <cstdint>

namespace zv::batch {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = 6;  // one blank column between characters

// Whether the pixel at `column` (0 to 4) and `row` (0 to 6, from the top) of the glyph of
// byte `c` is set.
bool glyph_pixel(uint8_t c, int column, int row);

}  // namespace zv::batch

// How a PC text attribute (bits 0-3 foreground, 4-6 background, 7 blink) shows on a
// terminal, given how many colours the terminal has.
#pragma once

#include <cstdint>

namespace zv::host {

enum class ColourDepth : uint8_t {
    None,     // monochrome: reverse video and bold stand in for colours
    Eight,    // 8 colours: the bright foregrounds are drawn bold
    Sixteen,  // 16 or more colours and at least 128 colour pairs
};

struct CellStyle {
    short pair = 0;        // the curses colour pair (0 with ColourDepth::None)
    short foreground = 0;  // curses colour numbers of that pair
    short background = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool operator==(const CellStyle&) const = default;
};

// The curses colour (COLOR_BLACK ...) of PC colour `pc` 0 to 7 (black, blue, green,
// cyan, red, magenta, brown, light grey).
short curses_colour(uint8_t pc);

// Colour pairs run from 0 to colour_pair_count(depth) - 1. Pair 0 stands for light grey
// on black, so the terminal must be told that this is its default pair.
int colour_pair_count(ColourDepth depth);

CellStyle cell_style(uint8_t attribute, ColourDepth depth);

}  // namespace zv::host

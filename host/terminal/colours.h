// How a PC text attribute (bits 0-3 foreground, 4-6 background, 7 blink) shows on a
// terminal, given the colours and video attributes the terminal has.
#pragma once

#include <cstdint>

namespace zv::host {

enum class ColourDepth : uint8_t {
    None,        // no colours, or NO_COLOR: reverse video and bold stand in for colours
    Eight,       // the theme's 8 colours: the bright foregrounds are drawn bold
    Sixteen,     // the theme's 16 colours
    Palette256,  // entries 16-255 of a 256-colour palette, which themes leave alone
    Direct,      // direct colour: a curses colour number is its 24-bit RGB value
};

// What terminfo says about a terminal's colours, once curses has started them. The colour
// pairs do not count: cells get their colours from setaf and setab, and curses draws only
// in its default pair.
struct ColourSupport {
    int colours = 0;   // COLORS
    bool rgb = false;  // the RGB flag: colour numbers are RGB values
};

// Whether the NO_COLOR variable, `no_color` (nullptr when unset), asks for no colours:
// it does when it is set and not empty.
bool no_colour_asked(const char* no_color);

// The depth to draw at on a terminal with `support`.
ColourDepth colour_depth(const ColourSupport& support);

// The depth to draw at where COLORTERM, `colorterm` (nullptr when unset), may say more
// than terminfo's `depth`: "truecolor" and "24bit" ask for direct colour on a terminal
// whose terminfo gives 256 colours. NO_COLOR, which makes `depth` None, stays above it.
ColourDepth with_colour_term(ColourDepth depth, const char* colorterm);

// The video attributes a terminal can show in the cells it colours.
struct Emphases {
    bool blink = true;
    bool underline = true;
    bool reverse = true;
    bool bold = true;
};

struct CellStyle {
    short foreground = 0;  // curses colour numbers; with ColourDepth::Direct, whose RGB
    short background = 0;  // values are too wide for a short, the PC colours (see pair_colours)
    bool bold = false;
    bool blink = false;
    bool underline = false;
    bool reverse = false;
    bool operator==(const CellStyle&) const = default;
};

// The curses colour (COLOR_BLACK ...) of PC colour `pc` 0 to 7 (black, blue, green,
// cyan, red, magenta, brown, light grey).
short curses_colour(uint8_t pc);

// The look of a cell of `attribute` at `depth` on a terminal that has `terminal`.
// Blinking cells blink and are underlined too, where the terminal can: some terminals
// that claim blink never draw it. Where it cannot blink, they take the first of
// underline, reverse and bold that the terminal has and the cell does not already show.
CellStyle cell_style(uint8_t attribute, ColourDepth depth, const Emphases& terminal = {});

// The colour numbers that setaf and setab take for `attribute` at `depth`: palette
// entries, or RGB values with ColourDepth::Direct.
struct PairColours {
    int foreground = 0;
    int background = 0;
    bool operator==(const PairColours&) const = default;
};
PairColours pair_colours(uint8_t attribute, ColourDepth depth);

}  // namespace zv::host

#include "host/terminal/colours.h"

#include <curses.h>

#include <array>
#include <string_view>

namespace zv::host {

namespace {

constexpr std::array<short, 8> kCursesColours = {
    COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
};

// The entries of the 256-colour palette nearest to the VGA's 16 colours. Entries 16 to
// 255 are a fixed cube and grey ramp, which themes leave as they are, unlike 0 to 15.
constexpr std::array<short, 16> kPaletteEntries = {
    16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231,
};

// The VGA's own colours. Black is sent as 010101h, not 0: direct-colour entries send
// colour numbers below 8 as the theme's ANSI colours.
constexpr std::array<int, 16> kVgaRgb = {
    0x010101, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

constexpr int kDirectColours = 1 << 24;

// Without colours, a background stands out only if reversed. Those lit by the green gun
// (green, cyan, brown, light grey) read as light on a monochrome screen; blue, red and
// magenta stay dark.
bool is_light_background(uint8_t background) {
    return background == 2 || background == 3 || background == 6 || background == 7;
}

// The theme's colour number of PC colour `pc` 0 to 15 on a terminal of 16 colours.
short theme_colour(uint8_t pc) {
    return static_cast<short>(curses_colour(pc) + ((pc & 8) != 0 ? 8 : 0));
}

// Where the terminal cannot blink, a blinking cell takes the first stand-in that it
// has and that the cell does not show already, so that it never looks like plain text.
void stand_in_for_blink(CellStyle& style, const Emphases& terminal) {
    if (terminal.underline) {
        style.underline = true;
    } else if (terminal.reverse && !style.reverse) {
        style.reverse = true;
    } else if (terminal.bold && !style.bold) {
        style.bold = true;
    }
}

}  // namespace

bool no_colour_asked(const char* no_color) {
    return no_color != nullptr && no_color[0] != '\0';
}

ColourDepth colour_depth(const ColourSupport& support) {
    // Curses takes the colour numbers of an RGB terminal as RGB values, packed as
    // narrow as COLORS makes them, so there palette and theme numbers above 7 stand for
    // other colours. Its first 8 are the ANSI colours in the RGB entries of terminfo.
    if (support.rgb || support.colours >= kDirectColours) {
        if (support.colours >= kDirectColours) return ColourDepth::Direct;
    } else if (support.colours >= 256) {
        return ColourDepth::Palette256;
    } else if (support.colours >= 16) {
        return ColourDepth::Sixteen;
    }
    if (support.colours >= 8) return ColourDepth::Eight;
    return ColourDepth::None;
}

ColourDepth with_colour_term(ColourDepth depth, const char* colorterm) {
    if (depth != ColourDepth::Palette256 || colorterm == nullptr) return depth;
    const std::string_view asked = colorterm;
    return asked == "truecolor" || asked == "24bit" ? ColourDepth::Direct : depth;
}

short curses_colour(uint8_t pc) {
    return kCursesColours[pc & 7];
}

CellStyle cell_style(uint8_t attribute, ColourDepth depth, const Emphases& terminal) {
    const uint8_t foreground = attribute & 0x0F;
    const uint8_t background = (attribute >> 4) & 0x07;
    const bool bright = (foreground & 0x08) != 0;
    CellStyle style;
    switch (depth) {
        case ColourDepth::Palette256:
            style.foreground = kPaletteEntries[foreground];
            style.background = kPaletteEntries[background];
            break;
        case ColourDepth::Direct:
            style.foreground = foreground;
            style.background = background;
            break;
        case ColourDepth::Sixteen:
            style.foreground = theme_colour(foreground);
            style.background = curses_colour(background);
            break;
        case ColourDepth::Eight:
            style.foreground = curses_colour(foreground);
            style.background = curses_colour(background);
            style.bold = bright;
            break;
        case ColourDepth::None:
            style.foreground = COLOR_WHITE;
            style.background = COLOR_BLACK;
            style.reverse = is_light_background(background);
            style.bold = bright;
            break;
    }
    if ((attribute & 0x80) != 0) {
        if (terminal.blink) {
            style.blink = true;
            style.underline = terminal.underline;
        } else {
            stand_in_for_blink(style, terminal);
        }
    }
    return style;
}

PairColours pair_colours(uint8_t attribute, ColourDepth depth) {
    const CellStyle style = cell_style(attribute, depth);
    if (depth != ColourDepth::Direct) return {style.foreground, style.background};
    return {kVgaRgb[style.foreground], kVgaRgb[style.background]};
}

}  // namespace zv::host

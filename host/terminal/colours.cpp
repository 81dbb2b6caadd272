#include "host/terminal/colours.h"

#include <curses.h>

#include <array>

namespace zv::host {

namespace {

constexpr std::array<short, 8> kCursesColours = {
    COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE,
};

constexpr uint8_t kLightGrey = 7;

// Without colours, a background stands out only if reversed. Those lit by the green gun
// (green, cyan, brown, light grey) read as light on a monochrome screen; blue, red and
// magenta stay dark.
bool is_light_background(uint8_t background) {
    return background == 2 || background == 3 || background == 6 || background == 7;
}

}  // namespace

short curses_colour(uint8_t pc) {
    return kCursesColours[pc & 7];
}

int colour_pair_count(ColourDepth depth) {
    switch (depth) {
        case ColourDepth::Sixteen:
            return 16 * 8;
        case ColourDepth::Eight:
            return 8 * 8;
        case ColourDepth::None:
            break;
    }
    return 1;
}

CellStyle cell_style(uint8_t attribute, ColourDepth depth) {
    const uint8_t foreground = attribute & 0x0F;
    const uint8_t background = (attribute >> 4) & 0x07;
    const bool bright = (foreground & 0x08) != 0;
    CellStyle style;
    style.blink = (attribute & 0x80) != 0;
    switch (depth) {
        case ColourDepth::Sixteen:
            style.foreground = static_cast<short>(curses_colour(foreground) + (bright ? 8 : 0));
            style.background = curses_colour(background);
            // XOR 7 puts light grey (7) on black (0) at pair 0.
            style.pair = static_cast<short>(background * 16 + (foreground ^ kLightGrey));
            break;
        case ColourDepth::Eight:
            style.foreground = curses_colour(foreground);
            style.background = curses_colour(background);
            style.pair = static_cast<short>(background * 8 + ((foreground & 7) ^ kLightGrey));
            style.bold = bright;
            break;
        case ColourDepth::None:
            style.foreground = COLOR_WHITE;
            style.background = COLOR_BLACK;
            style.reverse = is_light_background(background);
            style.bold = bright;
            break;
    }
    return style;
}

}  // namespace zv::host

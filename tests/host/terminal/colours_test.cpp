/*
 * Runs cell_style over a table of attribute bytes at four colour depths and checks all five fields
 * of the style it returns. Each row stands alone.
 */
#include "host/terminal/colours.h"

#include <curses.h>
#include <gtest/gtest.h>

namespace zv::host {
namespace {

TEST(Colours, AttributeToStyle) {
    const struct {
        const char* name;
        uint8_t attribute;
        ColourDepth depth;
        // Curses and the attribute byte number colours differently: blue is 1 in the byte but
        // COLOR_BLUE is 4. So 1Eh splits into background 1, expected as 4, and foreground Eh,
        // bright yellow: 3 + 8 = 11 with sixteen colours, or plain 3 plus bold with eight.
        short foreground, background;
        // Reverse is expected only without colours, and there for backgrounds 7 and 3 but not 1 or
        // 0.
        bool bold, blink, reverse;
    } cases[] = {
        {"grey on black", 0x07, ColourDepth::Sixteen, COLOR_WHITE, COLOR_BLACK, false, false,
         false},
        {"yellow on blue, 16 colours", 0x1E, ColourDepth::Sixteen, COLOR_YELLOW + 8, COLOR_BLUE,
         false, false, false},
        {"yellow on blue, 8 colours: bold", 0x1E, ColourDepth::Eight, COLOR_YELLOW, COLOR_BLUE,
         true, false, false},
        {"bit 7 blinks", 0x8E, ColourDepth::Sixteen, COLOR_YELLOW + 8, COLOR_BLACK, false, true,
         false},
        {"bad cluster yellow on red", 0x4E, ColourDepth::Eight, COLOR_YELLOW, COLOR_RED, true,
         false, false},
        {"the status line's black on cyan", 0x30, ColourDepth::Sixteen, COLOR_BLACK, COLOR_CYAN,
         false, false, false},
        {"green on magenta, 8 colours", 0x52, ColourDepth::Eight, COLOR_GREEN, COLOR_MAGENTA, false,
         false, false},
        {"no colours: light grey background reversed", 0x7F, ColourDepth::None, COLOR_WHITE,
         COLOR_BLACK, true, false, true},
        {"no colours: cyan background reversed", 0x30, ColourDepth::None, COLOR_WHITE, COLOR_BLACK,
         false, false, true},
        {"no colours: blue background stays dark", 0x1E, ColourDepth::None, COLOR_WHITE,
         COLOR_BLACK, true, false, false},
        {"no colours: dim text is plain", 0x01, ColourDepth::None, COLOR_WHITE, COLOR_BLACK, false,
         false, false},
    };
    // EXPECT_EQ goes on after a failure, so one run reports every wrong field, with its row's
    // name.
    for (const auto& c : cases) {
        const CellStyle style = cell_style(c.attribute, c.depth);
        EXPECT_EQ(style.foreground, c.foreground) << c.name;
        EXPECT_EQ(style.background, c.background) << c.name;
        EXPECT_EQ(style.bold, c.bold) << c.name;
        EXPECT_EQ(style.blink, c.blink) << c.name;
        EXPECT_EQ(style.reverse, c.reverse) << c.name;
    }
}

}  // namespace
}  // namespace zv::host

// How PC attributes come out at each colour depth: fixed palette entries and the VGA's
// RGB values where the terminal has them, the theme's colours where it has only 8 or
// 16, and stand-ins for blink where it cannot blink.
#include <curses.h>
#include <gtest/gtest.h>

#include "host/terminal/colours.h"

namespace zv::host {
namespace {

// The colour count picks the depth by thresholds: 7 is too few and gives None, 8 gives Eight, 16
// Sixteen and 256 Palette256. The RGB flag changes what a colour number means, so 256 colours with
// the flag must not come out as Palette256; they fall back to Eight.
TEST(Palette, DepthFollowsWhatTerminfoSays) {
    // 2^24 is one number for each RGB value of three 8-bit parts; at this count the flag makes no
    // difference to the depth.
    constexpr int kRgb = 1 << 24;
    const struct {
        const char* name;
        ColourSupport support;
        ColourDepth depth;
    } cases[] = {
        {"xterm-256color", {256, false}, ColourDepth::Palette256},
        {"16 colours", {16, false}, ColourDepth::Sixteen},
        {"xterm: 8 colours", {8, false}, ColourDepth::Eight},
        {"fewer than 8 colours", {7, false}, ColourDepth::None},
        {"no colours", {0, false}, ColourDepth::None},
        {"RGB flag and 2^24 colours", {kRgb, true}, ColourDepth::Direct},
        {"2^24 colours without the flag", {kRgb, false}, ColourDepth::Direct},
        {"RGB flag, only 256 colours: numbers are not palette entries",
         {256, true},
         ColourDepth::Eight},
    };
    for (const auto& c : cases) EXPECT_EQ(colour_depth(c.support), c.depth) << c.name;
}

// COLORTERM only ever adds to 256 colours: fewer may be all that the terminal has, and a
// terminal without colours may be so because NO_COLOR asked for none.
TEST(Palette, ColortermAsksForDirectColourOverThePalette) {
    // Only the exact words "truecolor" and "24bit" lift Palette256 to Direct here; unset, empty
    // and near spellings such as "truecolour" leave the depth as terminfo gave it.
    const struct {
        ColourDepth terminfo;
        const char* colorterm;
        ColourDepth depth;
    } cases[] = {
        {ColourDepth::Palette256, "truecolor", ColourDepth::Direct},
        {ColourDepth::Palette256, "24bit", ColourDepth::Direct},
        {ColourDepth::Palette256, nullptr, ColourDepth::Palette256},
        {ColourDepth::Palette256, "", ColourDepth::Palette256},
        {ColourDepth::Palette256, "yes", ColourDepth::Palette256},
        {ColourDepth::Palette256, "truecolour", ColourDepth::Palette256},
        {ColourDepth::Direct, nullptr, ColourDepth::Direct},
        {ColourDepth::Sixteen, "truecolor", ColourDepth::Sixteen},
        {ColourDepth::Eight, "24bit", ColourDepth::Eight},
        {ColourDepth::None, "truecolor", ColourDepth::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_colour_term(c.terminfo, c.colorterm), c.depth)
            << static_cast<int>(c.terminfo) << " " << (c.colorterm ? c.colorterm : "unset");
    }
}

// Presence counts, not the value: "0" still asks for no colour, while an empty string is the same
// as unset.
TEST(Palette, NoColorCountsOnlyWhenSetAndNotEmpty) {
    EXPECT_FALSE(no_colour_asked(nullptr));
    EXPECT_FALSE(no_colour_asked(""));
    EXPECT_TRUE(no_colour_asked("1"));
    EXPECT_TRUE(no_colour_asked("0"));
}

// The entries nearest the VGA's colours in the part of the palette that themes leave
// alone; with them, bright white on light grey keeps the VGA's contrast.
TEST(Palette, EveryPcColourHasItsFixedPaletteEntry) {
    // Indexed by PC colour number, the dark eight first and the bright eight below them. PC order
    // has blue at 1 and red at 4, so entry 1 is 19 and entry 4 is 124. None is below 16, where the
    // theme's own colours sit.
    const short entries[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                               240, 63, 83, 87, 203, 207, 227, 231};
    for (uint8_t pc = 0; pc < 16; ++pc) {
        // A bare colour number is a whole attribute with a zero background nibble, so the
        // background has to be black's entry, 16, each time.
        const CellStyle on_black = cell_style(pc, ColourDepth::Palette256);
        EXPECT_EQ(on_black.foreground, entries[pc]) << int(pc);
        EXPECT_EQ(on_black.background, 16) << int(pc);
        EXPECT_FALSE(on_black.bold) << int(pc);
        // Only 0 to 7 fit a background: bit 7 of the attribute is blink, which leaves three bits.
        // For pc 1 the byte is 0x1F, bright white on blue, and the background must be 19.
        if (pc < 8) {
            const auto background = static_cast<uint8_t>(pc << 4 | 0x0F);
            EXPECT_EQ(cell_style(background, ColourDepth::Palette256).background, entries[pc])
                << int(pc);
        }
    }
}

// The low nibble of an attribute is the foreground and bits 4 to 6 the background: 0x1E is 14 on
// 1, yellow on blue, hence {227, 19} in the palette and {0xFFFF55, 0x0000AA} as RGB. Without
// colours the pair stays white on black in both cases; the light background of 0x7F turns into
// reverse, while the blue of 0x1E does not.
TEST(Palette, AttributeToColoursPerDepth) {
    const struct {
        const char* name;
        uint8_t attribute;
        ColourDepth depth;
        PairColours colours;
        bool bold, reverse;
    } cases[] = {
        {"HighLight, 256 colours", 0x7F, ColourDepth::Palette256, {231, 248}, false, false},
        {"menu title, 256 colours", 0x1E, ColourDepth::Palette256, {227, 19}, false, false},
        {"plain text, 256 colours", 0x07, ColourDepth::Palette256, {248, 16}, false, false},
        {"HighLight, direct", 0x7F, ColourDepth::Direct, {0xFFFFFF, 0xAAAAAA}, false, false},
        {"menu title, direct", 0x1E, ColourDepth::Direct, {0xFFFF55, 0x0000AA}, false, false},
        {"brown is not dark yellow", 0x06, ColourDepth::Direct, {0xAA5500, 0x010101}, false, false},
        {"black is never below 8, the theme's numbers",
         0x70,
         ColourDepth::Direct,
         {0x010101, 0xAAAAAA},
         false,
         false},
        {"HighLight, 16 theme colours",
         0x7F,
         ColourDepth::Sixteen,
         {15, COLOR_WHITE},
         false,
         false},
        {"HighLight, 8 colours: bold for bright",
         0x7F,
         ColourDepth::Eight,
         {COLOR_WHITE, COLOR_WHITE},
         true,
         false},
        {"HighLight, no colours: reverse and bold",
         0x7F,
         ColourDepth::None,
         {COLOR_WHITE, COLOR_BLACK},
         true,
         true},
        {"blue background, no colours: dark",
         0x1E,
         ColourDepth::None,
         {COLOR_WHITE, COLOR_BLACK},
         true,
         false},
    };
    for (const auto& c : cases) {
        const CellStyle style = cell_style(c.attribute, c.depth);
        EXPECT_EQ(pair_colours(c.attribute, c.depth), c.colours) << c.name;
        EXPECT_EQ(style.bold, c.bold) << c.name;
        EXPECT_EQ(style.reverse, c.reverse) << c.name;
    }
}

// Blink is bit 7: 0xCF is 0x4F with blink. Where the terminal blinks, the cell is also underlined
// if it can be; otherwise the first emphasis still to be had is taken, in the order underline,
// reverse, bold. One that the cell already uses is passed over: 0xF0 without colours is reversed
// for its light background, so blink falls to bold.
TEST(Palette, BlinkingCellsNeverLookPlain) {
    // Members left out keep their defaults, which count as available; the sets below switch off
    // what they name.
    const Emphases all;
    const Emphases no_blink{.blink = false};
    const Emphases only_reverse_and_bold{.blink = false, .underline = false};
    const Emphases only_bold{.blink = false, .underline = false, .reverse = false};
    const Emphases blink_alone{.underline = false, .reverse = false, .bold = false};
    const Emphases nothing{false, false, false, false};
    const struct {
        const char* name;
        uint8_t attribute;
        ColourDepth depth;
        Emphases terminal;
        bool blink, underline, reverse, bold;
    } cases[] = {
        {"blinks, and is underlined for terminals that never draw blink", 0xCF,
         ColourDepth::Palette256, all, true, true, false, false},
        {"blinks alone where there is no underline", 0xCF, ColourDepth::Palette256, blink_alone,
         true, false, false, false},
        {"no blink: underline", 0xCF, ColourDepth::Palette256, no_blink, false, true, false, false},
        {"no blink nor underline: reverse", 0x87, ColourDepth::Palette256, only_reverse_and_bold,
         false, false, true, false},
        {"already reversed without colours: bold", 0xF0, ColourDepth::None, only_reverse_and_bold,
         false, false, true, true},
        {"only bold", 0x87, ColourDepth::Eight, only_bold, false, false, false, true},
        {"bright on 8 colours is bold already: nothing is left", 0xCF, ColourDepth::Eight,
         only_bold, false, false, false, true},
        {"a terminal with nothing", 0x87, ColourDepth::None, nothing, false, false, false, false},
        {"a cell that does not blink takes no stand-in", 0x4F, ColourDepth::Palette256, no_blink,
         false, false, false, false},
    };
    for (const auto& c : cases) {
        const CellStyle style = cell_style(c.attribute, c.depth, c.terminal);
        EXPECT_EQ(style.blink, c.blink) << c.name;
        EXPECT_EQ(style.underline, c.underline) << c.name;
        EXPECT_EQ(style.reverse, c.reverse) << c.name;
        EXPECT_EQ(style.bold, c.bold) << c.name;
    }
}

}  // namespace
}  // namespace zv::host

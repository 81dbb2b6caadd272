/*
 * Checks the mapping from CP437 bytes to the characters sent to a terminal, with Unicode glyphs
 * where it takes UTF-8 and ASCII elsewhere, first by samples and then over all 256 bytes for
 * control characters.
 */
#include <gtest/gtest.h>

#include "host/cp437/cp437.h"
#include "host/terminal/terminal.h"

namespace zv::host {
namespace {

TEST(TerminalGlyph, Cp437GlyphsOnUtf8Terminals) {
    const struct {
        uint8_t byte;
        char32_t glyph;
    } cases[] = {
        {0x01, U'\u263A'},  // smiling face
        {0xB3, U'\u2502'},  // vertical box line
        {0xC4, U'\u2500'},  // horizontal box line
        {0x18, U'\u2191'},  // up arrow
        {0x19, U'\u2193'},  // down arrow
        {0xFF, U'\u00A0'},  // no-break space
        {0x82, U'\u00E9'}, {0x41, U'A'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(terminal_glyph(c.byte, true), c.glyph) << std::hex << int(c.byte);
        // The way back must give the same byte, so these glyphs survive a round trip.
        EXPECT_EQ(unicode_to_cp437(c.glyph), c.byte) << std::hex << int(c.byte);
    }
}

TEST(TerminalGlyph, AsciiStandInsElsewhere) {
    EXPECT_EQ(terminal_glyph(0xB3, false), U'|');
    EXPECT_EQ(terminal_glyph(0xC4, false), U'-');
    EXPECT_EQ(terminal_glyph(0x41, false), U'A');
}

TEST(TerminalGlyph, NoByteReachesTheTerminalAsAControlCharacter) {
    for (int b = 0; b < 0x100; ++b) {
        for (const bool utf8 : {true, false}) {
            const char32_t glyph = terminal_glyph(static_cast<uint8_t>(b), utf8);
            EXPECT_GE(glyph, U' ') << b << " utf8=" << utf8;
            // DEL and the C1 controls, 0x80 to 0x9F, are barred; 0xA0, the glyph of byte 0xFF, is
            // the first value allowed again.
            EXPECT_FALSE(glyph >= 0x7F && glyph < 0xA0) << b << " utf8=" << utf8;
            if (!utf8) {
                EXPECT_LT(glyph, 0x7F) << b;
            }
        }
    }
}

}  // namespace
}  // namespace zv::host

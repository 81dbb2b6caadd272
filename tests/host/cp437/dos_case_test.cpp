// Names compared as DOS compares them: both folded with its upper-case table for code
// page 437, in which most accented small letters lose their accent.
#include "host/cp437/dos_case.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::host {
namespace {

TEST(DosCase, NamesMatchAsDosUpperCaseFoldsThem) {
    const struct {
        const char* name;
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"ascii_case", "readme.txt", "README.TXT", true},
        {"e_acute_is_e", "\x82T\x82.TXT", "ETE.TXT", true},
        {"e_acute_is_not_capital_e_acute", "\x82", "\x90", false},
        // â has no capital in code page 437: a table of accented pairs keeps it, DOS's makes A.
        {"a_circumflex_is_a", "\x83GE.TXT", "AGE.TXT", true},
        {"a_umlaut_is_capital_a_umlaut", "\x84", "\x8E", true},
        {"a_umlaut_is_not_a", "\x84", "A", false},
        {"ae_is_capital_ae", "\x91", "\x92", true},
        {"n_tilde_is_capital_n_tilde", "\xA4", "\xA5", true},
        {"a_acute_is_a", "\xA0", "a", true},
        {"y_umlaut_is_y", "\x98", "Y", true},
        {"sharp_s_stays", "\xE1", "SS", false},
        {"greek_small_alpha_stays", "\xE0", "A", false},
        {"lengths_differ", "A", "AB", false},
        {"punctuation_stays", "{", "[", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(same_dos_name(c.a, c.b), c.same);
        EXPECT_EQ(same_dos_name(c.b, c.a), c.same);
    }
}

// A folded name is folded again wherever it is compared, so folding must not move it; and
// nothing below 80h but a to z, nor anything from B0h, changes.
TEST(DosCase, FoldingTwiceIsFoldingOnceAndLeavesTheRestAlone) {
    for (int b = 0; b < 0x100; ++b) {
        const uint8_t once = cp437_upper(static_cast<uint8_t>(b));
        EXPECT_EQ(cp437_upper(once), once) << std::hex << b;
        const bool folds = (b >= 'a' && b <= 'z') || (b >= 0x80 && b < 0xB0);
        if (!folds) {
            EXPECT_EQ(once, b) << std::hex << b;
        }
    }
    EXPECT_EQ(cp437_upper(std::string_view("caf\x82.txt")), "CAFE.TXT");
}

TEST(DosCase, UnicodeNamesFoldAsTheirCodePage437Bytes) {
    auto upper = [](char32_t c) { return static_cast<uint32_t>(dos_upper(c)); };
    EXPECT_EQ(upper(U'\u00E9'), uint32_t{'E'});     // é, 82h
    EXPECT_EQ(upper(U'\u00E4'), uint32_t{0xC4});    // ä 84h becomes Ä 8Eh
    EXPECT_EQ(upper(U'\u20AC'), uint32_t{0x20AC});  // €: no byte, so no fold
    EXPECT_EQ(upper(U'\u263A'), uint32_t{0x263A});  // the glyph of 01h is no name byte
    EXPECT_TRUE(same_dos_name(std::u32string_view(U"\u00E9t\u00E2.txt"), U"ETA.TXT"));
    EXPECT_FALSE(same_dos_name(std::u32string_view(U"\u00E9"), U"\u00C9"));
    EXPECT_FALSE(same_dos_name(std::u32string_view(U"\u03C9"), U"\u03A9"));  // ω is not in 437
}

}  // namespace
}  // namespace zv::host

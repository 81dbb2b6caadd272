// The yardstick for terminal traffic, held to figures worked out by hand from the terminfo
// strings of xterm-256color, xterm, screen and vt100, so that it cannot drift towards what
// the tool happens to send.
#include "tests/terminfo/ideal_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::test {
namespace {

// A screen of blanks in `attribute`.
ScreenCells blank_screen(uint8_t attribute = 0x07) {
    ScreenCells cells{};
    for (size_t at = 0; at < cells.size(); at += 2) {
        cells[at] = ' ';
        cells[at + 1] = attribute;
    }
    return cells;
}

void put(ScreenCells& cells, int row, int column, uint8_t character, uint8_t attribute) {
    const size_t at = static_cast<size_t>(row * 80 + column) * 2;
    cells[at] = character;
    cells[at + 1] = attribute;
}

void put_text(ScreenCells& cells, int row, const std::string& text, uint8_t attribute) {
    for (int column = 0; column < 80; ++column) {
        const char c = column < static_cast<int>(text.size()) ? text[column] : ' ';
        put(cells, row, column, static_cast<uint8_t>(c), attribute);
    }
}

// Rows 0 to 23 of lines `first` on, each unlike its neighbours in every column, and a status
// line on row 24.
ScreenCells numbered_rows(int first) {
    ScreenCells cells = blank_screen(0x30);
    for (int row = 0; row < 24; ++row) {
        std::string text;
        for (int column = 0; column < 80; ++column) {
            text += static_cast<char>('A' + ((first + row) * 7 + column) % 26);
        }
        put_text(cells, row, text, 0x1B);
    }
    put_text(cells, 24, " 24 lines", 0x30);
    return cells;
}

TEST(IdealBytes, PlainChangesCountCupSgrAndGlyphs) {
    const struct {
        const char* name;
        const char* term;
        bool utf8;
        void (*change)(ScreenCells&);
        size_t bytes;
    } cases[] = {
        // \e[1;1H, \e[0;38;5;248;48;5;16m, A
        {"one cell: cup 6, full SGR 21, glyph 1", "xterm-256color", true,
         [](ScreenCells& s) { put(s, 0, 0, 'A', 0x07); }, 6 + 21 + 1},
        {"two cells in one run share cup and SGR", "xterm-256color", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'A', 0x07);
             put(s, 0, 1, 'B', 0x07);
         },
         6 + 21 + 2},
        // the second run after \e[9C, shorter than \e[1;11H
        {"a gap is crossed with cuf", "xterm-256color", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'A', 0x07);
             put(s, 0, 10, 'B', 0x07);
         },
         6 + 21 + 1 + 4 + 1},
        // xterm: Z and \e[59b; screen has no rep: \e[0;37;40m and 60 glyphs
        {"a run of equal cells is one glyph and rep", "xterm-256color", true,
         [](ScreenCells& s) {
             for (int c = 10; c < 70; ++c) put(s, 2, c, 'Z', 0x07);
         },
         7 + 21 + 1 + 5},
        {"without rep the run is written out", "screen", true,
         [](ScreenCells& s) {
             for (int c = 10; c < 70; ++c) put(s, 2, c, 'Z', 0x07);
         },
         7 + 10 + 60},
        // \e[4;5H and the three bytes of U+2502
        {"a box line is three bytes of UTF-8", "xterm-256color", true,
         [](ScreenCells& s) { put(s, 3, 4, 0xB3, 0x07); }, 6 + 21 + 3},
        {"without UTF-8 it is its one-byte stand-in", "xterm-256color", false,
         [](ScreenCells& s) { put(s, 3, 4, 0xB3, 0x07); }, 6 + 21 + 1},
        // \e[38;5;231m: only the foreground changes
        {"a change of foreground only", "xterm-256color", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'A', 0x07);
             put(s, 0, 1, 'B', 0x0F);
         },
         6 + 21 + 1 + 11 + 1},
        // \e[0;5;4;38;5;231;48;5;124m, then \e[25;24;48;5;19m
        {"blink ended without a reset", "xterm-256color", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'B', 0xCF);
             put(s, 0, 1, 'x', 0x1F);
         },
         6 + 26 + 1 + 16 + 1},
        // \e[0;1;37;40m, then \e[33;44m
        {"xterm: bold for bright, then the colours alone", "xterm", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'A', 0x0F);
             put(s, 0, 1, 'B', 0x1E);
         },
         6 + 12 + 1 + 8 + 1},
        // \e[0;1;5;4;37;41m, then \e[25;24;44m
        {"screen: blink ended with 25 and 24", "screen", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'B', 0xCF);
             put(s, 0, 1, 'x', 0x1F);
         },
         6 + 16 + 1 + 11 + 1},
        // vt100 knows no way to end blink but the reset: \e[0;1;5;4m, then \e[0;1m
        {"vt100: ending blink costs a reset", "vt100", true,
         [](ScreenCells& s) {
             put(s, 0, 0, 'B', 0xCF);
             put(s, 0, 1, 'x', 0x1F);
         },
         6 + 10 + 1 + 6 + 1},
        {"nothing changed", "xterm-256color", true, [](ScreenCells&) {}, 0},
    };
    for (const auto& c : cases) {
        const ScreenCells before = blank_screen();
        ScreenCells after = before;
        c.change(after);
        const IdealChange ideal = ideal_bytes(before, after, c.term, c.utf8);
        EXPECT_EQ(ideal.bytes, c.bytes) << c.name;
        EXPECT_EQ(ideal.scroll, 0) << c.name;
    }
}

// Blanks are erased where the erase leaves them as they must look: in the background in
// effect (bce), not underlined, not reversed.
TEST(IdealBytes, BlanksAreErasedWhereTheEraseLooksRight) {
    const struct {
        const char* name;
        const char* term;
        uint8_t blank_attribute;
        int from_column;
        size_t bytes;
    } cases[] = {
        // \e[3;1H \e[0;38;5;16;48;5;19m \e[K: an erase needs only the background, and
        // the cheapest pen that has it
        {"to the end of the row: el", "xterm-256color", 0x17, 0, 6 + 20 + 3},
        // \e[3;1H \e[0;30;44m \e[K
        {"xterm: el with 8 colours", "xterm", 0x1F, 0, 6 + 10 + 3},
        // \e[3;71H then ten glyphs after \e[0;34;44m: without bce el would leave the
        // default background, ten glyphs cost less than a reset and a cup
        {"screen has no bce: spaces", "screen", 0x11, 70, 7 + 10 + 10},
        // a blinking blank is underlined, which no erase gives: \e[3;71H, the full SGR
        // \e[0;5;4;38;5;248;48;5;19m, a space and \e[9b
        {"an underlined blank is written", "xterm-256color", 0x97, 70, 7 + 25 + 1 + 4},
    };
    for (const auto& c : cases) {
        const ScreenCells before = numbered_rows(0);
        ScreenCells after = before;
        for (int column = c.from_column; column < 80; ++column) {
            put(after, 2, column, ' ', c.blank_attribute);
        }
        const IdealChange ideal = ideal_bytes(before, after, c.term);
        EXPECT_EQ(ideal.bytes, c.bytes) << c.name;
    }
    // Inside a row: \e[3;11H, the pen with the background, \e[30X; rep would take a space
    // and \e[29b after the full SGR of 17h.
    const ScreenCells before = numbered_rows(0);
    ScreenCells after = before;
    for (int column = 10; column < 40; ++column) put(after, 2, column, ' ', 0x17);
    EXPECT_EQ(ideal_bytes(before, after, "xterm-256color").bytes, 7 + 20 + 5);
}

TEST(IdealBytes, SgrIsTheShortestOfAStepAndAReset) {
    const struct {
        const char* name;
        const char* term;
        std::optional<uint8_t> from;
        uint8_t to;
        const char* sgr;
    } cases[] = {
        {"unknown before: a full reset", "xterm-256color", std::nullopt, 0x1B,
         "\033[0;38;5;87;48;5;19m"},
        {"same attribute: nothing", "xterm-256color", 0x1B, 0x1B, ""},
        {"both colours in one sequence", "xterm-256color", 0x0F, 0x1B, "\033[38;5;87;48;5;19m"},
        {"a reset where it is shorter than ending flags", "xterm-256color", 0xCF, 0x17,
         "\033[0;38;5;248;48;5;19m"},
        {"blink begun with its underline", "xterm-256color", 0x4F, 0xCF, "\033[5;4m"},
        {"xterm: bright ended with 22", "xterm", 0x0F, 0x07, "\033[22m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ideal_sgr(c.from, c.to, c.term), c.sgr) << c.name;
    }
}

TEST(IdealBytes, AScrollIsTakenWhereItCostsLess) {
    const ScreenCells top = numbered_rows(0);
    const ScreenCells one_down = numbered_rows(1);
    // \e[1;24r \e[24;1H \n, the new row 23 where the cursor stands (\e[0;38;5;87;48;5;19m
    // and 80 glyphs), then \e[1;25r.
    const size_t up_overhead = 7 + 7 + 1 + 7;
    const size_t new_row_23 = 20 + 80;
    // \e[1;24r \e[1;1H \eM, the new row 0, \e[1;25r.
    const size_t down_overhead = 7 + 6 + 2 + 7;
    const size_t new_row_0 = 20 + 80;
    const struct {
        const char* name;
        const char* term;
        const ScreenCells& before;
        const ScreenCells& after;
        size_t bytes;
        int scroll;
    } cases[] = {
        {"one line up: csr, ind and the new bottom line", "xterm-256color", top, one_down,
         up_overhead + new_row_23, 1},
        {"one line down: csr, ri and the new top line", "xterm-256color", one_down, top,
         down_overhead + new_row_0, -1},
        // screen has 8 colours: \e[0;1;36;44m for 1Bh
        {"screen scrolls the same way", "screen", top, one_down, up_overhead + 12 + 80, 1},
    };
    for (const auto& c : cases) {
        const IdealChange ideal = ideal_bytes(c.before, c.after, c.term);
        EXPECT_EQ(ideal.bytes, c.bytes) << c.name;
        EXPECT_EQ(ideal.scroll, c.scroll) << c.name;
        EXPECT_EQ(ideal.top, 0) << c.name;
        EXPECT_EQ(ideal.bottom, 23) << c.name;
        EXPECT_GT(ideal.plain_bytes, 10 * ideal.bytes) << c.name;
    }
    // ansi has no csr: \e[1;1H \e[M deletes the top row, \e[24;1H \e[L opens row 23 again
    // above the status line.
    const IdealChange lines = ideal_bytes(top, one_down, "ansi");
    EXPECT_EQ(lines.scroll, 1);
    EXPECT_EQ(lines.bottom, 23);
    EXPECT_GT(lines.plain_bytes, 10 * lines.bytes);
}

TEST(IdealBytes, AFirstScreenDrawsEveryCell) {
    // 25 cups (\e[1;1H to \e[9;1H are 6 bytes, the rest 7), one SGR with the background
    // (\e[0;38;5;16;48;5;16m, the shortest), 25 els.
    const IdealChange blank = ideal_bytes(std::nullopt, blank_screen(), "xterm-256color");
    EXPECT_EQ(blank.bytes, 9 * 6 + 16 * 7 + 20 + 25 * 3);
    // screen has neither bce nor rep: every cell is written, after \e[0;37;40m.
    EXPECT_EQ(ideal_bytes(std::nullopt, blank_screen(), "screen").bytes,
              9 * 6 + 16 * 7 + 10 + 2000);
}

TEST(IdealBytes, AnUnknownTerminalIsAnError) {
    EXPECT_THROW(ideal_bytes(std::nullopt, blank_screen(), "no-such-terminal"), std::runtime_error);
}

}  // namespace
}  // namespace zv::test

// What the cell writer sends for a change of screen, with the strings of real terminfo
// entries: only what changed, one joined SGR per change of style, no cup where the cursor
// already stands, short gaps bridged and longer ones crossed with cuf, rep for runs, el and
// ech for blanks, a region scroll for rows that moved, the last cell kept from scrolling
// the terminal, and the cursor's own strings.
#include "host/terminal/cell_writer.h"

#include <gtest/gtest.h>

#include <string>

// Last: term.h defines macros with the names of terminfo's capabilities.
#include <curses.h>
#include <term.h>

namespace zv::host {
namespace {

using Cells = std::array<uint8_t, kVideoMemoryBytes>;

Cells blank_cells(uint8_t attribute = 0x07) {
    Cells cells{};
    for (size_t at = 0; at < cells.size(); at += 2) {
        cells[at] = ' ';
        cells[at + 1] = attribute;
    }
    return cells;
}

void put(Cells& cells, int row, int column, uint8_t character, uint8_t attribute) {
    const size_t at = static_cast<size_t>(row * kScreenColumns + column) * 2;
    cells[at] = character;
    cells[at + 1] = attribute;
}

TerminalStrings strings_of(const char* term) {
    int error = 0;
    EXPECT_EQ(setupterm(term, 2, &error), OK) << term;
    TerminalStrings strings = TerminalStrings::from_terminfo();
    // The strings are copies; expanding them needs no entry.
    del_curterm(cur_term);
    return strings;
}

// A writer for `term` at 256 colours, 8 colours or none, that has drawn `first` already.
struct Drawn {
    Drawn(const char* term, ColourDepth depth, const Cells& first)
        : writer(strings_of(term), depth, Emphases{}, true) {
        std::string out;
        writer.update(first, std::nullopt, out);
    }
    std::string change_to(const Cells& cells, std::optional<CursorPosition> cursor = {}) {
        std::string out;
        writer.update(cells, cursor, out);
        return out;
    }
    CellWriter writer;
};

TEST(CellWriter, SendsOnlyTheChangeInTheFewestCodes) {
    const struct {
        const char* name;
        void (*change)(Cells&);
        const char* out;
    } cases[] = {
        {"nothing changed: nothing sent", [](Cells&) {}, ""},
        {"blink and its underline joined with both colours",
         [](Cells& c) { put(c, 0, 5, 'B', 0xCF); }, "\033[1;6H\033[5;4;38;5;231;48;5;124mB"},
        {"blink ended without a reset, no cup where the cursor stands",
         [](Cells& c) {
             put(c, 0, 5, 'B', 0xCF);
             put(c, 0, 6, 'x', 0x1F);
         },
         "\033[1;6H\033[5;4;38;5;231;48;5;124mB\033[25;24;48;5;19mx"},
        {"a one-cell gap is written again rather than jumped",
         [](Cells& c) {
             put(c, 2, 0, 'A', 0x07);
             put(c, 2, 2, 'C', 0x07);
         },
         "\033[3;1H\033[38;5;248mA C"},
        {"a long gap is crossed with cuf",
         [](Cells& c) {
             put(c, 2, 0, 'A', 0x07);
             put(c, 2, 40, 'C', 0x07);
         },
         "\033[3;1H\033[38;5;248mA\033[39CC"},
        {"a box line in UTF-8", [](Cells& c) { put(c, 4, 0, 0xB3, 0x07); },
         "\033[5;1H\033[38;5;248m\xE2\x94\x82"},
        {"a run of equal cells is one glyph and rep",
         [](Cells& c) {
             for (int column = 10; column < 70; ++column) put(c, 6, column, 'Z', 0x07);
         },
         "\033[7;11H\033[38;5;248mZ\033[59b"},
        // Only the background counts for an erase.
        {"blanks to the end of the row are el",
         [](Cells& c) {
             for (int column = 0; column < 80; ++column) put(c, 8, column, ' ', 0x17);
         },
         "\033[9;1H\033[48;5;19m\033[K"},
        {"blanks inside the row are ech",
         [](Cells& c) {
             for (int column = 0; column < 40; ++column) put(c, 8, column, ' ', 0x17);
         },
         "\033[9;1H\033[48;5;19m\033[40X"},
        {"underlined blanks are written",
         [](Cells& c) {
             for (int column = 0; column < 40; ++column) put(c, 8, column, ' ', 0x97);
         },
         "\033[9;1H\033[5;4;38;5;248;48;5;19m \033[39b"},
    };
    for (const auto& c : cases) {
        const Cells before = blank_cells();
        Drawn drawn("xterm-256color", ColourDepth::Palette256, before);
        // The first drawing erased the screen with the pen that has 07h's background at
        // least cost, so 07h's foreground is set again where a glyph shows it.
        Cells after = before;
        c.change(after);
        const std::string out = drawn.change_to(after);
        EXPECT_EQ(testing::PrintToString(out), testing::PrintToString(std::string(c.out)))
            << c.name;
        EXPECT_TRUE(drawn.writer.up_to_date(after, std::nullopt)) << c.name;
        EXPECT_EQ(drawn.change_to(after), "") << c.name << ": sent twice";
    }
}

TEST(CellWriter, EightColoursAndNoColoursUseTheirOwnCodes) {
    Cells before = blank_cells();
    Drawn xterm("xterm", ColourDepth::Eight, before);
    Drawn vt100("vt100", ColourDepth::None, before);
    Cells after = before;
    put(after, 0, 0, 'B', 0xCF);
    put(after, 0, 1, 'x', 0x1F);
    // 8 colours: bold for bright, blink ended with 25 and 24.
    EXPECT_EQ(testing::PrintToString(xterm.change_to(after)),
              testing::PrintToString(std::string("\033[1;1H\033[1;5;4;41mB\033[25;24;44mx")));
    // vt100 cannot end blink but by a reset; padding is never sent.
    EXPECT_EQ(testing::PrintToString(vt100.change_to(after)),
              testing::PrintToString(std::string("\033[1;1H\033[1;5;4mB\033[0;1mx")));
}

TEST(CellWriter, RowsThatMovedTogetherAreScrolled) {
    Cells top = blank_cells(0x30);
    Cells one_down = blank_cells(0x30);
    for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < 80; ++column) {
            put(top, row, column, static_cast<uint8_t>('A' + (row * 7 + column) % 26), 0x1B);
            put(one_down, row, column, static_cast<uint8_t>('A' + ((row + 1) * 7 + column) % 26),
                0x1B);
        }
    }
    for (const char* term : {"xterm-256color", "screen"}) {
        const ColourDepth depth =
            std::string(term) == "screen" ? ColourDepth::Eight : ColourDepth::Palette256;
        Drawn drawn(term, depth, top);
        const std::string up = drawn.change_to(one_down);
        // The new bottom row is drawn from where ind left the cursor, while the region
        // stands: its 80 glyphs and their SGR, nothing of the rows that moved.
        EXPECT_EQ(up.rfind("\033[1;24r\033[24;1H\n", 0), 0u) << term << ": " << up;
        EXPECT_TRUE(up.ends_with("\033[1;25r")) << term << ": " << up;
        EXPECT_LT(up.size(), 22u + 80 + 20) << term;
        const std::string down = drawn.change_to(top);
        EXPECT_EQ(down.rfind("\033[1;24r\033[1;1H\033M", 0), 0u) << term << ": " << down;
        EXPECT_TRUE(down.ends_with("\033[1;25r")) << term << ": " << down;
        EXPECT_TRUE(drawn.writer.up_to_date(top, std::nullopt)) << term;
    }
}

TEST(CellWriter, TheLastCellNeverScrollsTheTerminal) {
    Cells after = blank_cells();
    put(after, 24, 79, 'Z', 0x07);
    // xterm's strings, on a terminal that moves on at once from its last cell.
    TerminalStrings moves_on = strings_of("xterm-256color");
    moves_on.eats_newline = false;
    CellWriter with_margins(moves_on, ColourDepth::Palette256, Emphases{}, true);
    std::string first;
    with_margins.update(blank_cells(), std::nullopt, first);
    std::string out;
    with_margins.update(after, std::nullopt, out);
    EXPECT_NE(out.find("\033[?7lZ\033[?7h"), std::string::npos) << out;

    moves_on.rmam.clear();
    CellWriter without_margins(moves_on, ColourDepth::Palette256, Emphases{}, true);
    first.clear();
    without_margins.update(blank_cells(), std::nullopt, first);
    EXPECT_EQ(first.find("\033[25;80H"), std::string::npos) << "the last cell was written";
    out.clear();
    without_margins.update(after, std::nullopt, out);
    EXPECT_EQ(out, "");
}

TEST(CellWriter, TheCursorIsPlacedShownAndHidden) {
    const Cells cells = blank_cells();
    Drawn drawn("xterm-256color", ColourDepth::Palette256, cells);
    EXPECT_EQ(testing::PrintToString(drawn.change_to(cells, CursorPosition{3, 4})),
              testing::PrintToString(std::string("\033[4;5H\033[?12l\033[?25h")));
    EXPECT_EQ(drawn.change_to(cells, CursorPosition{3, 4}), "");
    EXPECT_EQ(drawn.change_to(cells), "\033[?25l");
    // Leaving: the terminal's reset, and the cursor shown again.
    EXPECT_EQ(testing::PrintToString(drawn.writer.plain(true)),
              testing::PrintToString(std::string("\033(B\033[m\033[?12l\033[?25h")));
    EXPECT_FALSE(drawn.writer.up_to_date(cells, std::nullopt));
}

}  // namespace
}  // namespace zv::host

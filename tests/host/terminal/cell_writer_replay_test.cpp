// The cell writer's bytes replayed into a model of the terminal, for random changes of
// screen: rows of blanks, runs of equal cells, scrolled regions, scattered edits and whole
// new screens. Whatever the writer chooses (glyphs, rep, ech, el, cuf, a region scroll),
// every cell must come to look as its PC attribute asks, and the room beyond the 80 × 25
// screen of a larger terminal must stay blank.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/terminal/cell_writer.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminfo_strings.h"
#include "tests/terminfo/terminal_model.h"

// Last: term.h defines macros with the names of terminfo's capabilities.
#include <curses.h>
#include <term.h>

namespace zv::host {
namespace {

using test::ModelCell;
using test::TerminalModel;
using Cells = std::array<uint8_t, kVideoMemoryBytes>;

struct TerminalCase {
    const char* term;
    ColourDepth depth;
    int width;
    int height;
};

// How a cell of `attribute` must look, from the terminal's own strings.
ModelCell wanted_look(const TerminalStrings& strings, ColourDepth depth, uint8_t attribute) {
    const CellStyle style = cell_style(attribute, depth);
    std::string sgr = "\033[0m";
    if (style.bold) sgr += strings.bold;
    if (style.blink) sgr += strings.blink;
    if (style.underline) sgr += strings.underline;
    if (style.reverse) sgr += strings.reverse;
    if (depth != ColourDepth::None) {
        const PairColours colours = pair_colours(attribute, depth);
        sgr += with_parameters(strings.setaf, colours.foreground);
        sgr += with_parameters(strings.setab, colours.background);
    }
    return TerminalModel::pen_of(sgr);
}

// Screens built of the pieces that the tool's screens are made of.
class ScreenMaker {
  public:
    explicit ScreenMaker(uint32_t seed) : random_(seed) {}

    void fill_row(Cells& cells, int row) {
        static constexpr uint8_t kCharacters[] = {' ', ' ', '0', 'P', 'E', 'B', 0xB3, 0xC4, 'x'};
        static constexpr uint8_t kAttributes[] = {0x07, 0x0F, 0x1B, 0x17, 0x30, 0x3F,
                                                  0xCF, 0x8F, 0x70, 0x97, 0x00, 0x1F};
        const int kind = pick(4);
        int column = 0;
        while (column < kScreenColumns) {
            const int run = kind == 0 ? kScreenColumns : 1 + pick(kind == 1 ? 30 : 4);
            const uint8_t character = kind == 0 ? ' ' : kCharacters[pick(std::size(kCharacters))];
            const uint8_t attribute = kAttributes[pick(std::size(kAttributes))];
            for (int i = 0; i < run && column < kScreenColumns; ++i, ++column) {
                const size_t at = static_cast<size_t>(row * kScreenColumns + column) * 2;
                cells[at] = kind == 3 ? kCharacters[pick(std::size(kCharacters))] : character;
                cells[at + 1] = attribute;
            }
        }
    }

    Cells screen() {
        Cells cells{};
        for (int row = 0; row < kScreenRows; ++row) fill_row(cells, row);
        return cells;
    }

    Cells changed(const Cells& before) {
        Cells after = before;
        switch (pick(4)) {
            case 0:  // scattered edits
                for (int i = 1 + pick(40); i > 0; --i) {
                    const size_t at = static_cast<size_t>(pick(kScreenCells)) * 2;
                    after[at] = static_cast<uint8_t>(pick(2) == 0 ? ' ' : 'a' + pick(26));
                    after[at + 1] = static_cast<uint8_t>(pick(256));
                }
                break;
            case 1:  // rows made again
                for (int i = 1 + pick(6); i > 0; --i) fill_row(after, pick(kScreenRows));
                break;
            case 2: {  // a region moved up or down, with new rows where it opens
                const int top = pick(kScreenRows - 2);
                const int bottom = top + 1 + pick(kScreenRows - 1 - top);
                const int moved = 1 + pick(bottom - top);
                const int direction = pick(2) == 0 ? 1 : -1;
                for (int row = top; row <= bottom; ++row) {
                    const int from = row + direction * moved;
                    if (from >= top && from <= bottom) {
                        std::copy_n(before.begin() + from * kScreenColumns * 2, kScreenColumns * 2,
                                    after.begin() + row * kScreenColumns * 2);
                    } else {
                        fill_row(after, row);
                    }
                }
                break;
            }
            default:
                after = screen();
        }
        return after;
    }

  private:
    int pick(size_t below) { return static_cast<int>(random_() % below); }
    std::mt19937 random_;
};

TEST(CellWriterReplay, RandomChangesLeaveEveryCellAsItMustLook) {
    const TerminalCase setups[] = {
        {"xterm-256color", ColourDepth::Palette256, 80, 25},
        {"xterm", ColourDepth::Eight, 80, 25},
        {"screen", ColourDepth::Eight, 80, 25},  // no bce, no rep, no ech
        {"vt100", ColourDepth::None, 80, 25},
        {"xterm-256color", ColourDepth::Palette256, 100, 30},
    };
    for (const TerminalCase& setup : setups) {
        SCOPED_TRACE(std::string(setup.term) + " " + std::to_string(setup.width) + "x" +
                     std::to_string(setup.height));
        int error = 0;
        ASSERT_EQ(setupterm(setup.term, 2, &error), OK);
        const TerminalStrings strings = TerminalStrings::from_terminfo();
        CellWriter writer(strings, setup.depth, Emphases{}, true);
        writer.set_size(setup.width, setup.height);
        TerminalModel terminal(setup.width, setup.height, strings.erases_in_colour);
        std::array<ModelCell, 256> looks;
        for (int attribute = 0; attribute < 256; ++attribute) {
            looks[attribute] = wanted_look(strings, setup.depth, static_cast<uint8_t>(attribute));
        }
        ScreenMaker maker(20261226);
        Cells cells = maker.screen();
        for (int step = 0; step < 300; ++step) {
            std::string out;
            writer.update(cells, std::nullopt, out);
            terminal.feed(out);
            ASSERT_EQ(terminal.error(), "") << "step " << step;
            for (int row = 0; row < setup.height; ++row) {
                for (int column = 0; column < setup.width; ++column) {
                    const ModelCell& shown = terminal.cell(row, column);
                    ModelCell wanted;  // the room beyond the screen: blank, default colours
                    if (row < kScreenRows && column < kScreenColumns) {
                        const size_t at = static_cast<size_t>(row * kScreenColumns + column) * 2;
                        wanted = looks[cells[at + 1]];
                        wanted.glyph = terminal_glyph(cells[at], true);
                    }
                    ASSERT_TRUE(test::looks_the_same(shown, wanted))
                        << "step " << step << ", row " << row << ", column " << column << ": shows "
                        << static_cast<uint32_t>(shown.glyph) << " " << shown.foreground << "/"
                        << shown.background << (shown.underline ? " underlined" : "")
                        << (shown.reverse ? " reversed" : "") << ", wanted "
                        << static_cast<uint32_t>(wanted.glyph) << " " << wanted.foreground << "/"
                        << wanted.background << "; sent " << testing::PrintToString(out);
                }
            }
            cells = maker.changed(cells);
        }
        del_curterm(cur_term);
    }
}

}  // namespace
}  // namespace zv::host

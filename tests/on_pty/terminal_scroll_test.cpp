// The built tool on a pseudo-terminal: a map moved by one line must reach the terminal as
// a scroll and the one line that came into view, not as a page drawn again. Only what is
// written to the terminal is checked, so any way of scrolling that the terminal offers
// will do.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

struct TerminalCase {
    const char* name;
    const char* term;
    int columns;
    int rows;
};

void PrintTo(const TerminalCase& terminal, std::ostream* out) {
    *out << terminal.term << ' ' << terminal.columns << 'x' << terminal.rows;
}

// `out` with each rep (a character, then CSI n b) written out as the n + 1 characters it
// shows, so that text sent as a run can be found.
std::string with_repeats_spelled_out(const std::string& out) {
    std::string text;
    size_t at = 0;
    while (at < out.size()) {
        if (out.compare(at, 2, "\033[") == 0) {
            size_t end = at + 2;
            while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
            if (end < out.size() && out[end] == 'b' && end > at + 2 && !text.empty()) {
                text.append(std::stoul(out.substr(at + 2, end - at - 2)), text.back());
                at = end + 1;
                continue;
            }
        }
        text += out[at++];
    }
    return text;
}

class MapScrollOnTerminal : public testing::TestWithParam<TerminalCase> {};

TEST_P(MapScrollOnTerminal, OneLineMovesAreAScrollAndTheNewLineOnly) {
    const TerminalCase& terminal = GetParam();
    PtyProgram program(ZV_BINARY, {"--demo"}, terminal.columns, terminal.rows, terminal.term);
    std::string first_page;
    ASSERT_EQ(open_demo_map(program, first_page), "");
    ASSERT_NE(first_page.find("00001472: "), std::string::npos) << "the page ends at line 23";

    const struct {
        const char* key;
        const char* new_line;
    } moves[] = {
        {"\033[B", "00001536: "},  // Down: line 24 comes in at the bottom
        {"\033[B", "00001600: "},
        {"\033[A", "00000064: "},  // Up: line 1 comes back at the top
    };
    for (const auto& move : moves) {
        program.send(move.key);
        // A longer quiet than the benchmark's: a loaded machine must not split a key's output.
        const std::string out = program.settle(100ms);
        SCOPED_TRACE(testing::PrintToString(out));
        EXPECT_GT(scroll_operations(out, terminal.rows), 0);
        EXPECT_NE(with_repeats_spelled_out(out).find(move.new_line), std::string::npos);
        // Any of the 23 lines that only moved would bring its reference number along.
        EXPECT_LT(out.size(), first_page.size() / 3);
    }
    EXPECT_EQ(leave_and_exit(program), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, MapScrollOnTerminal,
    testing::Values(TerminalCase{"Xterm256Colours80x25", "xterm-256color", 80, 25},
                    TerminalCase{"Xterm256ColoursLargerWindow", "xterm-256color", 120, 40},
                    TerminalCase{"Screen80x25", "screen", 80, 25}),
    [](const testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

// Keys that are already waiting are acted on before anything is drawn: twenty Downs sent
// at once reach the terminal as one change, not as twenty scrolls.
TEST(MapScrollOnTerminal, ABurstOfKeysIsDrawnOnce) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    std::string first_page;
    ASSERT_EQ(open_demo_map(program, first_page), "");
    std::string burst;
    for (int i = 0; i < 20; ++i) burst += "\033[B";
    program.send(burst);
    const std::string out = program.settle(100ms);
    SCOPED_TRACE(testing::PrintToString(out));
    // Line 43 (00002752) comes in at the bottom after the twentieth Down; of its number
    // only the digits that differ from line 23's (00001472) need be sent.
    EXPECT_NE(out.find("275"), std::string::npos);
    // One change, or two should the tool have woken before the burst was all there.
    EXPECT_LE(scroll_operations(out), 2);
    EXPECT_EQ(leave_and_exit(program), 0);
}

TEST(RepeatsSpelledOut, RunsBecomeTheirCharacters) {
    EXPECT_EQ(with_repeats_spelled_out("0\033[5b64: \033[38;5;16m0\033[2b"),
              "00000064: \033[38;5;16m000");
    EXPECT_EQ(with_repeats_spelled_out("\033[24;1HA\033[K"), "\033[24;1HA\033[K");
}

TEST(ScrollOperations, CountsScrollsAndNothingElse) {
    const struct {
        const char* name;
        std::string out;
        int expected;
    } cases[] = {
        {"plain text and cursor moves", "\033[24;1H00001536: \033[K\033[25;3H", 0},
        {"private modes with final bytes of scrolls", "\033[?1049h\033[?25l\033[?7l", 0},
        {"colours", "\033[96m\033[44m\033(B\033[m", 0},
        {"region of the whole screen", "\033[1;25r\033[r", 0},
        {"region of fewer lines, then restored", "\033[1;24r\033[24;1H\n\033[1;25r", 1},
        {"scroll up and down", "\033[S\033[2T", 2},
        {"index and reverse index", "\033D\033M", 2},
        {"insert and delete lines", "\033[L\033[3M", 2},
        {"sequence cut off at the end", "\033[1;2", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scroll_operations(c.out), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace zv::test

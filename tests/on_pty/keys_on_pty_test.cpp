// The built tool on a pseudo-terminal, sent what terminals send besides keys: mouse
// reports, replies to queries, long sequences and Alt, none of which may reach the program
// as typed characters; and the keypad in application mode, which must act as the PC's.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

// `out` without its SGR sequences (ESC [ ... m).
std::string without_sgr(const std::string& out) {
    std::string text;
    for (size_t at = 0; at < out.size();) {
        if (out.compare(at, 2, "\033[") == 0) {
            const size_t end = out.find_first_not_of("0123456789;:", at + 2);
            if (end != std::string::npos && out[end] == 'm') {
                at = end + 1;
                continue;
            }
        }
        text += out[at++];
    }
    return text;
}

// How long a key that the program ignores is given to show that it draws nothing.
constexpr auto kNothingDrawn = 200ms;

// The keypad in application mode, as xterm sends it.
constexpr const char* kKp0 = "\033Op";
constexpr const char* kKp1 = "\033Oq";
constexpr const char* kKp2 = "\033Or";
constexpr const char* kKp3 = "\033Os";
constexpr const char* kKp4 = "\033Ot";
constexpr const char* kKp5 = "\033Ou";
constexpr const char* kKp6 = "\033Ov";
constexpr const char* kKp7 = "\033Ow";
constexpr const char* kKp8 = "\033Ox";
constexpr const char* kKp9 = "\033Oy";
constexpr const char* kKpStar = "\033Oj";
constexpr const char* kKpPlus = "\033Ok";
constexpr const char* kKpMinus = "\033Om";
constexpr const char* kKpPoint = "\033On";
constexpr const char* kKpSlash = "\033Oo";
constexpr const char* kKpEnter = "\033OM";

// Sends `bytes` and gives all that the tool drew in answer.
std::string answer(PtyProgram& program, const std::string& bytes) {
    program.send(bytes);
    return program.settle(100ms, kNothingDrawn);
}

bool start_at_menu(PtyProgram& program) {
    bool found = false;
    program.read_until("Default File >", found);
    program.settle(30ms, 30ms);
    return found;
}

// From the start to the drive prompt of F 1, where a leaked byte would show as typed.
bool start_at_drive_prompt(PtyProgram& program) {
    if (!start_at_menu(program)) return false;
    bool found = false;
    program.send("F");
    program.read_until("HighLight a specified", found);
    program.send("1");
    program.read_until("Type disk drive letter", found);
    program.settle(30ms, 30ms);
    return found;
}

TEST(KeysOnPty, NothingButKeysReachesTheMainMenu) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    ASSERT_TRUE(start_at_menu(program));
    std::string long_csi = "\033[";
    for (int i = 0; i < 20; ++i) long_csi += "1;";
    long_csi += "X";  // the final byte of a sequence 42 bytes long
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"X10 mouse report, a click at column 56", "\033[M X!"},
        {"SGR mouse press and release", "\033[<0;10;5M\033[<0;10;5m"},
        {"urxvt mouse report", "\033[32;56;5M"},
        {"OSC title ended by BEL", "\033]0;x\a"},
        {"colour query reply ended by ESC \\", "\033]11;rgb:0000/0000/0000\033\\"},
        {"DCS and APC", "\033P1$r0m\033\\\033_x\033\\"},
        {"CSI longer than 32 bytes", long_csi},
        {"Alt+x and Alt+T", "\033x\033T"},
        {"a CSI with a control byte inside, ending in x", "\033[1\001x"},
        {"SOS and PM, each holding an x", "\033Xx\033\\\033^x\033\\"},
        {"the keypad, which types no command letter", std::string(kKp0) + kKp1 + kKp5 + kKp9 +
                                                          kKpStar + kKpPlus + kKpMinus + kKpPoint +
                                                          kKpSlash + kKpEnter},
    };
    for (const auto& c : cases) {
        // The menu ignores keys that are no command without drawing; a leaked X would end
        // the tool, any other command letter would draw its screen.
        EXPECT_EQ(answer(program, c.bytes), "") << c.name;
    }
    bool found = false;
    program.send("F");
    program.read_until("HighLight a specified", found);
    EXPECT_TRUE(found) << "the tool no longer answers at its menu";
    program.send("\033");
    program.read_until("Default File >", found);
    EXPECT_EQ(program.end("X"), 0);
}

// In the viewer only the scan code counts, so the keypad's digits move the view as the
// cursor keys that share their scan codes do, and draw the very same bytes.
TEST(KeysOnPty, KeypadInTheViewerMovesAsTheCursorKeys) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    std::string first_page;
    ASSERT_EQ(open_demo_map(program, first_page), "");

    for (const char* ignored :
         {kKp4, kKp5, kKp6, kKp0, kKpPoint, kKpStar, kKpSlash, kKpPlus, kKpMinus, "2", "8"}) {
        EXPECT_EQ(answer(program, ignored), "") << testing::PrintToString(ignored);
    }

    const struct {
        const char* name;
        const char* keypad;
        const char* cursor_key;
        const char* setup;  // from the first page to where the key is pressed
    } moves[] = {
        {"KP2 is Down", kKp2, "\033[B", ""},         {"KP3 is PgDn", kKp3, "\033[6~", ""},
        {"KP1 is End", kKp1, "\033[F", ""},          {"KP8 is Up", kKp8, "\033[A", "\033[B"},
        {"KP9 is PgUp", kKp9, "\033[5~", "\033[6~"}, {"KP7 is Home", kKp7, "\033[H", "\033[6~"},
    };
    const std::string home = "\033[H";  // back to the first page after each
    for (const auto& move : moves) {
        answer(program, move.setup);
        const std::string by_keypad = answer(program, move.keypad);
        answer(program, home);
        answer(program, move.setup);
        const std::string by_cursor_key = answer(program, move.cursor_key);
        answer(program, home);
        EXPECT_NE(by_keypad, "") << move.name;
        // The style in effect before each key depends on what was drawn before it, and so
        // may the SGR that the writer picks; everything else is the same change.
        EXPECT_EQ(without_sgr(by_keypad), without_sgr(by_cursor_key)) << move.name;
    }
    EXPECT_NE(answer(program, kKp2).find("00001536: "), std::string::npos)
        << "KP2 brings line 24 in at the bottom";
    EXPECT_EQ(leave_and_exit(program), 0);
}

// The F submenu looks at the character alone: KP1 and KP2 choose options 1 and 2, and any
// other keypad key draws the submenu again.
TEST(KeysOnPty, KeypadDigitsChooseInTheFSubmenu) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    ASSERT_TRUE(start_at_menu(program));
    // The submenu drawn again looks as it did, so KP5 shows only in that the submenu
    // still takes the next key.
    const struct {
        const char* name;
        std::string keys;
        const char* shown;
    } cases[] = {
        {"KP1 is option 1, the drive prompt", kKp1, "Type disk drive letter"},
        {"KP2 is option 2, the file prompt", kKp2, "Type [path]filename >"},
        {"KP5 stays in the submenu", std::string(kKp5) + kKp1, "Type disk drive letter"},
    };
    for (const auto& c : cases) {
        bool found = false;
        program.send("F");
        program.read_until("HighLight a specified", found);
        ASSERT_TRUE(found) << c.name;
        program.settle(30ms, 30ms);
        program.send(c.keys);
        program.read_until(c.shown, found);
        EXPECT_TRUE(found) << c.name;
        program.settle(30ms, 30ms);
        program.send("\033");
        program.read_until("Default File >", found);
        program.settle(30ms, 30ms);
    }
    EXPECT_EQ(program.end("X"), 0);
}

// At a prompt the keypad's digits, point, plus and minus are special keys, which a line
// ignores; * and / are characters that it takes; keypad Enter ends the line.
// At a prompt a leaked byte would show as typed. Strings and sequences of every length,
// cut off or split across reads, must leave the line empty; a key after a string that
// was cut off by the gap is typed again.
TEST(KeysOnPty, NothingButKeysReachesAPrompt) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    ASSERT_TRUE(start_at_drive_prompt(program));
    bool found = false;

    const std::string long_osc = "\033]0;" + std::string(5000, 'x') + "\a";
    std::string long_csi = "\033[";
    for (int i = 0; i < 200; ++i) long_csi += "1;";
    long_csi += "q";
    const struct {
        const char* name;
        std::vector<std::string> pieces;  // sent one by one, 30 ms apart
    } cases[] = {
        {"colour query reply", {"\033]11;rgb:0000/0000/0000\033\\"}},
        {"OSC longer than 4,096 bytes", {long_osc}},
        {"DCS ended by ESC \\", {"\033P1$r0m\033\\"}},
        {"APC ended by BEL", {"\033_payload\a"}},
        {"CSI of 400 bytes", {long_csi}},
        {"SS3 with parameters", {"\033O5P"}},
        {"SGR mouse report split across reads", {"\033[<0;1", "0;5", "M"}},
        {"X10 mouse report split across reads", {"\033[", "M", " X!"}},
        {"X10 mouse report in UTF-8 (mode 1005)", {"\033[M \xc3\xa9\xc3\xa9"}},
        {"OSC split across reads", {"\033]0;ti", "tle\a"}},
        {"unterminated OSC, then quiet", {"\033]0;no end in sight"}},
    };
    for (const auto& c : cases) {
        for (const std::string& piece : c.pieces) {
            program.send(piece);
            std::this_thread::sleep_for(30ms);
        }
        EXPECT_EQ(program.settle(100ms, kNothingDrawn), "") << c.name;
    }
    // The unterminated string ended with the gap; what comes after it is a key again.
    EXPECT_NE(answer(program, "d").find('d'), std::string::npos);
    program.send("\r");
    program.read_until(" lines   PgUp/Dn", found);
    EXPECT_TRUE(found) << "the prompt did not take d as the whole answer";
    program.settle(30ms, 200ms);
    program.send("\033");
    program.read_until("Default File >", found);
    EXPECT_TRUE(found) << "Esc did not leave the map";
    program.settle(30ms, 30ms);
    EXPECT_EQ(program.end("X"), 0);
}

TEST(KeysOnPty, KeypadAtAPromptTypesOnlyItsOperatorsAndEnds) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    ASSERT_TRUE(start_at_drive_prompt(program));
    bool found = false;

    for (const char* ignored : {kKp0, kKp1, kKp2, kKp3, kKp4, kKp5, kKp6, kKp7, kKp8, kKp9,
                                kKpPoint, kKpPlus, kKpMinus}) {
        EXPECT_EQ(answer(program, ignored), "") << testing::PrintToString(ignored);
    }
    EXPECT_NE(answer(program, kKpStar).find('*'), std::string::npos);
    EXPECT_NE(answer(program, kKpSlash).find('/'), std::string::npos);
    // Erased again, the line holds only the letter: had a digit been taken, the answer
    // would begin with it and be refused.
    answer(program, "\x7f\x7f");
    program.send("d");
    program.send(kKpEnter);
    program.read_until(" lines   PgUp/Dn", found);
    EXPECT_TRUE(found) << "keypad Enter did not end the drive prompt";
    EXPECT_EQ(leave_and_exit(program), 0);
}

// Ctrl+L belongs to the terminal: the whole screen comes again, and a prompt, which would
// take 0Ch as a character, never sees it.
TEST(KeysOnPty, CtrlLDrawsTheScreenAgainAndIsNoKey) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    ASSERT_TRUE(start_at_drive_prompt(program));
    bool found = false;

    const std::string again = answer(program, "\x0c");
    EXPECT_NE(again.find("Type disk drive letter"), std::string::npos) << "not drawn again";
    EXPECT_NE(again.find("Caution"), std::string::npos) << "not drawn again";
    EXPECT_EQ(again.find("\u2640"), std::string::npos) << "0Ch echoed as its glyph";
    // Had the line taken 0Ch, the answer would begin with it and be refused.
    program.send("d\r");
    program.read_until(" lines   PgUp/Dn", found);
    EXPECT_TRUE(found) << "the drive prompt took Ctrl+L as a character";
    EXPECT_EQ(leave_and_exit(program), 0);
}

}  // namespace
}  // namespace zv::test

// The built tool on a pseudo-terminal, sent the signals that come from outside: those of a
// crash, after which the terminal must be as it was before the tool ended with the same
// signal, and those that stop it and let it go on, after which its screen must be whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <string>
#include <thread>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

// What a new pty starts in and the tool's raw mode takes away.
bool cooked(const termios& modes) {
    return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ICANON) != 0 &&
           (modes.c_lflag & ISIG) != 0 && (modes.c_oflag & OPOST) != 0;
}

bool raw(const termios& modes) {
    return (modes.c_lflag & (ECHO | ICANON | ISIG)) == 0;
}

// The characters that `out` shows, without the sequences and the blanks between them.
std::string shown_text(const std::string& out) {
    std::string text;
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == 0x1B && i + 1 < out.size() && out[i + 1] == '[') {
            i += 2;
            while (i < out.size() && (out[i] < 0x40 || out[i] > 0x7E)) ++i;
        } else if (c == 0x1B) {
            ++i;  // ESC and one more byte: ESC ( B, ESC >, ESC =
            if (i < out.size() && (out[i] == '(' || out[i] == ')')) ++i;
        } else if (c > 0x20) {
            text += out[i];
        }
    }
    return text;
}

bool start_at_menu(PtyProgram& program, std::string* drawn = nullptr) {
    bool found = false;
    std::string out = program.read_until("Default File >", found);
    out += program.settle(30ms, 30ms);
    if (drawn != nullptr) *drawn = out;
    return found;
}

TEST(SignalsOnPty, ACrashLeavesTheTerminalAsItWasAndEndsWithItsSignal) {
    for (const int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
        SCOPED_TRACE(strsignal(number));
        PtyProgram program("/usr/bin/env",
                           through_env({crash_signals_to_the_program()}, ZV_BINARY, {"--demo"}));
        ASSERT_TRUE(start_at_menu(program));
        termios modes{};
        ASSERT_TRUE(program.modes(modes));
        ASSERT_TRUE(raw(modes));
        kill(program.pid(), number);
        std::string written;
        const int status = program.reap(3s, &written);
        ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
        EXPECT_EQ(WTERMSIG(status), number);
        ASSERT_TRUE(program.modes(modes));
        EXPECT_TRUE(cooked(modes)) << "modes not restored";
        // xterm's way back to the normal screen, and the cursor shown.
        EXPECT_NE(written.find("\033[?1049l"), std::string::npos)
            << testing::PrintToString(written);
        EXPECT_NE(written.find("\033[?25h"), std::string::npos) << testing::PrintToString(written);
    }
}

// Stopped from outside, the tool may come back to a terminal that a shell has used: its
// modes set for the shell and its prompt on the screen. It sets its modes again and draws
// the whole screen, with no key pressed. A pty's first process leads a group of its own
// that no shell watches, so SIGTSTP's default action would not stop it; SIGSTOP does.
TEST(SignalsOnPty, AfterAStopFromOutsideTheScreenComesBackWhole) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    std::string first_drawn;
    ASSERT_TRUE(start_at_menu(program, &first_drawn));
    termios tool_modes{};
    ASSERT_TRUE(program.modes(tool_modes));
    for (const int stop : {SIGSTOP, SIGTSTP}) {
        SCOPED_TRACE(strsignal(stop));
        kill(program.pid(), stop);
        program.settle(30ms, 200ms);
        termios shell_modes = tool_modes;
        shell_modes.c_lflag |= ECHO | ICANON | ISIG;
        program.set_modes(shell_modes);
        kill(program.pid(), SIGCONT);
        bool found = false;
        std::string drawn = program.read_until("Default File >", found);
        EXPECT_TRUE(found) << "the menu was not drawn again";
        drawn += program.settle(30ms, 30ms);
        EXPECT_EQ(shown_text(drawn), shown_text(first_drawn)) << "not drawn whole";
        termios modes{};
        ASSERT_TRUE(program.modes(modes));
        EXPECT_TRUE(raw(modes)) << "the tool's modes were not set again";
    }
    program.send("F");
    bool found = false;
    program.read_until("HighLight a specified", found);
    EXPECT_TRUE(found) << "keys no longer reach the tool";
    program.settle(30ms, 30ms);
    program.send("\033");
    program.read_until("Default File >", found);
    program.settle(30ms, 30ms);
    EXPECT_EQ(program.end("X"), 0);
}

}  // namespace
}  // namespace zv::test

// The built tool on a pseudo-terminal whose size is out of the ordinary: so large that no
// screen library can hold it, at start and on a resize, in the menu and in the viewer; or
// a row short, as an xterm starts, where the test plays the terminal that is asked to grow.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

struct Size {
    int columns;
    int rows;
};

std::string notice_of(Size size) {
    return std::to_string(size.columns) + " x " + std::to_string(size.rows) + ": too large";
}

TEST(WindowSizeOnPty, TooLargeAtStartIsRefusedForItsSize) {
    for (const Size size : {Size{40000, 25}, Size{80, 32768}, Size{65535, 65535}}) {
        SCOPED_TRACE(notice_of(size));
        PtyProgram program(ZV_BINARY, {"--demo"}, size.columns, size.rows);
        std::string written;
        const int status = program.reap(5s, &written);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status << ", wrote " << written;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(written.find(notice_of(size)), std::string::npos) << written;
        EXPECT_EQ(written.find("type"), std::string::npos) << "blames the TERM: " << written;
    }
}

TEST(WindowSizeOnPty, TheLargestSizeThatFitsStarts) {
    PtyProgram program(ZV_BINARY, {"--demo"}, 32767, 25);
    bool found = false;
    program.read_until("Default File >", found);
    ASSERT_TRUE(found);
    program.settle(30ms, 30ms);
    EXPECT_EQ(program.end("X"), 0);
}

// Too large on a resize, the notice stands until the screen fits again, keys typed
// meanwhile are dropped, and then the screen that was there comes back whole.
TEST(WindowSizeOnPty, TooLargeOnAResizeInTheMenuShowsANoticeUntilItFits) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    bool found = false;
    program.read_until("Default File >", found);
    ASSERT_TRUE(found);
    program.settle(30ms, 30ms);
    for (const Size size : {Size{40000, 25}, Size{80, 40000}, Size{65535, 65535}}) {
        SCOPED_TRACE(notice_of(size));
        program.resize(size.columns, size.rows);
        program.read_until(notice_of(size), found);
        EXPECT_TRUE(found) << "no notice";
        program.settle(30ms, 30ms);
        program.send("X");  // would end the tool were it taken
        program.settle(30ms, 200ms);
        program.resize(80, 25);
        program.read_until("Default File >", found);
        EXPECT_TRUE(found) << "the menu did not come back";
        program.settle(30ms, 30ms);
    }
    EXPECT_EQ(program.end("X"), 0);
}

TEST(WindowSizeOnPty, TooLargeOnAResizeInTheViewerShowsANoticeUntilItFits) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    std::string first_page;
    ASSERT_EQ(open_demo_map(program, first_page), "");
    bool found = false;
    program.send("\033[B");  // Down: the viewer that comes back must be on this line
    program.read_until("00001536: ", found);
    ASSERT_TRUE(found);
    program.settle(30ms, 30ms);
    program.resize(40000, 40000);
    program.read_until(notice_of({40000, 40000}), found);
    EXPECT_TRUE(found) << "no notice";
    program.settle(30ms, 30ms);
    program.resize(80, 25);
    const std::string back = program.read_until(" lines   PgUp/Dn", found);
    EXPECT_TRUE(found) << "the viewer did not come back";
    EXPECT_NE(back.find("00001536: "), std::string::npos) << "not the page it was on";
    EXPECT_EQ(back.find("00000000: "), std::string::npos) << "not the page it was on";
    EXPECT_EQ(leave_and_exit(program), 0);
}

constexpr const char* kSizeQuery = "\033[18t";

// An xterm of 80 x 24 answers the size query, is asked to grow to 80 x 25, grows, and on
// the way out is asked for its own size again.
TEST(WindowSizeOnPty, AnXtermThatAnswersItsSizeIsAskedToGrowAndGivenItBack) {
    PtyProgram program(ZV_BINARY, {"--demo"}, 80, 24, "xterm-256color");
    bool found = false;
    program.read_until(kSizeQuery, found);
    ASSERT_TRUE(found) << "no size query";
    program.send("\033[8;24;80t");
    program.read_until("\033[8;25;80t", found);
    ASSERT_TRUE(found) << "not asked to grow";
    program.resize(80, 25);
    program.read_until("Default File >", found);
    ASSERT_TRUE(found) << "no menu once grown";
    program.settle(30ms, 30ms);
    program.send("X");
    std::string written;
    const int status = program.reap(3s, &written);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(written.find("\033[8;24;80t"), std::string::npos) << "size not given back";
}

TEST(WindowSizeOnPty, AGrownWindowIsGivenBackItsSizeAfterACrashToo) {
    PtyProgram program("/usr/bin/env",
                       through_env({crash_signals_to_the_program()}, ZV_BINARY, {"--demo"}), 100,
                       20, "xterm");
    bool found = false;
    program.read_until(kSizeQuery, found);
    ASSERT_TRUE(found) << "no size query";
    program.send("\033[8;20;100t");
    program.read_until("\033[8;25;100t", found);
    ASSERT_TRUE(found) << "not asked to grow, keeping its width";
    program.settle(30ms, 100ms);
    kill(program.pid(), SIGSEGV);
    std::string written;
    const int status = program.reap(3s, &written);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_NE(written.find("\033[8;20;100t"), std::string::npos) << "size not given back";
}

// Where nothing answers, or the terminal is a pane or a region of a window that tmux or
// screen share out, the tool asks nothing and says what the user can do.
TEST(WindowSizeOnPty, ElsewhereTheNoticeSaysWhatToEnlarge) {
    const struct {
        const char* name;
        std::vector<std::string> environment;
        const char* term;
        bool queried;
        const char* notice;
    } cases[] = {
        {"an xterm that does not answer",
         {},
         "xterm-256color",
         true,
         "80 x 24: enlarge the window to 80 x 25"},
        {"not an xterm", {}, "vt100", false, "80 x 24: enlarge the window to 80 x 25"},
        {"inside tmux",
         {"TMUX=/tmp/tmux-1/default,1,0"},
         "xterm-256color",
         false,
         "80 x 24: enlarge the pane to 80 x 25 or turn tmux's status line off"},
        {"inside screen",
         {"STY=1.pts-1.host"},
         "xterm-256color",
         false,
         "80 x 24: enlarge the region to 80 x 25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyProgram program("/usr/bin/env", through_env(c.environment, ZV_BINARY, {"--demo"}), 80,
                           24, c.term);
        bool found = false;
        const std::string shown = program.read_until(c.notice, found);
        EXPECT_TRUE(found) << testing::PrintToString(shown);
        EXPECT_EQ(shown.find(kSizeQuery) != std::string::npos, c.queried);
        EXPECT_EQ(shown.find("\033[8;"), std::string::npos) << "asked to grow";
        std::string written;
        program.send("\003");  // Ctrl+C ends the tool behind the notice too
        const int status = program.reap(3s, &written);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
        EXPECT_EQ(written.find("\033[8;"), std::string::npos) << "a size was given";
    }
}

}  // namespace
}  // namespace zv::test

// The built tool on a pseudo-terminal whose size is out of the ordinary: so large that no
// screen library can hold it, at start and on a resize, in the menu and in the viewer.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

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
    program.read_until("Default File > ", found);
    ASSERT_TRUE(found);
    program.settle(30ms, 30ms);
    EXPECT_EQ(program.end("X"), 0);
}

// Too large on a resize, the notice stands until the screen fits again, keys typed
// meanwhile are dropped, and then the screen that was there comes back whole.
TEST(WindowSizeOnPty, TooLargeOnAResizeInTheMenuShowsANoticeUntilItFits) {
    PtyProgram program(ZV_BINARY, {"--demo"});
    bool found = false;
    program.read_until("Default File > ", found);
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
        program.read_until("Default File > ", found);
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

}  // namespace
}  // namespace zv::test

// What the built tool refuses on a real terminal, before it draws or writes anything: a
// terminal whose type it is not told, and a picture's bytes sent to the terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

TEST(RefusalsOnPty, WithoutTermTheMessageSaysThatTermIsNotSet) {
    PtyProgram program(ZV_BINARY, {"--demo"}, 80, 25, "");
    ASSERT_TRUE(program.started());
    bool found = false;
    const std::string out = program.read_until("\n", found);
    EXPECT_EQ(out, "zanthorvexillian: cannot drive the terminal: TERM is not set\r\n");
    EXPECT_EQ(program.end(""), 1);
}

TEST(RefusalsOnPty, APictureIsNotWrittenToATerminalButTheMapFileIs) {
    PtyProgram picture(ZV_BINARY, {"--picture", "-", "--demo"});
    ASSERT_TRUE(picture.started());
    bool found = false;
    const std::string out = picture.read_until("more information.", found);
    EXPECT_TRUE(found) << out;
    EXPECT_EQ(out.substr(0, out.find('\r')),
              "zanthorvexillian: standard output: is a terminal: redirect it to a file or a "
              "pipe");
    EXPECT_EQ(picture.end(""), 2);

    PtyProgram map(ZV_BINARY, {"--print", "--demo", "--output", "-"});
    const std::string lines = map.read_until("00008640: ", found);
    EXPECT_TRUE(found) << "the last line of the demo's map";
    EXPECT_EQ(map.end(""), 0);
}

}  // namespace
}  // namespace zv::test

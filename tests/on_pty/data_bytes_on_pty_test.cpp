// The built tool on a pseudo-terminal, started with a command tail that holds ■: the host
// hands it in as the byte that clears the screen inside the program's own texts, and the
// menu must show it as a character instead.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

TEST(DataBytesOnTerminal, ACommandTailWithABlackSquareLeavesTheMenuStanding) {
    PtyProgram program(ZV_BINARY, {"a\u25A0b"});
    ASSERT_TRUE(program.started());
    bool found = false;
    std::string out = program.read_until("\"A\u25A0B\"", found);
    out += program.settle(30ms, 30ms);
    SCOPED_TRACE(testing::PrintToString(out));
    ASSERT_TRUE(found) << "the default file never showed with its glyph";
    EXPECT_NE(out.find("ZANTHORVEXILLIAN V1.40"), std::string::npos) << "the title box is gone";
    const size_t label = out.find("Default File >");
    ASSERT_NE(label, std::string::npos);
    EXPECT_LT(label, out.find("\"A\u25A0B\"")) << "the name is not on the Default File line";
    EXPECT_EQ(program.end("X"), 0);
}

}  // namespace
}  // namespace zv::test

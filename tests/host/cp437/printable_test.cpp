// What reaches a terminal or a report from a volume or a command line: every control
// character and every byte that is not UTF-8 as \xNN, everything else as it stands.
#include "host/cp437/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::host {
namespace {

TEST(Printable, ShowsControlsAndBytesThatAreNotUtf8ByTheirValue) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"plain_ascii", "DOCS/NOTES.TXT", "DOCS/NOTES.TXT"},
        {"c0_controls", "a\x01\x1B[2Jb\n", "a\\x01\\x1B[2Jb\\x0A"},
        {"delete", "x\x7Fy", "x\\x7Fy"},
        {"c1_control",
         "a\xC2\x9B"
         "b",
         "a\\x9Bb"},
        {"accented_letters_stay", "caf\xC3\xA9 \xE2\x96\x91", "caf\xC3\xA9 \xE2\x96\x91"},
        {"overlong_a", "S\xC1\x81X", "S\\xC1\\x81X"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"cut_short_at_the_end", "ab\xE2\x96", "ab\\xE2\\x96"},
        {"stray_continuation", "\x80z", "\\x80z"},
        {"past_10ffff", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printable(c.text), c.shown);
        // Shown text is shown as it stands: a second pass changes nothing.
        EXPECT_EQ(printable(printable(c.text)), c.shown);
    }
}

TEST(Printable, EscapesTheBackslashOnlyWhenAsked) {
    EXPECT_EQ(printable("A\\B"), "A\\B");
    EXPECT_EQ(printable("A\\B\x01", true), "A\\x5CB\\x01");
}

}  // namespace
}  // namespace zv::host

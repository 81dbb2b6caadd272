/*
 * Checks word wrapping on an 80-column fake screen by laying out built texts from the top left
 * corner and reading back rows and attributes. The letter runs are sized to bring the next word to
 * an exact column, so changing their length moves the edge under test. A word counts together with
 * the character that ends it, and it moves to the next row when the two do not fit.
 */
#include "console/flow_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/console/console_rig.h"
#include "texts/text_builder.h"

namespace zv::test {
namespace {

using namespace zv::texts;

class FlowTextTest : public ::testing::Test {
  protected:
    ConsoleRig rig;

    template <typename Text>
    void flow(const Text& text) {
        // Only the cursor is reset and old rows stay, so a second layout in one test needs its own
        // rig.
        rig.screen.set_cursor(0, 0);
        flow_text(rig.screen, text.data());
    }
    std::string row(int r) const {
        std::string t = rig.machine.text(r);
        // On a blank row the search returns npos, and adding 1 wraps it to 0, which gives an empty
        // string.
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
};

TEST_F(FlowTextTest, ARunLongerThanAWordIsWrittenInPiecesInOrder) {
    flow(screen_text("abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx ", "y "));
    EXPECT_EQ(row(0), "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwx y");
}

TEST_F(FlowTextTest, AWordEndingInColumn79AddsNoEmptyRow) {
    const auto text = screen_text("abcdefghijklmnopqrstuvwxyzabcdefghijklmn ",  // 41
                                  "abcdefghijklmnopqrstuvwxyzabcdefghijkl.",    // 39: to column 79
                                  "Next ", "more");
    // 41 + 39 characters fill columns 0 to 79 exactly; one more line break after the full stop
    // would leave row 1 empty.
    flow(text);
    EXPECT_EQ(row(0).size(), 80u);
    EXPECT_EQ(row(0).substr(79), ".");
    EXPECT_EQ(row(1), "Next more") << "letters left at the end are still written";
}

TEST_F(FlowTextTest, TheEndingCharacterCountsInTheWidth) {
    // 76 characters, then "abc " needs columns 76 to 79: fits; "defg " then moves whole.
    flow(screen_text("abcdefghijklmnopqrstuvwxyzabcdefghijklm ",
                     "abcdefghijklmnopqrstuvwxyzabcdefghi ", "abc ", "defg "));
    EXPECT_EQ(row(0).substr(76), "abc");
    EXPECT_EQ(row(1), "defg");

    ConsoleRig other;
    other.screen.set_cursor(0, 0);
    // 77 characters, then "abc " would need column 80.
    flow_text(other.screen, screen_text("abcdefghijklmnopqrstuvwxyzabcdefghijklm ",
                                        "abcdefghijklmnopqrstuvwxyzabcdefghij ", "abc ")
                                .data());
    // The letters alone would fit in columns 77 to 79, but the space after them would not, so the
    // whole word moves.
    EXPECT_EQ(other.machine.text(1).substr(0, 4), "abc ");
    EXPECT_EQ(other.machine.character_at(0, 77), ' ');
}

TEST_F(FlowTextTest, AttributesChangeAtOnceAndNewlinesRestartTheCount) {
    flow(screen_text(attr(0x1E), "a ", attr(0x1F), "(b). ", attr(0x0F), "c", NEWLINE, NEWLINE,
                     "d "));
    EXPECT_EQ(row(0), "a (b). c");
    // Column 1 is the space after "a": it is written before the attribute changes.
    EXPECT_EQ(rig.machine.attribute_at(0, 1), 0x1E);
    EXPECT_EQ(rig.machine.attribute_at(0, 2), 0x1F);
    EXPECT_EQ(rig.machine.attribute_at(0, 5), 0x1F);
    EXPECT_EQ(rig.machine.attribute_at(0, 7), 0x0F);
    EXPECT_EQ(row(1), "");
    EXPECT_EQ(row(2), "d");
}

TEST_F(FlowTextTest, PunctuationRunsAreWordsOfOneCharacter) {
    // "95/98, " may break anywhere inside: here at the "/".
    flow(screen_text("abcdefghijklmnopqrstuvwxyzabcdefghijklmn ",
                     "abcdefghijklmnopqrstuvwxyzabcdefghi ", "95/98, "));
    // The text before it ends at column 76, so "95/" takes 77 to 79; handled as one word, "95/98,"
    // would have moved down whole.
    EXPECT_EQ(row(0).substr(77), "95/");
    EXPECT_EQ(row(1), "98,");
}

}  // namespace
}  // namespace zv::test

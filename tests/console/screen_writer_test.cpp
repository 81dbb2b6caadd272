/*
 * Checks what the writer puts into video memory and where it leaves its two cursors: the logical
 * one, where the next cell goes, and the hardware one. Control bytes inside a text set the
 * attribute, move the cursor, clear the screen or keep the hardware cursor from being parked;
 * strings from data have no such codes. Cursor position and current attribute persist between
 * calls, so a test sets them where its result depends on them. The SetupVideo tests choose an
 * adapter first and then call setup_video, which settles the segment and the retrace wait before
 * anything is written.
 */
#include "console/screen_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/console/console_rig.h"
#include "texts/text_builder.h"

namespace zv::test {
namespace {

using namespace zv::texts;

class ScreenWriterTest : public ::testing::Test {
  protected:
    ConsoleRig rig;
    FakeMachine& machine = rig.machine;
    ScreenWriter& screen = rig.screen;

    // print_text gets only a pointer, without a length, and reads up to the terminating zero. A
    // temporary text passed here stays alive until the call returns.
    template <typename Text>
    void print(const Text& text) {
        screen.print_text(text.data());
    }
};

TEST_F(ScreenWriterTest, AttrTakesTheNextByteEvenWhenItIsZeroOrAttrAgain) {
    screen.set_cursor(3, 0);
    // The 00h is the attribute, so both characters that follow are still written: the space at
    // column 0, in 00h, and x at column 1.
    print(screen_text(attr(0x00), " ", "x"));
    EXPECT_EQ(machine.attribute_at(3, 0), 0x00);
    EXPECT_EQ(machine.character_at(3, 0), ' ');
    EXPECT_EQ(machine.character_at(3, 1), 'x') << "the 00h after ATTR must not end the text";

    print(screen_text(chr(0xFF), attr(0x1E), "A"));
    EXPECT_EQ(machine.character_at(3, 2), 'A');
    EXPECT_EQ(machine.attribute_at(3, 2), 0x1E);
    EXPECT_EQ(screen.current_attribute(), 0x1E) << "the attribute outlives the text";
}

TEST_F(ScreenWriterTest, CharactersGoStraightIntoVideoMemoryWithoutMovingTheHardwareCursor) {
    screen.set_cursor(5, 10);
    print(screen_text(attr(0x4F), "Hi", chr(0x0A), chr(0x07), chr(0x09)));
    EXPECT_EQ(machine.text(5).substr(10, 5), "Hi\x0A\x07\x09");
    EXPECT_EQ(machine.attribute_at(5, 14), 0x4F);
    EXPECT_EQ(machine.bells(), 0) << "07h inside a text is a glyph, not the bell";
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{5, 15}));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{kParkedCursorRow, 0}));
}

TEST_F(ScreenWriterTest, KeepCursorAnywhereLeavesTheHardwareCursorAtTheLogicalCursor) {
    screen.set_cursor(2, 0);
    print(screen_text(KEEPCURSOR, "abc"));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{2, 3}));
    // The kept state lasts for one text only.
    print(screen_text("d"));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{kParkedCursorRow, 0}));
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{2, 4}));
}

TEST_F(ScreenWriterTest, WritingColumn79WrapsToTheNextRowAndRow24Scrolls) {
    screen.set_cursor(10, 78);
    print(screen_text("XY", "Z", KEEPCURSOR));
    EXPECT_EQ(machine.character_at(10, 79), 'Y');
    EXPECT_EQ(machine.character_at(11, 0), 'Z');
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{11, 1}));

    screen.set_cursor(0, 0);
    print(screen_text("top"));
    screen.set_cursor(24, 79);
    // Filling the last cell scrolls at once, without waiting for another character: L moves to row
    // 23, row 24 comes in blank and the cursor stays on it at column 0.
    print(screen_text("L", KEEPCURSOR));
    EXPECT_EQ(machine.character_at(23, 79), 'L') << "the screen scrolled up one row";
    EXPECT_EQ(machine.text(24), std::string(80, ' '));
    EXPECT_EQ(machine.text(0).substr(0, 3), "   ") << "row 0 scrolled away";
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{24, 0}));
}

TEST_F(ScreenWriterTest, NewlineFollowsTheHardwareCursorsRow) {
    screen.set_cursor(7, 30);
    // Writing ab leaves the hardware cursor at (7,30), where set_cursor put it, so NEWLINE takes
    // row 7 and goes to (8,0).
    print(screen_text("ab", NEWLINE, "c", KEEPCURSOR));
    EXPECT_EQ(machine.character_at(8, 0), 'c');
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{8, 1}));
}

TEST_F(ScreenWriterTest, NewlineWithTheCursorParkedStartsFromTheLogicalCursorsRow) {
    screen.set_cursor(12, 5);
    print(screen_text("no keep"));  // parks the hardware cursor
    // The rest proves something only if the cursor really is parked here, hence ASSERT. NEWLINE
    // must then count from logical row 12 to reach 13, as the parked row is not where the text is.
    ASSERT_EQ(machine.hardware_cursor().row, kParkedCursorRow);
    print(screen_text(NEWLINE, "next", KEEPCURSOR));
    EXPECT_EQ(machine.text(13).substr(0, 4), "next");
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{13, 4}));
}

TEST_F(ScreenWriterTest, CursorCodesStopAtTheEdges) {
    struct Case {
        const char* name;
        CursorPosition from;
        uint8_t code;
        CursorPosition to;
    };
    // Of these moves only RIGHT crosses a row edge: (4,79) goes to (5,0), while (24,79) stays,
    // since going further would need a scroll.
    const Case cases[] = {
        {"LEFT moves left", {4, 9}, code::kLeft, {4, 8}},
        {"LEFT at column 0", {4, 0}, code::kLeft, {4, 0}},
        {"UP moves up", {4, 9}, code::kUp, {3, 9}},
        {"UP at row 0", {0, 9}, code::kUp, {0, 9}},
        {"DOWN moves down", {4, 9}, code::kDown, {5, 9}},
        {"DOWN at row 24", {24, 9}, code::kDown, {24, 9}},
        {"RIGHT moves right", {4, 9}, code::kRight, {4, 10}},
        {"RIGHT at column 79 goes to the next row", {4, 79}, code::kRight, {5, 0}},
        {"RIGHT at the last cell stays", {24, 79}, code::kRight, {24, 79}},
        {"HOME", {17, 33}, code::kHome, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig fresh;
        fresh.machine.screen().memory()[0] = 'm';  // a scroll would move it
        fresh.screen.set_cursor(c.from.row, c.from.column);
        // KEEPCURSOR stops the hardware cursor from being parked at the end of the text, so that
        // it can be compared with the logical one.
        const uint8_t text[] = {c.code, code::kKeepCursor, 0};
        fresh.screen.print_text(text);
        EXPECT_EQ(fresh.screen.logical_cursor(), c.to);
        EXPECT_EQ(fresh.machine.hardware_cursor(), c.to) << "moves go through SetCursor";
        EXPECT_EQ(fresh.machine.text(0), "m" + std::string(79, ' '));
        for (int row = 1; row < kScreenRows; ++row) {
            ASSERT_EQ(fresh.machine.text(row), std::string(80, ' ')) << "row " << row;
        }
    }
}

TEST_F(ScreenWriterTest, ClsBlanksInTheCurrentAttribute) {
    print(screen_text("junk"));
    print(screen_text(attr(0x10), CLS, KEEPCURSOR));
    for (int row = 0; row < kScreenRows; ++row) {
        ASSERT_EQ(machine.text(row), std::string(80, ' '));
        ASSERT_EQ(machine.attributes(row), std::vector<uint8_t>(80, 0x10));
    }
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{0, 0}));
}

TEST_F(ScreenWriterTest, PutCharActsLikeAOneByteText) {
    screen.set_cursor(6, 40);
    screen.put_char('q');
    EXPECT_EQ(machine.character_at(6, 40), 'q');
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{6, 41})) << "right behind it";

    screen.put_char(0x0D);
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{7, 0}));

    // The results fit a text made of the character, KEEPCURSOR and a zero. Here the 00h ends the
    // text before KEEPCURSOR is reached, so nothing is drawn and the hardware cursor is parked.
    screen.put_char(0x00);
    EXPECT_EQ(machine.text(7), std::string(80, ' '));
    EXPECT_EQ(machine.hardware_cursor().row, kParkedCursorRow);

    // FFh is ATTR and swallows the KEEPCURSOR (FCh) behind it as its attribute, so the cursor is
    // parked again and FCh stays current for later output.
    screen.put_char(0xFF);
    EXPECT_EQ(screen.current_attribute(), 0xFC) << "KEEPCURSOR was taken as the attribute";
    EXPECT_EQ(machine.text(7), std::string(80, ' '));
    EXPECT_EQ(machine.hardware_cursor().row, kParkedCursorRow);
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{7, 0}));
}

TEST_F(ScreenWriterTest, PrintQuotedUpperCasesBetweenQuotes) {
    screen.set_cursor(22, 15);
    screen.set_current_attribute(0x09);
    screen.print_quoted("a:fat16.sav");
    // The 13 characters, both quotation marks included, fill columns 15 to 27. The blank at 28
    // belongs to the empty screen, as the cursor standing there shows.
    EXPECT_EQ(machine.text(22).substr(15, 14), "\"A:FAT16.SAV\" ");
    EXPECT_EQ(machine.attribute_at(22, 27), 0x09);
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{22, 28}));
}

TEST_F(ScreenWriterTest, StringsFromDataShowEveryCodeByteAsItsGlyph) {
    const std::string codes = "\xEA\xEB\xEC\xED\xFC\xFD\xFE\xFF\x0D";
    screen.set_cursor(10, 60);
    screen.set_current_attribute(0x1E);
    // The plain string takes 9 cells from column 60 and the quoted one 11, which ends exactly at
    // column 79. A byte acted on as a code would shift the text, change its attribute or write on
    // another row.
    screen.print_string(codes.c_str());
    screen.print_quoted(codes.c_str());
    EXPECT_EQ(machine.text(10), std::string(60, ' ') + codes + '"' + codes + '"');
    const auto attributes = machine.attributes(10);
    EXPECT_EQ(std::vector<uint8_t>(attributes.begin() + 60, attributes.end()),
              std::vector<uint8_t>(20, 0x1E));
    EXPECT_EQ(screen.current_attribute(), 0x1E);
    EXPECT_EQ(machine.text(0), std::string(80, ' '));
    EXPECT_EQ(machine.text(11), std::string(80, ' '));
    // The closing quotation mark filled column 79, which still starts a new line.
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{11, 0}));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{11, 0}));
}

TEST_F(ScreenWriterTest, PrintPatternDrawsRunsAndLeavesTheHardwareCursor) {
    screen.set_cursor(0, 25);
    // Pairs of character and count: 1 + 1 + 3 + 1 = 6 cells from column 25, so the logical cursor
    // ends at 31 while the hardware cursor stays at the start.
    const auto edge = run_pattern(' ', 1, 0xDA, 1, 0xC4, 3, 0xBF, 1);
    screen.print_pattern(edge.data());
    EXPECT_EQ(machine.text(0).substr(25, 7), " \xDA\xC4\xC4\xC4\xBF ");
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{0, 25}));
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{0, 31}));
}

TEST_F(ScreenWriterTest, ClearToEndStopsBeforeTheLastCellAndNeverScrolls) {
    const std::span<uint8_t> memory = machine.screen().memory();
    for (size_t i = 0; i < memory.size(); i += 2) {
        memory[i] = '#';
        memory[i + 1] = 0x1E;
    }
    screen.set_current_attribute(0x4E);  // the blanks must not take it
    // From (24,70) the 9 cells up to column 78 are blanked. Column 79 is left out because writing
    // it would scroll the screen. The blanks are in 07h, which also becomes the current attribute,
    // and both cursors return to the start.
    screen.clear_to_end(24, 70);
    EXPECT_EQ(machine.text(24), std::string(70, '#') + std::string(9, ' ') + "#");
    EXPECT_EQ(machine.attribute_at(24, 70), 0x07);
    EXPECT_EQ(machine.attribute_at(24, 79), 0x1E);
    EXPECT_EQ(machine.text(23), std::string(80, '#')) << "nothing scrolled";
    EXPECT_EQ(screen.current_attribute(), 0x07);
    EXPECT_EQ(screen.logical_cursor(), (CursorPosition{24, 70}));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{24, 70}));

    screen.clear_to_end(22, 78);
    EXPECT_EQ(machine.text(22), std::string(78, '#') + "  ");
    EXPECT_EQ(machine.text(23), std::string(80, ' '));
    EXPECT_EQ(machine.text(21), std::string(80, '#'));

    // Nothing lies between this start and the last cell, so the number of blanks is zero and no
    // cell may change.
    screen.clear_to_end(24, 79);
    EXPECT_EQ(machine.character_at(24, 79), '#') << "the last cell is never cleared";
    EXPECT_EQ(machine.text(22).substr(0, 78), std::string(78, '#'));
}

TEST_F(ScreenWriterTest, SavedPositionComesBack) {
    screen.set_cursor(9, 13);
    EXPECT_EQ(screen.save_position(), (CursorPosition{9, 13}));
    screen.set_cursor(1, 1);
    EXPECT_EQ(screen.restore_position(), (CursorPosition{9, 13}));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{9, 13}));
}

TEST_F(ScreenWriterTest, ClearBlinkClearsOnlyBit7) {
    screen.set_cursor(0, 0);
    print(screen_text(attr(0xCF), "B", attr(0x87), "k"));
    // The last byte of video memory is the attribute of cell (24,79), so a loop that ends one cell
    // early is caught. Bit 7 goes and the rest stays: CFh to 4Fh, 87h to 07h, 8Fh to 0Fh. The
    // current attribute 9Eh keeps its bit 7, as only cells are changed.
    machine.screen().memory()[kVideoMemoryBytes - 1] = 0x8F;  // the last cell blinks too
    screen.set_current_attribute(0x9E);
    screen.clear_blink();
    EXPECT_EQ(machine.attribute_at(0, 0), 0x4F);
    EXPECT_EQ(machine.attribute_at(0, 1), 0x07);
    EXPECT_EQ(machine.attribute_at(24, 79), 0x0F);
    EXPECT_EQ(screen.current_attribute(), 0x9E);
}

TEST(SetupVideo, ChoosesTheSegmentAndRetraceWaitFromTheAdapter) {
    struct Case {
        const char* name;
        Adapter adapter;
        uint16_t segment;
        bool retrace;
        uint8_t attribute;  // expected after setup
    };
    // Only the colour adapter without EGA takes over the attribute found on the screen, 3Ah; the
    // other two start with 07h.
    const Case cases[] = {
        {"active VGA", Adapter::Vga, 0xB800, false, 0x07},
        {"monochrome", Adapter::Monochrome, 0xB000, false, 0x07},
        {"colour without EGA", Adapter::ColourWithoutEga, 0xB800, true, 0x3A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig rig;
        rig.machine.set_adapter(c.adapter);
        // The cell under the hardware cursor holds what a CGA run would inherit.
        rig.machine.screen().memory()[1] = 0x3A;
        rig.screen.setup_video();
        EXPECT_EQ(rig.screen.video_segment(), c.segment);
        EXPECT_EQ(rig.screen.retrace_wait(), c.retrace);
        EXPECT_EQ(rig.screen.current_attribute(), c.attribute);

        rig.screen.set_cursor(1, 0);
        rig.screen.print_text(screen_text("abc").data());
        EXPECT_EQ(rig.machine.text(1).substr(0, 3), "abc") << "written where it is shown";
        if (c.retrace) {
            EXPECT_GE(rig.machine.port_reads(), 3) << "at least one status read per cell";
            EXPECT_EQ(rig.screen.status_port(), 0x3DA);
        } else {
            EXPECT_EQ(rig.machine.port_reads(), 0);
        }
    }
}

// An EGA that answers the information request while another adapter drives the display
// (bit 3 of 40h:87h set): the writer must go by that other adapter.
class EgaBesideAnotherDisplay : public FakeMachine {
  public:
    uint8_t get_ega_info() override { return 0x00; }
    // Only offset 87h is replaced; other offsets still come from the base class, which goes by the
    // adapter given to set_adapter.
    uint8_t bios_data_byte(uint16_t offset) override {
        return offset == 0x87 ? 0x08 : FakeMachine::bios_data_byte(offset);
    }
};

TEST(SetupVideo, AnEgaThatIsNotTheActiveDisplayIsPassedOver) {
    struct Case {
        const char* name;
        Adapter active;
        uint16_t segment;
        bool retrace;
    };
    const Case cases[] = {
        {"monochrome display active", Adapter::Monochrome, 0xB000, false},
        {"colour display active", Adapter::ColourWithoutEga, 0xB800, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EgaBesideAnotherDisplay machine;
        machine.set_adapter(c.active);
        // ConsoleRig brings its own machine, so the writer is built directly on this one, which
        // has to be declared first.
        ScreenWriter screen(machine);
        screen.setup_video();
        EXPECT_EQ(screen.video_segment(), c.segment);
        EXPECT_EQ(screen.retrace_wait(), c.retrace);
        screen.print_text(screen_text("m").data());
        EXPECT_EQ(machine.character_at(0, 0), 'm') << "written where it is shown";
    }
}

TEST(SetupVideo, AStatusPortAlreadyInRetraceLetsTheCellBeWrittenAtOnce) {
    ConsoleRig rig;
    rig.machine.set_adapter(Adapter::ColourWithoutEga);
    rig.screen.setup_video();
    // The fake's status port reads "in retrace" at its first read.
    rig.screen.print_text(screen_text("a").data());
    // The single read belongs to the one cell, so setup_video itself reads no port. Waiting for a
    // new retrace to begin would have taken further reads.
    EXPECT_EQ(rig.machine.port_reads(), 1) << "no wait for a change from 0 to 1";
    EXPECT_EQ(rig.machine.character_at(0, 0), 'a');
}

TEST(SetupVideo, ClearBlinkDoesNotWaitForRetrace) {
    ConsoleRig rig;
    rig.machine.set_adapter(Adapter::ColourWithoutEga);
    rig.screen.setup_video();
    // The retrace wait is switched on here, yet going through the whole screen must leave the
    // count of port reads at 0.
    rig.screen.clear_blink();
    EXPECT_EQ(rig.machine.port_reads(), 0);
}

}  // namespace
}  // namespace zv::test

/*
 * Checks how key presses become classified keys, echoed characters and finished lines. Keys are
 * queued on a fake machine, a read call consumes them, and the outcome is compared with the line
 * buffer, the cells of video memory and the cursor. Tests with a case table build a new rig for
 * each case, so no key, text or cursor position carries over; others use the fixture's rig and may
 * run several reads on it in sequence. Keys must be queued before the call that reads them, and
 * the cursor placed wherever the echo's position matters.
 */
#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tests/console/console_rig.h"

namespace zv::test {
namespace {

class KeyboardTest : public ::testing::Test {
  protected:
    ConsoleRig rig;
    FakeMachine& machine = rig.machine;
    Keyboard& keyboard = rig.keyboard;

    void start_line_at(uint8_t row, uint8_t column) { rig.screen.set_cursor(row, column); }
};

TEST_F(KeyboardTest, MenuKeysAreClassifiedWithoutEcho) {
    struct Case {
        const char* name;
        BiosKey key;
        KeyOutcome outcome;
        uint8_t character;
    };
    // The scan code counts as well as the character: '8' with scan 48h is Special while '1' with
    // scan 02h is Ordinary, and character 08h is Special from Backspace but Ordinary from Ctrl+H.
    // The expected character is the folded one, so q (71h) comes back as Q (51h).
    const Case cases[] = {
        {"Esc", keys::kEscape, KeyOutcome::Escape, 0x1B},
        {"F1", keys::kF1, KeyOutcome::Special, 0x00},
        {"Tab", keys::kTab, KeyOutcome::Special, 0x09},
        {"Shift-Tab", {0x00, 0x0F}, KeyOutcome::Special, 0x00},
        {"Up", keys::kUp, KeyOutcome::Special, 0x00},
        {"Down", keys::kDown, KeyOutcome::Special, 0x00},
        {"Left", keys::kLeft, KeyOutcome::Special, 0x00},
        {"Right", keys::kRight, KeyOutcome::Special, 0x00},
        {"Backspace", keys::kBackspace, KeyOutcome::Special, 0x08},
        {"keypad 8 with Num Lock", {'8', 0x48}, KeyOutcome::Special, '8'},
        {"Del", {0x00, 0x53}, KeyOutcome::Special, 0x00},
        {"keypad . with Num Lock", {'.', 0x53}, KeyOutcome::Special, '.'},
        {"q folds to Q", {'q', 0x10}, KeyOutcome::Ordinary, 'Q'},
        {"Q stays", {'Q', 0x10}, KeyOutcome::Ordinary, 'Q'},
        {"digit", {'1', 0x02}, KeyOutcome::Ordinary, '1'},
        {"Enter", keys::kEnter, KeyOutcome::Ordinary, 0x0D},
        {"Ctrl+H is a character", {0x08, 0x23}, KeyOutcome::Ordinary, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig fresh;
        fresh.screen.set_cursor(4, 4);
        fresh.machine.press(c.key);
        const KeyRead read = fresh.keyboard.read_key_upper();
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.character, c.character);
        EXPECT_EQ(read.scan, c.key.scan);
        EXPECT_EQ(fresh.machine.text(4), std::string(80, ' ')) << "nothing echoed";
        EXPECT_EQ(fresh.screen.logical_cursor(), (CursorPosition{4, 4}));
    }
}

TEST_F(KeyboardTest, EchoIsBackOnAfterReadKeyUpper) {
    machine.type("a");
    keyboard.read_key_upper();
    // Placed after the silent read, so b must land at (3,0); if the no-echo state outlived
    // read_key_upper, this cell would stay blank.
    start_line_at(3, 0);
    machine.type("b");
    const KeyRead read = keyboard.read_key();
    EXPECT_EQ(read.outcome, KeyOutcome::Ordinary);
    EXPECT_EQ(read.character, 'b') << "ReadKey does not fold";
    EXPECT_EQ(machine.character_at(3, 0), 'b');
}

TEST_F(KeyboardTest, ToUpperFoldsOnlyAToZ) {
    EXPECT_EQ(to_upper('a'), 'A');
    EXPECT_EQ(to_upper('z'), 'Z');
    // 40h and 5Bh border A to Z, 60h and 7Bh border a to z, so a range that is off by one shows up
    // here. E1h is 'a' (61h) with bit 7 set, which must not be folded.
    for (const int c : {0x40, 0x5B, 0x60, 0x7B, 0x41, 0x31, 0x81, 0xE1}) {
        EXPECT_EQ(to_upper(static_cast<uint8_t>(c)), c) << c;
    }
}

TEST_F(KeyboardTest, TypedLinesAreStoredAndEchoed) {
    // Characters typed as on a US keyboard, or one key as the BIOS gives it.
    using Step = std::variant<std::string_view, BiosKey>;
    struct Echo {
        int row;
        int column;
        std::string text;
    };
    struct Case {
        const char* shows;
        CursorPosition start;
        std::vector<Step> keys;
        std::string stored;
        std::vector<Echo> echoes;
        std::optional<CursorPosition> cursor_after;  // both the logical and the hardware one
    };
    // In the column 0 case the line starts at (3,78): a and b fill columns 78 and 79 and c wraps
    // to (4,0). The first Backspace blanks c; the second removes b from the line, but the cursor
    // does not climb back to row 3, so b stays on the screen while the stored line is just a.
    const Case cases[] = {
        {"Backspace erases from the line and the screen",
         {5, 10},
         {"ab\bc\r"},
         "ac",
         {{5, 10, "ac "}},
         CursorPosition{6, 0}},
        {"Backspace on an empty line leaves the prompt alone",
         {8, 20},
         {"\b\bx\r"},
         "x",
         {{8, 19, ">x"}},
         std::nullopt},
        {"Backspace at column 0 stays on the wrapped row; the previous row's end stays visible",
         {3, 78},
         {"abc\b\b\r"},
         "a",
         {{3, 78, "ab"}, {4, 0, " "}},
         std::nullopt},
        {"Ctrl+M ends the line like Enter", {0, 0}, {"z", keys::kCtrlM}, "z", {}, std::nullopt},
        {"control characters go into the line",
         {0, 0},
         {"a\x01\x1a\r"},
         "a\x01\x1a",
         {},
         std::nullopt},
        {"special keys are neither echoed nor stored",
         {6, 0},
         {"a", keys::kLeft, keys::kHome, keys::kF1, keys::kTab, BiosKey{0x00, 0x0F},
          BiosKey{'8', 0x48}, BiosKey{'.', 0x53}, BiosKey{0x00, 0x44}, "b\r"},
         "ab",
         {{6, 0, "ab" + std::string(78, ' ')}},
         CursorPosition{7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        ConsoleRig fresh;
        // A prompt ends just before the line.
        if (c.start.column > 0) {
            // A cell takes two bytes, character first, so start (8,20) gives (8 * 80 + 20 - 1) * 2
            // = 1318, the character at (8,19). Writing to memory directly leaves the cursor and
            // the cell's attribute as they are.
            fresh.machine.screen().memory()[(c.start.row * 80 + c.start.column - 1) * 2] = '>';
        }
        fresh.screen.set_cursor(c.start.row, c.start.column);
        for (const Step& step : c.keys) {
            if (const auto* typed = std::get_if<std::string_view>(&step)) {
                fresh.machine.type(*typed);
            } else {
                fresh.machine.press(std::get<BiosKey>(step));
            }
        }
        ASSERT_TRUE(fresh.keyboard.read_line(0));
        EXPECT_EQ(fresh.line_text(), c.stored);
        for (const Echo& echo : c.echoes) {
            EXPECT_EQ(fresh.machine.text(echo.row).substr(echo.column, echo.text.size()),
                      echo.text);
        }
        if (c.cursor_after) {
            EXPECT_EQ(fresh.screen.logical_cursor(), *c.cursor_after);
            EXPECT_EQ(fresh.machine.hardware_cursor(), *c.cursor_after);
        }
        EXPECT_EQ(fresh.session.line_input_active, 0);
    }
}

TEST_F(KeyboardTest, EscapeAndAnEmptyEnterAbort) {
    struct Case {
        const char* name;
        const char* keys;
    };
    const Case cases[] = {
        {"Enter at once", "\r"},
        {"Esc at once", "\x1b"},
        {"Esc after text", "abc\x1b"},
        {"Enter after erasing everything", "ab\b\b\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleRig fresh;
        fresh.machine.type(c.keys);
        // False covers Esc and an empty Enter alike, so the return value alone does not say which
        // it was. Esc gives up the line even with text typed, while Enter depends on the length
        // left: ab and two Backspaces leave none.
        EXPECT_FALSE(fresh.keyboard.read_line(0));
        EXPECT_EQ(fresh.machine.keys_left(), 0u);
        EXPECT_EQ(fresh.session.line_input_active, 0);
    }
}

TEST_F(KeyboardTest, APresetLineCanBeAcceptedOrErasedToNothing) {
    const std::string name = "C:\\FAT16.SAV";
    std::copy(name.begin(), name.end(), rig.line.begin());
    rig.line[name.size()] = 0;

    machine.type("\r");
    ASSERT_TRUE(keyboard.read_line(static_cast<uint16_t>(name.size())));
    EXPECT_EQ(rig.line_text(), name);

    // The buffer still holds the name, so the next read presets the same 12 characters. From
    // column 12, twelve of the fourteen Backspaces walk back to column 0 and the last two do
    // nothing; Enter then goes from row 10 to (11,0).
    start_line_at(10, name.size());
    for (size_t i = 0; i < name.size() + 2; ++i) machine.press(keys::kBackspace);
    machine.type("\r");
    EXPECT_FALSE(keyboard.read_line(static_cast<uint16_t>(name.size())))
        << "erased down to nothing, Enter is an empty line";
    EXPECT_EQ(machine.text(10).substr(0, 12), std::string(12, ' '));
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{11, 0}));
}

TEST_F(KeyboardTest, ALineStopsAt199CharactersAndRefusesMoreWithTheBell) {
    start_line_at(0, 0);
    // 199 is 2 * 80 + 39, so from (0,0) the last accepted k stands at (2,38), and (2,39) is the
    // first cell a refused key could touch. X, Y and Z ring the bell once each, and Enter is still
    // accepted on a full line.
    machine.type(std::string(199, 'k') + "XYZ\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), std::string(199, 'k'));
    EXPECT_EQ(machine.bells(), 3);
    EXPECT_EQ(machine.character_at(2, 39), ' ') << "the refused keys were not echoed";
    EXPECT_EQ(machine.character_at(2, 38), 'k');

    machine.type(std::string(199, 'm') + "!");
    machine.press(keys::kBackspace);
    machine.type("e\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), std::string(198, 'm') + "e") << "room again after a Backspace";
}

TEST_F(KeyboardTest, WaitAnyKeyBlinksItsPromptAndEchoes) {
    start_line_at(12, 5);
    rig.screen.put_char(0x0D);
    start_line_at(12, 5);
    machine.type("y");
    const KeyRead read = keyboard.wait_any_key();
    EXPECT_EQ(read.character, 'y');
    // The prompt takes 14 cells, columns 5 to 18, so the echo is at column 19. 87h is 07h with the
    // blink bit set, and the echo comes without that bit.
    EXPECT_EQ(machine.text(12).substr(5, 15), " PRESS ANY KEYy");
    EXPECT_EQ(machine.attribute_at(12, 6), 0x87);
    EXPECT_EQ(machine.attribute_at(12, 19), 0x07) << "the echo is in 07h";

    // Enter there starts a new line although the prompt parked the hardware cursor.
    machine.press(keys::kEnter);
    keyboard.wait_any_key();
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{13, 0}));
}

TEST_F(KeyboardTest, OutsideALineBackspaceIsAlwaysEchoed) {
    // No line is being edited, so an empty line length does not mean "nothing to erase".
    start_line_at(20, 0);
    // The prompt fills columns 0 to 13 and leaves the cursor at 14, so the echoed Backspace blanks
    // the Y at 13 and stops there.
    machine.press(keys::kBackspace);
    const KeyRead read = keyboard.wait_any_key();
    EXPECT_EQ(read.outcome, KeyOutcome::Special);
    EXPECT_EQ(machine.text(20).substr(0, 14), " PRESS ANY KE ") << "the Y is blanked";
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{20, 13}));
}

TEST_F(KeyboardTest, BeepRingsTheBellThroughDos) {
    rig.screen.set_cursor(0, 0);
    keyboard.beep();
    EXPECT_EQ(machine.bells(), 1);
    EXPECT_EQ(machine.text(0), std::string(80, ' '));
}

TEST_F(KeyboardTest, ShortDelayWaitsTenTicksAcrossTheWrap) {
    struct Case {
        uint16_t start;
        uint16_t step;
        uint16_t first_tick_after;  // the count read last
    };
    // Elapsed ticks are counted modulo 65536: FFFCh plus 10 is 0006h. With step 3 from FFFFh the
    // counts are 0002h, 0005h, 0008h and 000Bh, that is 3, 6, 9 and 12 ticks, so the wait has to
    // end at ten or more, not at exactly ten.
    const Case cases[] = {{0xFFFC, 1, 0x0006}, {100, 1, 110}, {0xFFFF, 3, 0x000B}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ConsoleRig fresh;
        fresh.machine.set_tick_count(c.start, c.step);
        fresh.keyboard.short_delay();
        // The next read gives one step past the count that ended the wait.
        EXPECT_EQ(fresh.machine.get_tick_count(),
                  static_cast<uint16_t>(c.first_tick_after + c.step));
    }
}

TEST_F(KeyboardTest, EscHintTakesTheRowBelowAndEndsOnTheNext) {
    // Column 30 must not carry over: the hint starts at column 0 of row 15. Its attribute 0Eh is
    // temporary, and 07h is current again afterwards.
    start_line_at(14, 30);
    keyboard.print_esc_hint();
    EXPECT_EQ(machine.text(15).substr(0, 20), " Press ESC to abort ");
    EXPECT_EQ(machine.attribute_at(15, 1), 0x0E);
    EXPECT_EQ(rig.screen.current_attribute(), 0x07);
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{16, 0}));
}

}  // namespace
}  // namespace zv::test

#include "console/keyboard.h"

#include <gtest/gtest.h>

#include <string>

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
    for (const int c : {0x40, 0x5B, 0x60, 0x7B, 0x41, 0x31, 0x81, 0xE1}) {
        EXPECT_EQ(to_upper(static_cast<uint8_t>(c)), c) << c;
    }
}

TEST_F(KeyboardTest, TypedLineWithBackspaceIsStoredAndEchoed) {
    start_line_at(5, 10);
    machine.type("ab\bc\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), "ac");
    EXPECT_EQ(machine.text(5).substr(10, 3), "ac ");
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{6, 0}));
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{6, 0}));
    EXPECT_EQ(rig.session.line_input_active, 0);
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
        EXPECT_FALSE(fresh.keyboard.read_line(0));
        EXPECT_EQ(fresh.machine.keys_left(), 0u);
        EXPECT_EQ(fresh.session.line_input_active, 0);
    }
}

TEST_F(KeyboardTest, BackspaceOnAnEmptyLineChangesNothing) {
    start_line_at(8, 20);
    machine.screen().memory()[(8 * 80 + 19) * 2] = '>';  // the prompt's last cell
    machine.type("\b\bx\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), "x");
    EXPECT_EQ(machine.text(8).substr(19, 2), ">x");
}

TEST_F(KeyboardTest, BackspaceAtColumnZeroStaysOnTheWrappedRow) {
    start_line_at(3, 78);
    machine.type("abc");
    machine.press(keys::kBackspace);
    machine.press(keys::kBackspace);
    machine.type("\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), "a");
    EXPECT_EQ(machine.text(3).substr(78, 2), "ab") << "the previous row's end stays visible";
    EXPECT_EQ(machine.character_at(4, 0), ' ');
}

TEST_F(KeyboardTest, CtrlMEndsTheLineLikeEnter) {
    machine.type("z");
    machine.press(keys::kCtrlM);
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), "z");
}

TEST_F(KeyboardTest, ControlCharactersGoIntoTheLine) {
    machine.type("a\x01\x1a\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), "a\x01\x1a");
}

TEST_F(KeyboardTest, APresetLineCanBeAcceptedOrErasedToNothing) {
    const std::string name = "C:\\FAT16.SAV";
    std::copy(name.begin(), name.end(), rig.line.begin());
    rig.line[name.size()] = 0;

    machine.type("\r");
    ASSERT_TRUE(keyboard.read_line(static_cast<uint16_t>(name.size())));
    EXPECT_EQ(rig.line_text(), name);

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
    machine.press(keys::kBackspace);
    const KeyRead read = keyboard.wait_any_key();
    EXPECT_EQ(read.outcome, KeyOutcome::Special);
    EXPECT_EQ(machine.text(20).substr(0, 14), " PRESS ANY KE ") << "the Y is blanked";
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{20, 13}));
}

TEST_F(KeyboardTest, SpecialKeysInALineAreNeitherEchoedNorStored) {
    start_line_at(6, 0);
    machine.type("a");
    for (const BiosKey key : {keys::kLeft, keys::kHome, keys::kF1, keys::kTab, BiosKey{0x00, 0x0F},
                              BiosKey{'8', 0x48}, BiosKey{'.', 0x53}, BiosKey{0x00, 0x44}}) {
        machine.press(key);
    }
    machine.type("b\r");
    ASSERT_TRUE(keyboard.read_line(0));
    EXPECT_EQ(rig.line_text(), "ab");
    EXPECT_EQ(machine.text(6), "ab" + std::string(78, ' '));
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{7, 0}));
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
    start_line_at(14, 30);
    keyboard.print_esc_hint();
    EXPECT_EQ(machine.text(15).substr(0, 20), " Press ESC to abort ");
    EXPECT_EQ(machine.attribute_at(15, 1), 0x0E);
    EXPECT_EQ(rig.screen.current_attribute(), 0x07);
    EXPECT_EQ(machine.hardware_cursor(), (CursorPosition{16, 0}));
}

}  // namespace
}  // namespace zv::test

/*
 * Checks how a 32-bit value becomes decimal text, either grouped with commas on the fake machine's
 * screen or as eight zero-padded digits in the line buffer. The fixture's one rig supplies the
 * screen, session flag and buffer that the formatter works on, so state carries over between calls
 * within a test. Setting the session flag selects the eight-digit form for the next call only, so
 * it must be set again before each such call.
 */
#include "console/decimal.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/console/console_rig.h"

namespace zv::test {
namespace {

class DecimalTest : public ::testing::Test {
  protected:
    ConsoleRig rig;

    // The grouped form as it appears on row 0 from column 0.
    std::string grouped(uint32_t value) {
        // The row is blanked first because the result is read up to the first space: 65,535
        // written over 100,005 would otherwise read 65,5355.
        rig.screen.set_cursor(0, 0);
        rig.screen.print_text(clear_row);
        rig.screen.set_cursor(0, 0);
        format_decimal(value, rig.screen, rig.session, rig.line);
        const std::string row = rig.machine.text(0);
        return row.substr(0, row.find(' '));
    }
    std::string eight_digits(uint32_t value) {
        rig.session.eight_digit_mode = kFlagOn;
        format_decimal(value, rig.screen, rig.session, rig.line);
        // The length is given explicitly because no 00h follows the field.
        return std::string(reinterpret_cast<const char*>(rig.line.data()) + kEightDigitFieldOffset,
                           8);
    }

    static constexpr uint8_t clear_row[] = {0xFE, 0};
};

TEST_F(DecimalTest, GroupedAndEightDigitForms) {
    struct Case {
        uint32_t value;
        const char* grouped;
        const char* eight;
    };
    // From 100,000,000 on, the eight-digit form keeps only the low eight digits, so 655,359,999
    // gives 55359999.
    const Case cases[] = {
        {0, "0", "00000000"},
        {7, "7", "00000007"},
        {999, "999", "00000999"},
        {1000, "1,000", "00001000"},
        {10000, "10,000", "00010000"},
        {10005, "10,005", "00010005"},
        {100005, "100,005", "00100005"},
        {65535, "65,535", "00065535"},
        {123456, "123,456", "00123456"},
        {99999999, "99,999,999", "99999999"},
        {100000000, "100,000,000", "00000000"},
        {655359999, "655,359,999", "55359999"},
        {655360000, "655,360,000", "55360000"},
        {4294967295u, "4,294,967,295", "94967295"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(grouped(c.value), c.grouped);
        EXPECT_EQ(eight_digits(c.value), c.eight);
    }
}

TEST_F(DecimalTest, DigitTextIsLeftAtTheStartOfTheLineBuffer) {
    // The filler shows which bytes the formatter leaves untouched.
    rig.line.fill('#');
    grouped(10005);
    EXPECT_EQ(rig.line_text(), "10005");
    eight_digits(42);
    EXPECT_EQ(rig.line_text(), "42");
    EXPECT_EQ(rig.line[kEightDigitFieldOffset + 8], '#') << "the field has no terminator";
    EXPECT_EQ(rig.line[kLineBufferSize - 1], '#');
}

TEST_F(DecimalTest, EightDigitModeLastsOneCallAndPrintsNothing) {
    rig.screen.set_cursor(3, 7);
    rig.session.eight_digit_mode = 1;
    format_decimal(1234, rig.screen, rig.session, rig.line);
    EXPECT_EQ(rig.session.eight_digit_mode, 0);
    EXPECT_EQ(rig.machine.text(3), std::string(80, ' '));
    EXPECT_EQ(rig.screen.logical_cursor(), (CursorPosition{3, 7}));

    // The flag is not set again, so this call prints: 1,234 fills columns 7 to 11 and leaves the
    // cursor at 12.
    format_decimal(1234, rig.screen, rig.session, rig.line);
    EXPECT_EQ(rig.machine.text(3).substr(7, 6), "1,234 ");
    EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{3, 12})) << "behind the last digit";
}

TEST_F(DecimalTest, GroupedDigitsTakeTheCurrentAttribute) {
    rig.screen.set_cursor(2, 0);
    rig.screen.set_current_attribute(0x0C);
    format_decimal(1200, rig.screen, rig.session, rig.line);
    EXPECT_EQ(rig.machine.attributes(2)[0], 0x0C);
    EXPECT_EQ(rig.machine.attributes(2)[4], 0x0C);
    // 1,200 covers columns 0 to 4, so column 5 must keep the attribute it had.
    EXPECT_EQ(rig.machine.attributes(2)[5], 0x07);
}

}  // namespace
}  // namespace zv::test

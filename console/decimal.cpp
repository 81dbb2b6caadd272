#include "console/decimal.h"

namespace zv {

namespace {
constexpr size_t kEightDigits = 8;
constexpr size_t kMaxDigits = 10;  // 4,294,967,295
constexpr uint8_t kGroupSeparator = ',';

// The digits of `value` from offset 0 of `line`, most significant first, ended by 00h.
// Gives their count.
size_t build_digit_text(uint32_t value, LineBuffer& line) {
    uint8_t reversed[kMaxDigits];
    size_t count = 0;
    do {
        reversed[count++] = static_cast<uint8_t>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (size_t i = 0; i < count; ++i) line[i] = reversed[count - 1 - i];
    line[count] = 0;
    return count;
}

void print_grouped(const LineBuffer& line, size_t count, ScreenWriter& screen) {
    size_t group = count % 3 == 0 ? 3 : count % 3;
    for (size_t i = 0; i < count; ++i) {
        if (group == 0) {
            screen.put_char(kGroupSeparator);
            group = 3;
        }
        screen.put_char(line[i]);
        --group;
    }
}

// A number of more than eight digits keeps its last eight, so that the field is never
// overrun.
void fill_eight_digit_field(LineBuffer& line, size_t count) {
    uint8_t* field = line.data() + kEightDigitFieldOffset;
    const size_t skipped = count > kEightDigits ? count - kEightDigits : 0;
    const size_t zeros = count < kEightDigits ? kEightDigits - count : 0;
    for (size_t i = 0; i < zeros; ++i) field[i] = '0';
    for (size_t i = skipped; i < count; ++i) field[zeros + i - skipped] = line[i];
}
}  // namespace

void format_decimal(uint32_t value, ScreenWriter& screen, ConsoleSession& session,
                    LineBuffer& line) {
    const bool eight_digits = session.eight_digit_mode != 0;
    session.eight_digit_mode = 0;
    const size_t count = build_digit_text(value, line);
    if (eight_digits) {
        fill_eight_digit_field(line, count);
    } else {
        print_grouped(line, count, screen);
    }
}

}  // namespace zv

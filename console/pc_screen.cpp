/*
 * Models a text screen as one byte array in which each cell is a character byte followed by its
 * attribute byte. Teletype output writes at the cursor and advances it; a step below the last row
 * goes through line_feed, which scrolls the whole screen instead. The cursor can be stored outside
 * the screen, so the methods that turn it into a memory offset clamp it first.
 */
#include "console/pc_screen.h"

#include <algorithm>

namespace zv {

namespace {
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kNormalAttribute = 0x07;
}  // namespace

PcScreen::PcScreen() {
    set_mode(3);
}

// The mode number is only stored: geometry and blanking are the same for every value.
void PcScreen::set_mode(uint8_t mode) {
    mode_ = mode;
    for (size_t i = 0; i < memory_.size(); i += 2) {
        memory_[i] = kBlank;
        memory_[i + 1] = kNormalAttribute;
    }
    cursor_ = {0, 0};
}

void PcScreen::scroll_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                         CursorPosition bottom_right) {
    const int top = std::min<int>(top_left.row, kScreenRows - 1);
    const int left = std::min<int>(top_left.column, kScreenColumns - 1);
    const int bottom = std::min<int>(bottom_right.row, kScreenRows - 1);
    const int right = std::min<int>(bottom_right.column, kScreenColumns - 1);
    if (top > bottom || left > right) return;
    const int height = bottom - top + 1;
    // A shift of the full height puts every source row below the window, so the loop blanks it
    // all. For rows 5 to 9, lines of 0, 5 or 200 all give shift 5.
    const int shift = (lines == 0 || lines >= height) ? height : lines;
    // Going from top to bottom reads each source row before it is overwritten.
    for (int row = top; row <= bottom; ++row) {
        const int source = row + shift;
        for (int column = left; column <= right; ++column) {
            const size_t to = offset(row, column);
            if (source <= bottom) {
                const size_t from = offset(source, column);
                memory_[to] = memory_[from];
                memory_[to + 1] = memory_[from + 1];
            } else {
                memory_[to] = kBlank;
                memory_[to + 1] = attribute;
            }
        }
    }
}

void PcScreen::line_feed() {
    if (cursor_.row >= kScreenRows - 1) {
        cursor_.row = kScreenRows - 1;
        scroll_up(1, attribute_at(kScreenRows - 1, 0), {0, 0},
                  {kScreenRows - 1, kScreenColumns - 1});
    } else {
        ++cursor_.row;
    }
}

bool PcScreen::teletype(uint8_t character) {
    if (cursor_.row >= kScreenRows) cursor_.row = kScreenRows - 1;
    if (cursor_.column >= kScreenColumns) cursor_.column = kScreenColumns - 1;
    switch (character) {
        case 0x0D:
            cursor_.column = 0;
            return false;
        case 0x0A:
            line_feed();
            return false;
        case 0x07:
            return true;
        case 0x08:
            if (cursor_.column > 0) --cursor_.column;
            return false;
        default:
            break;
    }
    memory_[offset(cursor_.row, cursor_.column)] = character;
    // The wrap comes at once, not with the next character, so writing the last cell of the screen
    // already scrolls it.
    if (++cursor_.column >= kScreenColumns) {
        cursor_.column = 0;
        line_feed();
    }
    return false;
}

uint8_t PcScreen::attribute_at_cursor() const {
    const int row = std::min<int>(cursor_.row, kScreenRows - 1);
    const int column = std::min<int>(cursor_.column, kScreenColumns - 1);
    return attribute_at(row, column);
}

}  // namespace zv

// The PC text screen as the video BIOS and DOS character output leave it: 80 × 25 cells of
// video memory, the page-0 cursor, mode sets, window scrolls and teletype CR/LF.
// Both the Linux host and the fake machine keep their screen in one of these.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "console/machine.h"

namespace zv {

class PcScreen {
  public:
    PcScreen();

    // Blanks all 2,000 cells in 07h and puts the cursor at (0, 0).
    void set_mode(uint8_t mode);
    uint8_t mode() const { return mode_; }

    void set_cursor(CursorPosition position) { cursor_ = position; }
    CursorPosition cursor() const { return cursor_; }
    bool cursor_visible() const {
        return cursor_.row < kScreenRows && cursor_.column < kScreenColumns;
    }

    // Scrolls the window up by `lines`; 0, or more than the window's height, blanks it.
    // Corners outside the screen are clamped to it.
    void scroll_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                   CursorPosition bottom_right);

    // Teletype output of one character at the cursor: CR to column 0, LF down a row or,
    // on row 24, a scroll of the whole screen. A parked cursor (row 25 or beyond) is taken
    // as standing on row 24, so nothing outside the screen is ever written. Other bytes
    // are written at the cursor in its cell's attribute and advance it. Gives true for BEL,
    // which the caller sounds.
    bool teletype(uint8_t character);

    uint8_t attribute_at_cursor() const;

    std::span<uint8_t> memory() { return memory_; }
    std::span<const uint8_t> memory() const { return memory_; }
    uint8_t character_at(int row, int column) const { return memory_[offset(row, column)]; }
    uint8_t attribute_at(int row, int column) const { return memory_[offset(row, column) + 1]; }

  private:
    static size_t offset(int row, int column) {
        return static_cast<size_t>(row * kScreenColumns + column) * 2;
    }
    void line_feed();

    std::array<uint8_t, kVideoMemoryBytes> memory_{};
    CursorPosition cursor_{};
    uint8_t mode_ = 3;
};

}  // namespace zv

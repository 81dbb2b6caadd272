// The PC screen on a real terminal, through curses: the 80 × 25 cells at the top-left
// with their code page 437 glyphs and colours, the hardware cursor, the bell, and the
// codes that the keyboard sends.
#pragma once

#include <termios.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "console/pc_screen.h"
#include "host/terminal/colours.h"
#include "host/terminal/key_decoder.h"

struct screen;  // curses' SCREEN

namespace zv::host {

class Terminal : public CodeSource {
  public:
    // Takes over the terminal on standard input and output. Gives nothing, with the
    // reason in `error`, when curses cannot start there or the terminal cannot move its
    // cursor.
    static std::unique_ptr<Terminal> open(std::string& error);
    ~Terminal() override;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Leaves the terminal in the modes and on the screen it was found in. Once is
    // enough; later calls do nothing.
    void close();

    // Brings the terminal up to date with `pc`: only cells that changed since the last
    // call are sent. A terminal smaller than 80 × 25 shows a notice instead.
    void show(const PcScreen& pc);
    // After a change of size: the next show() redraws everything.
    void resized();
    // Ctrl+Z: stops the tool as a shell job; once it runs again, the next show() redraws.
    void suspend();
    // Ctrl+L: the next show() draws the whole terminal again, whatever it shows now.
    void redraw();
    void bell();

    // Whether the screen fits: at least 80 × 25. Otherwise the size notice stands there.
    bool fits() const;
    bool utf8() const { return utf8_; }
    ColourDepth colour_depth() const { return depth_; }

    std::optional<int> next_code(int timeout_ms) override;
    std::vector<KeySequence> described_keys() const override;

  private:
    Terminal() = default;
    void start();
    // Puts the keypad and cursor keys into application mode, where the keypad sends
    // sequences of its own instead of the digits of the main keyboard, once that is due.
    void send_keypad_mode();
    void show_size_notice();
    void draw_cell(int row, int column, uint8_t character, uint8_t attribute);
    void place_cursor(const PcScreen& pc);

    ::screen* screen_ = nullptr;
    bool open_ = false;
    bool utf8_ = false;
    ColourDepth depth_ = ColourDepth::None;
    Emphases emphases_;
    termios shell_modes_{};
    // What the terminal shows now, so that only changes are drawn.
    std::array<uint8_t, kVideoMemoryBytes> shown_{};
    bool shown_valid_ = false;
    bool notice_shown_ = false;
    int cursor_visibility_ = -1;
    bool keypad_mode_due_ = false;
};

// The one-line notice of a terminal of `columns` × `rows`, too small for the screen. The
// size comes first, so that a window narrower than the notice still shows it.
std::string size_notice(int columns, int rows);

// The character that stands on the terminal for code page 437 byte `b`: its glyph on a
// UTF-8 terminal, an ASCII stand-in elsewhere; never a control character.
char32_t terminal_glyph(uint8_t b, bool utf8);

}  // namespace zv::host

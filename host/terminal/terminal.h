// The PC screen on a real terminal: the 80 × 25 cells at the top-left with their code
// page 437 glyphs and colours, the hardware cursor, the bell, and the codes that the
// keyboard sends. Curses sets the terminal up, clears it, shows the size notice and puts
// it back; the cells go out through the cell writer, and input is read here, waiting on
// the terminal and on the signals together.
#pragma once

#include <termios.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/pc_screen.h"
#include "host/terminal/cell_writer.h"
#include "host/terminal/colours.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/window_size.h"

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
    // call are sent, and nothing at all when nothing changed. A terminal smaller than
    // 80 × 25 shows a notice instead.
    void show(const PcScreen& pc);
    // The same for a screen of `columns` × `rows` cells (at least 80 × 25), `memory` holding
    // each cell's character and attribute, row by row, and the cursor at `cursor` (nothing:
    // hidden): for a screen that fills the whole terminal.
    void show(std::span<const uint8_t> memory, int columns, int rows,
              std::optional<CellPosition> cursor);
    // The terminal's size as last measured.
    TerminalSize size() const { return size_; }
    // After a change of size: the next show() redraws everything.
    void resized();
    // Ctrl+Z, or SIGTSTP from outside: stops the tool as a shell job; once it runs again,
    // the next show() redraws.
    void suspend();
    // After a stop that the tool was not told of (SIGSTOP): sets the terminal's modes
    // again, and the next show() redraws.
    void continued();
    // Ctrl+L: the next show() draws the whole terminal again, whatever it shows now.
    void redraw();
    void bell();
    // Asks the terminal for mouse reports, clicks and the wheel in SGR form, from now on.
    // It stops asking on every way out (close, a signal, a crash) and while the tool is
    // suspended, and asks again when it runs on. The PC program never asks.
    void report_mouse();

    // Whether the screen fits: at least 80 × 25 and not too large. Otherwise the size
    // notice stands there.
    bool fits() const;
    bool utf8() const { return utf8_; }
    ColourDepth colour_depth() const { return depth_; }

    // Waits on the terminal and on the signals together, without a limit when
    // `timeout_ms` is -1: a change of size gives kResize, and so does a stop from outside
    // once the tool runs again; an exit signal or a terminal that has gone gives nothing at
    // once (the latter raises SIGHUP, as a hang-up does).
    std::optional<int> next_code(int timeout_ms) override;
    std::vector<KeySequence> described_keys() const override;

  private:
    Terminal() = default;
    void start();
    // Takes the terminal's size, and gives it to curses where it can hold it.
    void follow_size();
    // Asks a window too small for the screen to grow, where it can be asked and answers
    // for its size, and keeps that size to give back.
    void ask_to_grow();
    // What the emergency exit sends to leave the terminal as it was found.
    std::string emergency_reset() const;
    // Puts the keypad and cursor keys into application mode, where the keypad sends
    // sequences of its own instead of the digits of the main keyboard, once that is due.
    void send_keypad_mode();
    void show_size_notice();
    // Lets curses clear the whole terminal; what it shows is then known to be blank.
    void clear_through_curses();
    // Leaves the terminal plain (style, cursor shown, at the bottom-left) before curses
    // gives it back.
    void leave_plain();
    // Sends `bytes` as they are, whole.
    void send(std::string_view bytes);
    // Reads what the terminal has sent into `input_`; false when it has gone.
    bool read_input();

    ::screen* screen_ = nullptr;
    bool open_ = false;
    bool utf8_ = false;
    TerminalSize size_;  // as last measured, whether curses holds it or not
    Surroundings surroundings_ = Surroundings::Window;
    // The window's size before it was asked to grow, to give back on the way out.
    std::optional<TerminalSize> size_to_give_back_;
    ColourDepth depth_ = ColourDepth::None;
    Emphases emphases_;
    termios shell_modes_{};
    std::unique_ptr<CellWriter> writer_;
    std::string output_;
    std::string bell_;
    bool clear_due_ = true;
    bool notice_shown_ = false;
    bool keypad_mode_due_ = false;
    bool mouse_ = false;  // report_mouse() was asked for
    // Bytes read from the terminal and not yet handed out.
    std::array<uint8_t, 4096> input_{};
    size_t input_at_ = 0;
    size_t input_end_ = 0;
};

// The character that stands on the terminal for code page 437 byte `b`: its glyph on a
// UTF-8 terminal, an ASCII stand-in elsewhere; never a control character.
char32_t terminal_glyph(uint8_t b, bool utf8);

}  // namespace zv::host

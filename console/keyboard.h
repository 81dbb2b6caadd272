// All keyboard input: one key sorted into Esc, special key or character, one edited line,
// the bell, the half-second pause, and the " PRESS ANY KEY" wait.
#pragma once

#include <cstdint>

#include "console/ascii.h"
#include "console/bios_keys.h"
#include "console/console_session.h"
#include "console/machine.h"
#include "console/screen_writer.h"

namespace zv {

enum class KeyOutcome : uint8_t { Escape, Special, Ordinary };

struct KeyRead {
    KeyOutcome outcome = KeyOutcome::Ordinary;
    uint8_t character = 0;
    uint8_t scan = 0;
};

class Keyboard {
  public:
    Keyboard(Machine& machine, ScreenWriter& screen, ConsoleSession& session, LineBuffer& line)
        : machine_(machine), screen_(screen), session_(session), line_(line) {}

    // One key, classified, echoed unless NoEcho is set.
    KeyRead read_key();
    // One key without echo; ordinary a to z come back as A to Z.
    KeyRead read_key_upper();
    // Edits a line in the line buffer at the logical cursor, `preset` characters already
    // standing there. True when done (line ended by 00h), false on Esc or an empty Enter.
    // A full line (199 characters) refuses every key but Enter and Backspace with the bell,
    // without echo.
    bool read_line(uint16_t preset);
    // " PRESS ANY KEY" blinking, then one key with echo.
    KeyRead wait_any_key();
    void beep();
    // Returns once 10 ticks have passed, across the 16-bit wrap.
    void short_delay();
    void print_esc_hint();

    LineBuffer& line() { return line_; }

  private:
    Machine& machine_;
    ScreenWriter& screen_;
    ConsoleSession& session_;
    LineBuffer& line_;
    bool no_echo_ = false;
};

}  // namespace zv

// All keyboard input: one key sorted into Esc, special key or character, one edited line,
// the bell, the half-second pause, and the " PRESS ANY KEY" wait.
#pragma once

#include <cstdint>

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

namespace scan {
inline constexpr uint8_t kEscape = 0x01;
inline constexpr uint8_t kBackspace = 0x0E;
inline constexpr uint8_t kTab = 0x0F;
inline constexpr uint8_t kEnter = 0x1C;
inline constexpr uint8_t kF1 = 0x3B;
inline constexpr uint8_t kDel = 0x53;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPgUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPgDn = 0x51;
}  // namespace scan

// a to z as A to Z; every other byte unchanged.
uint8_t to_upper(uint8_t c);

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

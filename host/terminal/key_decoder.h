// Turns what a terminal sends (bytes, and the key codes that curses has already
// recognised) into the BIOS keys of a US PC keyboard, and picks out the keys that belong
// to the terminal: Ctrl+C, Ctrl+\, Ctrl+Z and a change of size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/machine.h"

namespace zv::host {

enum class InputKind : uint8_t { Key, Interrupt, Quit, Suspend, Resize };

struct TerminalInput {
    InputKind kind = InputKind::Key;
    BiosKey key{};  // for InputKind::Key
    bool operator==(const TerminalInput&) const = default;
};

class CodeSource {
  public:
    virtual ~CodeSource() = default;
    // The next code, a byte 0 to 255 or a curses KEY_ code, or nothing when none arrives
    // within `timeout_ms` (0: only what has already arrived).
    virtual std::optional<int> next_code(int timeout_ms) = 0;
};

// How long the rest of an escape sequence or of a UTF-8 character may lag behind its
// first byte. Curses has already waited its own ESCDELAY before it hands over a lone
// ESC, so a lone Esc key is seen within the two delays together.
inline constexpr int kSequenceGapMs = 15;

class KeyDecoder {
  public:
    // `utf8`: the terminal sends UTF-8; otherwise bytes from 80h are taken as Latin-1.
    KeyDecoder(CodeSource& source, bool utf8) : source_(source), utf8_(utf8) {}

    // The next input, waiting at most `timeout_ms` for it to begin (-1: no limit).
    // Sequences that make no known key are consumed and dropped whole.
    std::optional<TerminalInput> next(int timeout_ms);

  private:
    std::optional<int> take(int timeout_ms);
    std::optional<TerminalInput> decode(int code);
    std::optional<TerminalInput> decode_escape();
    std::optional<TerminalInput> decode_sequence(char introducer);
    std::optional<TerminalInput> decode_utf8(uint8_t lead);

    CodeSource& source_;
    bool utf8_;
    std::optional<int> pushed_back_;
};

// The BIOS key of a complete escape sequence as terminals send it, `sequence` without
// its leading ESC: "[A", "OH", "[1~", "[[A" and so on. Nothing for an unknown one.
std::optional<BiosKey> key_for_escape_sequence(const std::string& sequence);

}  // namespace zv::host

// Turns the bytes that a terminal sends into the BIOS keys of a US PC keyboard, and picks
// out the keys that belong to the terminal: Ctrl+C, Ctrl+\, Ctrl+Z, Ctrl+L and a change of
// size. Every escape sequence, string and mouse report is decoded here, by one table of
// states; the terminal hands over raw bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/machine.h"

namespace zv::host {

enum class InputKind : uint8_t { Key, Interrupt, Quit, Suspend, Resize, Redraw, Mouse };

// A mouse report in SGR form: which button (0 to 2, 64 and 65 the wheel up and down, with
// 4, 8 and 16 added for Shift, Alt and Ctrl, 32 for a drag), where (from 0), and whether
// it was pressed or let go.
struct MouseReport {
    int button = 0;
    int column = 0;
    int row = 0;
    bool pressed = true;
    bool operator==(const MouseReport&) const = default;
};

struct TerminalInput {
    InputKind kind = InputKind::Key;
    BiosKey key{};        // for InputKind::Key
    MouseReport mouse{};  // for InputKind::Mouse
    bool operator==(const TerminalInput&) const = default;
};

// A key sequence as a terminal sends it, with the key that it stands for.
using KeySequence = std::pair<std::string, BiosKey>;

class CodeSource {
  public:
    // Given by next_code, in place of a byte, when the terminal has changed its size.
    static constexpr int kResize = 0x100;

    virtual ~CodeSource() = default;
    // The next code, a byte 0 to 255 or kResize, or nothing when none arrives within
    // `timeout_ms` (0: only what has already arrived; -1: no limit).
    virtual std::optional<int> next_code(int timeout_ms) = 0;
    // Sequences, ESC included, that this terminal's own description gives for keys. The
    // decoder takes those it does not know already; the forms it knows keep their meaning.
    virtual std::vector<KeySequence> described_keys() const { return {}; }
};

// How long an ESC waits for a second byte before it is the Esc key.
inline constexpr int kLoneEscapeMs = 40;
// How long each further byte of a sequence, a string or a UTF-8 character may lag behind
// the one before. Long enough for a sequence split across packets over ssh.
inline constexpr int kSequenceGapMs = 100;

class KeyDecoder {
  public:
    // `utf8`: the terminal sends UTF-8; otherwise bytes from 80h are taken as Latin-1.
    KeyDecoder(CodeSource& source, bool utf8);

    // The next input, waiting at most `timeout_ms` for it to begin (-1: no limit).
    // Sequences that make no known key are consumed and dropped whole.
    std::optional<TerminalInput> next(int timeout_ms);

    // Where the decoder stands within what the terminal sends.
    enum class State : uint8_t {
        Ground,         // between keys
        Escape,         // after ESC
        CsiEntry,       // after ESC [
        Csi,            // in a CSI's parameters and intermediates
        LinuxFunction,  // after ESC [ [: one letter follows
        X10Mouse,       // after ESC [ M: three characters follow
        X10MouseUtf8,   // after the lead byte of a mouse report's UTF-8 character
        Ss3,            // after ESC O
        String,         // in an OSC, DCS, APC, PM or SOS string
        StringEscape,   // after an ESC within a string
        Utf8,           // in a UTF-8 character
    };

  private:
    std::optional<TerminalInput> step(int code);
    std::optional<TerminalInput> finish(std::optional<TerminalInput> input);
    std::optional<TerminalInput> control_inside(uint8_t byte);
    void count_mouse_character();
    void collect(uint8_t byte);
    void reset();
    int wait_ms(int timeout_ms) const;

    CodeSource& source_;
    bool utf8_;
    std::map<std::string, BiosKey> sequences_;
    std::optional<int> pending_;  // a code to decode afresh before the next one is read
    State state_ = State::Ground;
    std::string sequence_;     // what followed the ESC, up to a length that a key can have
    bool overlong_ = false;    // `sequence_` was cut: no key is that long
    size_t count_ = 0;         // characters of a mouse report so far
    size_t utf8_left_ = 0;     // continuation bytes still to come
    std::string utf8_so_far_;  // the bytes of the UTF-8 character so far
    bool alt_ = false;         // the key being decoded came after an ESC: Alt with it
};

// The report of a complete SGR mouse report, `sequence` without its leading ESC:
// "[<0;10;5M"; nothing for any other sequence, or one whose numbers are out of range.
std::optional<MouseReport> sgr_mouse_report(const std::string& sequence);

// The BIOS key of a complete escape sequence in one of the forms that the decoder knows,
// `sequence` without its leading ESC: "[A", "OH", "[1~", "[[A" and so on. Nothing for an
// unknown one.
std::optional<BiosKey> key_for_escape_sequence(const std::string& sequence);

}  // namespace zv::host

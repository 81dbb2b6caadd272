// The keys of a US PC keyboard as the BIOS reports them: (character code, scan code).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "console/machine.h"

namespace zv {

// The scan codes that the program itself tells keys apart by.
namespace scan {
inline constexpr uint8_t kEscape = 0x01;
inline constexpr uint8_t kBackspace = 0x0E;
inline constexpr uint8_t kTab = 0x0F;
inline constexpr uint8_t kEnter = 0x1C;
inline constexpr uint8_t kF1 = 0x3B;
inline constexpr uint8_t kHome = 0x47;
inline constexpr uint8_t kUp = 0x48;
inline constexpr uint8_t kPgUp = 0x49;
inline constexpr uint8_t kLeft = 0x4B;
inline constexpr uint8_t kRight = 0x4D;
inline constexpr uint8_t kEnd = 0x4F;
inline constexpr uint8_t kDown = 0x50;
inline constexpr uint8_t kPgDn = 0x51;
inline constexpr uint8_t kIns = 0x52;
inline constexpr uint8_t kDel = 0x53;
}  // namespace scan

// The control codes of Ctrl with a key, as both a PC and a terminal give them. A terminal
// keeps Ctrl+C, Ctrl+Z and Ctrl+\ for interrupt, suspend and quit.
namespace ctrl {
inline constexpr uint8_t kAt = 0x00;  // Ctrl+@, also Ctrl+2
inline constexpr uint8_t kA = 0x01;   // Ctrl+A to Ctrl+Z run from kA to kZ
inline constexpr uint8_t kC = 0x03;
inline constexpr uint8_t kL = 0x0C;
inline constexpr uint8_t kZ = 0x1A;
inline constexpr uint8_t kBackslash = 0x1C;
inline constexpr uint8_t kRightBracket = 0x1D;
inline constexpr uint8_t kCaret = 0x1E;       // Ctrl+^, also Ctrl+6
inline constexpr uint8_t kUnderscore = 0x1F;  // Ctrl+_, also Ctrl+-
}  // namespace ctrl

namespace bios {

inline constexpr BiosKey kEnter{0x0D, scan::kEnter};
inline constexpr BiosKey kEscape{0x1B, scan::kEscape};
inline constexpr BiosKey kBackspace{0x08, scan::kBackspace};
inline constexpr BiosKey kTab{0x09, scan::kTab};
inline constexpr BiosKey kShiftTab{0x00, scan::kTab};
inline constexpr BiosKey kHome{0x00, scan::kHome};
inline constexpr BiosKey kUp{0x00, scan::kUp};
inline constexpr BiosKey kPgUp{0x00, scan::kPgUp};
inline constexpr BiosKey kLeft{0x00, scan::kLeft};
inline constexpr BiosKey kRight{0x00, scan::kRight};
inline constexpr BiosKey kEnd{0x00, scan::kEnd};
inline constexpr BiosKey kDown{0x00, scan::kDown};
inline constexpr BiosKey kPgDn{0x00, scan::kPgDn};
inline constexpr BiosKey kIns{0x00, scan::kIns};
inline constexpr BiosKey kDel{0x00, scan::kDel};

// Ctrl with @ ] ^ _: the control code and the scan code of the key that carries the
// character (2, ], 6 and -).
inline constexpr BiosKey kCtrlAt{ctrl::kAt, 0x03};
inline constexpr BiosKey kCtrlRightBracket{ctrl::kRightBracket, 0x1B};
inline constexpr BiosKey kCtrlCaret{ctrl::kCaret, 0x07};
inline constexpr BiosKey kCtrlUnderscore{ctrl::kUnderscore, 0x0C};

// Every key above that has a name, rather than a character of its own to type.
inline constexpr std::array kNamedKeys = {
    kEnter,
    kEscape,
    kBackspace,
    kTab,
    kShiftTab,
    kHome,
    kUp,
    kPgUp,
    kLeft,
    kRight,
    kEnd,
    kDown,
    kPgDn,
    kIns,
    kDel,
    kCtrlAt,
    kCtrlRightBracket,
    kCtrlCaret,
    kCtrlUnderscore,
};

// F1 to F10 for `number` 1 to 10.
constexpr BiosKey function_key(int number) {
    return {0x00, static_cast<uint8_t>(scan::kF1 + number - 1)};
}

// The key that types the printable ASCII character `c` (20h to 7Eh), with or without
// Shift: the character itself and the scan code of the key that carries it.
std::optional<BiosKey> key_for_printable(uint8_t c);

// Ctrl with the letter `letter` (either case): the control code 01h to 1Ah and the
// letter's own scan code, as the BIOS gives it (Ctrl+M is 0Dh/32h, not Enter's 1Ch).
std::optional<BiosKey> ctrl_letter(uint8_t letter);

// A character of code page 437 beyond ASCII (80h to FFh), typed as on a PC with Alt and
// the keypad: no scan code.
constexpr BiosKey extended_character(uint8_t c) {
    return {c, 0x00};
}

}  // namespace bios
}  // namespace zv

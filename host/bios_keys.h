// The keys of a US PC keyboard as the BIOS reports them: (character code, scan code).
#pragma once

#include <cstdint>
#include <optional>

#include "console/machine.h"

namespace zv::host::bios {

inline constexpr BiosKey kEnter{0x0D, 0x1C};
inline constexpr BiosKey kEscape{0x1B, 0x01};
inline constexpr BiosKey kBackspace{0x08, 0x0E};
inline constexpr BiosKey kTab{0x09, 0x0F};
inline constexpr BiosKey kShiftTab{0x00, 0x0F};
inline constexpr BiosKey kHome{0x00, 0x47};
inline constexpr BiosKey kUp{0x00, 0x48};
inline constexpr BiosKey kPgUp{0x00, 0x49};
inline constexpr BiosKey kLeft{0x00, 0x4B};
inline constexpr BiosKey kRight{0x00, 0x4D};
inline constexpr BiosKey kEnd{0x00, 0x4F};
inline constexpr BiosKey kDown{0x00, 0x50};
inline constexpr BiosKey kPgDn{0x00, 0x51};
inline constexpr BiosKey kIns{0x00, 0x52};
inline constexpr BiosKey kDel{0x00, 0x53};

// F1 to F10 for `number` 1 to 10.
constexpr BiosKey function_key(int number) {
    return {0x00, static_cast<uint8_t>(0x3B + number - 1)};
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

}  // namespace zv::host::bios

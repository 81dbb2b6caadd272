// The BIOS keys that the host can hand to the program, for fuzzers to check what the key
// decoder and the key script parser give.
#pragma once

#include <array>

#include "console/bios_keys.h"
#include "console/machine.h"

namespace zv::host::fuzz {

// True when `key` is one a US PC keyboard gives and the host makes: a printable ASCII
// character with its own scan code, any other character with none, Ctrl with a letter or
// with @ ] ^ _, or one of the named keys.
inline bool host_can_make(BiosKey key) {
    if (key.character >= 0x20 && key.character <= 0x7E)
        return bios::key_for_printable(key.character) == key;
    // Alt with keypad digits types any other character, code page 437 symbols from 01h
    // to 1Fh included, without a scan code.
    if (key.character != 0x00 && key.scan == 0x00) return true;
    if (key.character >= ctrl::kA && key.character <= ctrl::kZ &&
        bios::ctrl_letter(static_cast<uint8_t>('A' + key.character - ctrl::kA)) == key) {
        return true;
    }
    static constexpr std::array kNamed = {
        bios::kEnter,
        bios::kEscape,
        bios::kBackspace,
        bios::kTab,
        bios::kShiftTab,
        bios::kHome,
        bios::kUp,
        bios::kPgUp,
        bios::kLeft,
        bios::kRight,
        bios::kEnd,
        bios::kDown,
        bios::kPgDn,
        bios::kIns,
        bios::kDel,
        // Ctrl with @ ] ^ _
        bios::kCtrlAt,
        bios::kCtrlRightBracket,
        bios::kCtrlCaret,
        bios::kCtrlUnderscore,
    };
    for (const BiosKey& named : kNamed) {
        if (named == key) return true;
    }
    for (int n = 1; n <= 10; ++n) {
        if (bios::function_key(n) == key) return true;
    }
    return false;
}

}  // namespace zv::host::fuzz

// The BIOS keys that the host can hand to the program, for fuzzers to check what the key
// decoder and the key script parser give.
#pragma once

#include <array>

#include "console/bios_keys.h"
#include "console/machine.h"

namespace zv::host::fuzz {

// True when `key` is one a US PC keyboard gives and the host makes: a printable ASCII
// character with its own scan code, any other character with none, Ctrl with a letter or
// with @ ] ^ _, Alt with a key that types a character, a key of the numeric keypad with
// Num Lock on, or one of the named keys.
inline bool host_can_make(BiosKey key) {
    static constexpr std::array<BiosKey, 15> kKeypad = {{
        {'7', 0x47},
        {'8', 0x48},
        {'9', 0x49},
        {'-', 0x4A},
        {'4', 0x4B},
        {'5', 0x4C},
        {'6', 0x4D},
        {'+', 0x4E},
        {'1', 0x4F},
        {'2', 0x50},
        {'3', 0x51},
        {'0', 0x52},
        {'.', 0x53},
        {'*', 0x37},
        {'/', 0x35},
    }};
    for (const BiosKey& keypad : kKeypad) {
        if (keypad == key) return true;
    }
    if (key.character >= 0x20 && key.character <= 0x7E)
        return bios::key_for_printable(key.character) == key;
    if (key.character == 0x00) {
        for (uint8_t c = 0x20; c <= 0x7E; ++c) {
            if (bios::key_for_printable(c)->scan == key.scan) return true;  // Alt with it
        }
    }
    // Alt with keypad digits types any other character, code page 437 symbols from 01h
    // to 1Fh included, without a scan code.
    if (key.character != 0x00 && key.scan == 0x00) return true;
    if (key.character >= ctrl::kA && key.character <= ctrl::kZ &&
        bios::ctrl_letter(static_cast<uint8_t>('A' + key.character - ctrl::kA)) == key) {
        return true;
    }
    constexpr auto& kNamed = bios::kNamedKeys;
    for (const BiosKey& named : kNamed) {
        if (named == key) return true;
    }
    for (int n = 1; n <= 10; ++n) {
        if (bios::function_key(n) == key) return true;
    }
    return false;
}

}  // namespace zv::host::fuzz

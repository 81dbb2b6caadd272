/*
 * Checks that a key script, a text of plain characters and names in angle brackets, parses into
 * the keys it stands for. Each test gives whole scripts to parse_key_script and compares the
 * resulting keys or the error text, where an empty error means that the script was accepted. A key
 * pairs a character byte with a scan code, while Ctrl+C becomes an interrupt entry in the same
 * list.
 */
#include "host/linux/key_script.h"

#include <gtest/gtest.h>

#include "console/bios_keys.h"

namespace zv::host {
namespace {

ScriptedKey k(uint8_t character, uint8_t scan) {
    return BiosKey{character, scan};
}

TEST(KeyScript, CharactersAndNamedKeys) {
    // Names match in either letter case, as <esc> shows. The script ends in << for a literal <, so
    // the > after it closes nothing and is typed as itself.
    const KeyScript script = parse_key_script("Tx<Enter><esc><BS><Tab><S-Tab><<>");
    EXPECT_EQ(script.error, "");
    const std::vector<ScriptedKey> expected = {
        k('T', 0x14), k('x', 0x2D),    bios::kEnter, bios::kEscape, bios::kBackspace,
        bios::kTab,   bios::kShiftTab, k('<', 0x33), k('>', 0x34),
    };
    EXPECT_EQ(script.keys, expected);
}

TEST(KeyScript, MovementFunctionAndControlKeys) {
    // Function keys have character 0 and consecutive scan codes, from 3Bh for F1 to 3Bh + 9 = 44h
    // for F10. A Ctrl letter gives its place in the alphabet, so Z is 26 = 1Ah, with the letter
    // key's own scan code.
    const KeyScript script = parse_key_script(
        "<Up><Down><Left><Right><PgUp><PgDn><Home><End><Ins><Del><F1><F10><C-A><c-m><C-Z>");
    EXPECT_EQ(script.error, "");
    const std::vector<ScriptedKey> expected = {
        bios::kUp,
        bios::kDown,
        bios::kLeft,
        bios::kRight,
        bios::kPgUp,
        bios::kPgDn,
        bios::kHome,
        bios::kEnd,
        bios::kIns,
        bios::kDel,
        k(0, 0x3B),
        k(0, 0x44),
        k(0x01, 0x1E),
        k(0x0D, 0x32),  // Ctrl+M as the BIOS gives it,
                        // not Enter
        k(0x1A, 0x2C),
    };
    EXPECT_EQ(script.keys, expected);
}

TEST(KeyScript, CtrlCEndsTheRunAndUtf8TypesCp437) {
    // The bytes C3h A9h are é, which is 82h in code page 437; it comes with scan code 0.
    const KeyScript script = parse_key_script("a<C-C>\xc3\xa9");
    EXPECT_EQ(script.error, "");
    const std::vector<ScriptedKey> expected = {k('a', 0x1E), ScriptedInterrupt{}, k(0x82, 0)};
    EXPECT_EQ(script.keys, expected);
}

TEST(KeyScript, Faults) {
    // The euro sign is valid UTF-8 but has no place in code page 437, so it gets a different error
    // from bytes that do not decode. Offsets count bytes of the script, not keys: <Enter> is one
    // key but seven bytes, so the fault after it is at 7.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"<Foo>", "unknown key name <Foo>"},
        {"<F11>", "unknown key name <F11>"},
        {"<C-1>", "unknown key name <C-1>"},
        {"ab<Enter", "\"<\" opens a key name that is not closed (type << for <)"},
        {"\xe2\x82\xac", "no PC key types the character \"\xe2\x82\xac\""},
        // Not UTF-8: the offset of the first byte of what does not decode.
        {"SA.TXT\xc1\x81", "not UTF-8 at byte offset 6 (C1h)"},
        {"ab\xed\xa0\x80", "not UTF-8 at byte offset 2 (EDh)"},
        {"<Enter>\xc3", "not UTF-8 at byte offset 7 (C3h)"},
        {"\xe2\x82"
         "A",
         "not UTF-8 at byte offset 0 (E2h)"},
        {"\x80", "not UTF-8 at byte offset 0 (80h)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_key_script(c.text).error, c.error) << c.text;
    }
}

}  // namespace
}  // namespace zv::host

// Code page 437: the PC's character set, as glyphs for the terminal and as the bytes of
// DOS names and typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/cp437/utf8.h"

namespace zv::host {

// The Unicode code point of the glyph that byte `b` shows on a PC text screen
// (so 01h is a smiling face and C4h a horizontal box line).
char32_t cp437_to_unicode(uint8_t b);
// The byte whose glyph is `code_point`, where there is one.
std::optional<uint8_t> unicode_to_cp437(char32_t code_point);
// A printable ASCII character that stands in for byte `b` on a terminal without UTF-8.
char cp437_ascii_stand_in(uint8_t b);

// DOS names are CP437 bytes; host names are UTF-8.
std::string cp437_to_utf8(const std::string& cp437);
// The byte that stands for `code_point` in a DOS name: ASCII as itself, anything else as
// the byte from 80h whose glyph it is. Nothing where code page 437 has no such byte.
std::optional<uint8_t> cp437_name_byte(char32_t code_point);
// The DOS name that the host name `utf8` spells, byte by byte as cp437_name_byte gives it.
// Nothing when `utf8` is not valid UTF-8 or holds a character that has no byte.
std::optional<std::string> utf8_to_cp437(const std::string& utf8);

}  // namespace zv::host

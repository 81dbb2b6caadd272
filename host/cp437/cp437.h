// Code page 437: the PC's character set, as glyphs for the terminal and as the bytes of
// DOS names and typed characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Gives nothing when `utf8` holds a character that CP437 lacks, or is not UTF-8.
std::optional<std::string> utf8_to_cp437(const std::string& utf8);
// The DOS upper case of one CP437 byte: ASCII letters and the accented letters that code
// page 437 has in both cases; every other byte unchanged.
uint8_t cp437_upper(uint8_t b);
std::string cp437_upper(std::string_view name);

// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace zv::host

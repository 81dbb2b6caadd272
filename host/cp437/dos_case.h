// Case in DOS names: the one rule by which the host compares names, on every drive and in
// batch use alike. Both names are folded with DOS's own upper-case table for code page
// 437, then compared, so an accented small letter may fold to a plain capital.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zv::host {

// DOS's upper case of the code page 437 byte `b`: a to z become A to Z, 80h to AFh
// follow DOS's table (82h e-acute becomes E, 84h a-umlaut becomes 8Eh A-umlaut), and
// every byte below 80h or from B0h on stays.
uint8_t cp437_upper(uint8_t b);
std::string cp437_upper(std::string_view name);

// The same fold for a name read as Unicode: a character that code page 437 holds folds
// as its byte does and comes back as the glyph of the result; any other stays as it is.
char32_t dos_upper(char32_t code_point);

// Whether DOS takes `a` and `b` for the same name: equal once both are folded. Either as
// code page 437 bytes or as Unicode.
bool same_dos_name(std::string_view a, std::string_view b);
bool same_dos_name(std::u32string_view a, std::u32string_view b);

}  // namespace zv::host

/*
 * Every comparison and fold ends in the byte form of cp437_upper. Byte names reach it directly,
 * while dos_upper turns a Unicode character into its byte, folds that and turns the result back,
 * so both forms of same_dos_name agree.
 */
#include "host/cp437/dos_case.h"

#include <algorithm>
#include <array>

#include "host/cp437/cp437.h"

namespace zv::host {

namespace {

// 80h to AFh as DOS's upper case gives them. Most accented small letters lose their
// accent (82h e-acute is E); those whose capital code page 437 holds take it.
constexpr std::array<uint8_t, 0x30> kUpperFrom80 = {
    0x80, 0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45, 0x45, 0x49, 0x49, 0x49, 0x8E, 0x8F,
    0x90, 0x92, 0x92, 0x4F, 0x99, 0x4F, 0x55, 0x55, 0x59, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F,
    0x41, 0x49, 0x4F, 0x55, 0xA5, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

}  // namespace

uint8_t cp437_upper(uint8_t b) {
    if (b >= 'a' && b <= 'z') return static_cast<uint8_t>(b - 'a' + 'A');
    if (b >= 0x80 && b < 0x80 + kUpperFrom80.size()) return kUpperFrom80[b - 0x80];
    return b;
}

std::string cp437_upper(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = static_cast<char>(cp437_upper(static_cast<uint8_t>(c)));
    return out;
}

char32_t dos_upper(char32_t code_point) {
    const auto b = cp437_name_byte(code_point);
    // With no byte there is no case rule, so such a character matches only itself.
    if (!b) return code_point;
    const uint8_t upper = cp437_upper(*b);
    // Results below 80h return as plain codes because cp437_to_unicode gives glyphs: U+0001 must
    // stay itself, not become a smiling face.
    return upper < 0x80 ? char32_t{upper} : cp437_to_unicode(upper);
}

bool same_dos_name(std::string_view a, std::string_view b) {
    // The sizes go first because std::equal reads as many characters from `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return cp437_upper(static_cast<uint8_t>(x)) == cp437_upper(static_cast<uint8_t>(y));
           });
}

bool same_dos_name(std::u32string_view a, std::u32string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char32_t x, char32_t y) { return dos_upper(x) == dos_upper(y); });
}

}  // namespace zv::host

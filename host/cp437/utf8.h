// UTF-8, read strictly: the one decoder for every text that comes from the host (names in
// host directories, --keys, the command tail, --highlight paths, what a terminal sends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::host {

struct Utf8Character {
    char32_t code_point;
    size_t length;  // the bytes it takes, 1 to 4
};

// The number of bytes of the character that `lead` begins: 1 to 4, or 0 for a byte that
// begins none (a continuation byte 80h-BFh, C0h and C1h, which only begin overlong forms,
// and F5h-FFh, which begin values past 10FFFFh or nothing at all).
size_t utf8_length(uint8_t lead);

// The character at the front of `bytes`, if it is whole and in its one valid form: the
// shortest, not a surrogate (D800h-DFFFh), not past 10FFFFh. Nothing otherwise, and
// nothing for empty `bytes`.
std::optional<Utf8Character> decode_utf8_character(std::string_view bytes);

// The code points of `utf8`, or nothing when any part of it is not a valid character.
std::optional<std::u32string> decode_utf8(std::string_view utf8);

// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 form of the UTF-16 `units` of a name stored on a volume, up to the first 0
// unit or the end. A surrogate without its partner becomes U+FFFD, so every name shows.
std::string utf16_to_utf8(std::span<const uint16_t> units);

}  // namespace zv::host

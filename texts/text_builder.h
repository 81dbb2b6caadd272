// Builds screen texts at compile time from readable pieces, so that every fixed text reads
// the way it appears: codes by name, attributes as numbers, characters as text.
//
//   inline constexpr auto kHint = screen_text(attr(0x0E), NEWLINE, " Press ESC to abort",
//                                            attr(0x07), NEWLINE, KEEPCURSOR);
//   screen.print_text(kHint.data());
//
// The result is a std::array of bytes ended by 00h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "console/codes/text_codes.h"

namespace zv::texts {

// A run of raw bytes inside a text: a code, an attribute change or a single character.
template <size_t N>
struct Piece {
    std::array<uint8_t, N> bytes;
};

// ATTR followed by the new attribute.
constexpr Piece<2> attr(uint8_t attribute) {
    return {{code::kAttr, attribute}};
}
// One character given by its code page 437 code (a box line, an arrow, 22h, 60h).
constexpr Piece<1> chr(uint8_t character) {
    return {{character}};
}

inline constexpr Piece<1> NEWLINE{{code::kNewline}};
inline constexpr Piece<1> KEEPCURSOR{{code::kKeepCursor}};
inline constexpr Piece<1> CLS{{code::kCls}};
inline constexpr Piece<1> HOME{{code::kHome}};
inline constexpr Piece<1> LEFT{{code::kLeft}};
inline constexpr Piece<1> RIGHT{{code::kRight}};
inline constexpr Piece<1> UP{{code::kUp}};
inline constexpr Piece<1> DOWN{{code::kDown}};
// The quotation mark and the grave accent that the texts use as an apostrophe.
inline constexpr Piece<1> QUOTE{{0x22}};
inline constexpr Piece<1> APOSTROPHE{{0x60}};

namespace detail {
template <typename T>
struct PieceSize;
template <size_t N>
struct PieceSize<char[N]> {
    static constexpr size_t value = N - 1;  // without the literal's own 00h
};
template <size_t N>
struct PieceSize<Piece<N>> {
    static constexpr size_t value = N;
};

template <size_t Total, size_t N>
constexpr void append(std::array<uint8_t, Total>& out, size_t& at, const char (&s)[N]) {
    for (size_t i = 0; i + 1 < N; ++i) out[at++] = static_cast<uint8_t>(s[i]);
}
template <size_t Total, size_t N>
constexpr void append(std::array<uint8_t, Total>& out, size_t& at, const Piece<N>& piece) {
    for (size_t i = 0; i < N; ++i) out[at++] = piece.bytes[i];
}
}  // namespace detail

// The pieces in order, then the closing 00h.
template <typename... Parts>
constexpr auto screen_text(const Parts&... parts) {
    constexpr size_t total = (size_t{0} + ... + detail::PieceSize<Parts>::value) + 1;
    std::array<uint8_t, total> out{};
    size_t at = 0;
    (detail::append(out, at, parts), ...);
    out[at] = code::kEnd;
    return out;
}

// A run pattern from (character, count) pairs, ended by a 00h character.
template <typename... Counts>
constexpr auto run_pattern(Counts... pairs) {
    static_assert(sizeof...(pairs) % 2 == 0, "pairs of character and count");
    std::array<uint8_t, sizeof...(pairs) + 1> out{static_cast<uint8_t>(pairs)..., 0};
    return out;
}

}  // namespace zv::texts

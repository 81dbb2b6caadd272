// The one-byte codes that a screen text may hold between its characters.
#pragma once

#include <cstdint>

namespace zv::code {
inline constexpr uint8_t kEnd = 0x00;
inline constexpr uint8_t kNewline = 0x0D;
inline constexpr uint8_t kLeft = 0xEA;
inline constexpr uint8_t kRight = 0xEB;
inline constexpr uint8_t kDown = 0xEC;
inline constexpr uint8_t kUp = 0xED;
inline constexpr uint8_t kKeepCursor = 0xFC;
inline constexpr uint8_t kHome = 0xFD;
inline constexpr uint8_t kCls = 0xFE;
inline constexpr uint8_t kAttr = 0xFF;
}  // namespace zv::code

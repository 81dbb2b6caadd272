// The per-command variables of the console that live in the session state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zv {

// 199 typed characters and the closing 00h; also the scratch area of decimal formatting.
inline constexpr size_t kLineBufferSize = 200;
using LineBuffer = std::array<uint8_t, kLineBufferSize>;

// What a flag of the session state or of a file slot holds when set; 0 is clear.
inline constexpr uint8_t kFlagOn = 0x28;

struct ConsoleSession {
    uint16_t line_length = 0;
    uint8_t line_input_active = 0;
    uint8_t eight_digit_mode = 0;
};

}  // namespace zv

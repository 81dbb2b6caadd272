// The program's own case for the text it reads (menu keys, typed names): only a to z have
// capitals, and every byte from 80h is kept as typed. Drives compare names by their own
// rule, not by this one.
#pragma once

#include <cstdint>

namespace zv {

// a to z as A to Z; every other byte unchanged.
constexpr uint8_t to_upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace zv

// ASCII case, as DOS folds it: only a to z have capitals. Code page 437's accented
// letters stay as they are, as they do in DOS file names and in the program's input.
#pragma once

#include <cstdint>

namespace zv {

// a to z as A to Z; every other byte unchanged.
constexpr uint8_t to_upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

}  // namespace zv

// The command tail that DOS keeps in the program segment prefix, made from the words
// that follow the tool's options.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/machine.h"

namespace zv::host {

inline constexpr size_t kLongestCommandTail = 127;

// A blank before each word, as a DOS command line carries them, the UTF-8 of the words
// as code page 437 bytes ("?" where there is none, nothing for a byte that is not UTF-8),
// cut at 127 characters; a CR follows the text when there is room for it.
CommandTail make_command_tail(const std::vector<std::string>& words);

// The tail that carries `text` byte for byte, cut at 127 characters; a CR follows the text
// when there is room for it.
CommandTail command_tail_of(std::string_view text);

}  // namespace zv::host

// The one way a command reports a failure: a beep, the message, PRESS ANY KEY and a key.
#pragma once

#include <cstdint>

#include "shell/program.h"

namespace zv {

// Beeps, prints the whole screen text `text` (codes included) where the cursor stands,
// then shows PRESS ANY KEY and waits for a key.
void report_failure(Program& program, const uint8_t* text);

// report_failure, then return_to_menu(). Never returns.
[[noreturn]] void fail_to_menu(Program& program, const uint8_t* text);

}  // namespace zv

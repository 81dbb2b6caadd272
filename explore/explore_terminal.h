// The explorer on the terminal: the host's terminal layer draws the explorer's cells over
// the whole window, laid out again at every change of size, and decodes its keys and mouse
// reports, with the size notice, resizes, Ctrl+Z, Ctrl+L and the exit signals as
// the PC program has them, and the terminal left as it was found on every way out.
#pragma once

#include <string>

#include "explore/explorer.h"

namespace zv::explore {

// Runs `explorer` on the terminal of standard input and output until it is left. Gives
// exit_status::kDone on leaving, 128 + the signal's number after a signal (Ctrl+C and
// Ctrl+\ too), or kFailure, with the reason in `error`, when the terminal cannot be used.
int run_on_terminal(Explorer& explorer, std::string& error);

}  // namespace zv::explore

// The program as the tool runs it: the main menu's command table and the map viewer.
#pragma once

#include "console/machine.h"
#include "shell/program.h"

namespace zv {

CommandTable standard_commands();

// Start-up, the main loop until X; the return code the run ended with.
int run_program(Machine& machine);

}  // namespace zv

// The start-up steps that record what outlives every command.
#pragma once

#include "shell/program.h"

namespace zv {

// DefaultFile := the command tail with every blank dropped, cut at 119 characters.
void read_command_tail(Program& program);
// LocalDir := the default drive's letter, ":\" and its current directory.
void record_local_dir(Program& program);

}  // namespace zv

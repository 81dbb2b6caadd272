// The S command: writes the last map built to a text file that the user names.
#pragma once

#include "shell/program.h"

namespace zv {

void save_map_command(Program& program);

}  // namespace zv

// The I command: the page that explains the map characters.
#pragma once

#include "shell/program.h"

namespace zv {

void info_command(Program& program);

}  // namespace zv

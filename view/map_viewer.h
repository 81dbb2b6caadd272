// Shows the map just built, 24 lines at a time with a status line, until Esc.
#pragma once

#include "shell/program.h"

namespace zv {

void view_map(Program& program);

}  // namespace zv

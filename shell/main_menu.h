// The main menu screen.
#pragma once

#include "shell/program.h"

namespace zv {

// Clears the screen and draws the menu, with the start reference, the start-up directory
// and the default file; the hardware cursor is left hidden.
void draw_main_menu(Program& program);

}  // namespace zv

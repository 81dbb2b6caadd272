// The main-menu commands that build a map: V (a saved FAT16 copy) and F (a drive's FAT,
// plain or with one file's chain highlighted).
#pragma once

#include "shell/program.h"

namespace zv {

void saved_fat_command(Program& program);
void fat_map_command(Program& program);

}  // namespace zv

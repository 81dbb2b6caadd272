// The main-menu commands that build a map: V (a saved FAT16 copy) and F (a drive's FAT,
// plain or with one file's chain highlighted).
#pragma once

#include <cstdint>

#include "shell/program.h"

namespace zv {

void saved_fat_command(Program& program);
void fat_map_command(Program& program);

// Reads one line at the cursor and takes its first non-blank character as a drive letter
// in either case. Gives true with the map drive set, false when that character is no
// letter. Esc, or Enter on an empty line, returns to the menu.
bool read_drive_letter(Program& program);
// `letter` is an upper-case drive letter: drive number 1 for A, drive index 0 for A.
void set_map_drive(Program& program, uint8_t letter);
// Maps the FAT of the map drive: stops the blinking, checks the volume and builds. An
// inaccessible drive is reported and leads back to the menu. Never returns.
[[noreturn]] void start_volume_map(Program& program);

}  // namespace zv

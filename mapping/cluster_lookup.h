// Finds the first cluster of the file last named at the file prompt, through a file
// control block search in the file's directory, and shows it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "shell/program.h"

namespace zv {

// The 8-byte name and 3-byte extension fields, blank-padded, that a file control block
// takes from `name_part`.
std::array<uint8_t, 11> fcb_name_fields(const std::string& name_part);

// Searches for program.name_part in program.session.directory_part (made current first,
// when not empty) and sets program.start_cluster. Returns after a key other than Esc,
// possibly with that drive and directory current. A failed search, a directory that
// cannot be made current, and Esc return to the menu.
void find_start_cluster(Program& program);

}  // namespace zv

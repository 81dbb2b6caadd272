// The prompt for a file to map: offers the default file, normalises the answer and splits
// it into program.full_path, program.session.directory_part and program.name_part; and the
// open of that file in the input file slot.
#pragma once

#include <string>

#include "shell/program.h"

namespace zv {

// The parts of a normalised answer: the directory up to the last ":" or "\" (without
// that "\" unless it follows a ":" or is the first character), and the name after it.
struct SplitName {
    std::string directory_part;
    std::string name_part;
};
SplitName split_file_name(const std::string& normalised);

// Every blank removed, a to z upper-cased; every other byte kept.
std::string normalise_file_name(const std::string& answer);

// Asks for a file name. The first entry (`first_entry` true) records the cursor position;
// a later entry draws the prompt again there, over an earlier prompt and its message. On
// return the answer is in full_path, directory_part and name_part and is the new default
// file. Esc, or Enter on an empty line, returns to the menu. An answer longer than a path
// may be is refused and asked for again; a name part longer than 19 characters is kept
// as its first 19 (which hold all that a file control block takes from it).
void file_name_prompt(Program& program, bool first_entry);

// Asks until program.full_path opens read-only; returns with the input file slot open.
void open_input_file(Program& program);

}  // namespace zv

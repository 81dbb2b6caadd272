/*
 * Fills the default file and the start-up directory once, before the first menu pass; each pass
 * then changes back to that directory and shows both.
 */
#include "shell/startup.h"

#include <algorithm>

namespace zv {

void read_command_tail(Program& program) {
    const CommandTail tail = program.machine.command_tail();
    // The first byte is the tail's length; the limit keeps the loop's last index inside the array.
    const size_t length = std::min<size_t>(tail[0], tail.size() - 1);
    auto& file = program.default_file;
    // A tail longer than the field is cut, so the closing 00h always fits.
    const size_t room = file.size() - 1;
    size_t stored = 0;
    for (size_t i = 1; i <= length && stored < room; ++i) {
        if (tail[i] != ' ') file[stored++] = static_cast<char>(tail[i]);
    }
    file[stored] = '\0';
}

void record_local_dir(Program& program) {
    auto& dir = program.local_dir;
    const uint8_t drive = program.machine.get_default_drive();
    dir[0] = static_cast<char>('A' + drive);
    dir[1] = ':';
    dir[2] = '\\';
    const std::string current = program.machine.get_current_directory();
    // The letter, colon, backslash and closing 00h take 4 of the 67 bytes, so at most 63
    // characters are copied.
    const size_t length = std::min(current.size(), dir.size() - 4);
    std::copy_n(current.begin(), length, dir.begin() + 3);
    dir[3 + length] = '\0';
}

}  // namespace zv

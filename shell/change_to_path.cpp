#include "shell/failure.h"
#include "shell/program.h"
#include "texts/shell_texts.h"

namespace zv {

bool change_to_path(Program& program, const char* path) {
    const char* rest = path;
    bool drive_ok = true;
    if (path[0] != '\0' && path[1] == ':') {
        const auto drive = static_cast<uint8_t>(static_cast<uint8_t>(path[0]) - 'A');
        drive_ok = program.machine.select_drive(drive);
        rest = path + 2;
    }
    // A drive alone ("C:") still goes to the directory change, with an empty path.
    if (drive_ok && program.machine.change_directory(rest) == dos_error::kNone) return true;

    report_failure(program, texts::kPathError.data());
    return false;
}

}  // namespace zv

#include "app/standard_commands.h"

#include "mapping/map_commands.h"
#include "shell/info_command.h"
#include "view/map_export.h"
#include "view/map_viewer.h"

namespace zv {

CommandTable standard_commands() {
    // The command keys in the program's own order, not the menu's (F, I, S, V): each key is
    // here once, so the order decides nothing. T and X are the main loop's own.
    return {
        {'V', saved_fat_command},
        {'F', fat_map_command},
        {'I', info_command},
        {'S', save_map_command},
    };
}

int run_program(Machine& machine) {
    Program program(machine, standard_commands(), view_map);
    return program.run();
}

}  // namespace zv

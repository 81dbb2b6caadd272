#include "app/standard_commands.h"

#include "mapping/map_commands.h"
#include "shell/info_command.h"

namespace zv {

CommandTable standard_commands() {
    // The keys in the order the main menu lists its commands.
    return {
        {'V', saved_fat_command},
        {'F', fat_map_command},
        {'I', info_command},
    };
}

int run_program(Machine& machine) {
    Program program(machine, standard_commands());
    return program.run();
}

}  // namespace zv

/*
 * Closes a slot only while its flag is set, so a repeated call, or one on an unopened slot, does
 * nothing.
 */
#include "shell/program.h"

namespace zv {

void close_input_file(Program& program) {
    if (program.input.open != 0) program.machine.close_file(program.input.handle);
    program.input.open = 0;
}

void close_output_file(Program& program) {
    if (program.output.open != 0) program.machine.close_file(program.output.handle);
    program.output.open = 0;
}

}  // namespace zv

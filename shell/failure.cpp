/*
 * Both ways of reporting share one sequence; the second then leaves by the exception that
 * return_to_menu() throws.
 */
#include "shell/failure.h"

namespace zv {

void report_failure(Program& program, const uint8_t* text) {
    program.keyboard.beep();
    program.screen.print_text(text);
    program.keyboard.wait_any_key();
}

void fail_to_menu(Program& program, const uint8_t* text) {
    report_failure(program, text);
    return_to_menu();
}

}  // namespace zv

#include "shell/info_command.h"

#include "console/flow_text.h"
#include "texts/info_text.h"

namespace zv {

void info_command(Program& program) {
    program.screen.print_text(texts::kInfoScreen.data());
    flow_text(program.screen, texts::kInfoText.data());
    program.screen.hide_cursor();
    // Any key ends the page; which one does not matter.
    program.keyboard.read_key_upper();
}

}  // namespace zv

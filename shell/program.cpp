#include "shell/program.h"

#include <algorithm>

#include "shell/failure.h"
#include "shell/main_menu.h"
#include "shell/startup.h"
#include "texts/shell_texts.h"

namespace zv {

namespace {

constexpr uint8_t kOldestDos = 4;

// Ends the run: a blank screen with the cursor at row 1, column 0, and return code 0.
int leave_program(Program& program) {
    program.screen.print_text(texts::kLeaveScreen.data());
    program.machine.exit_program(0);
    return 0;
}

// Start-up's two refusals: the message, a key, and the end of the run.
int refuse_start(Program& program, const uint8_t* message) {
    report_failure(program, message);
    return leave_program(program);
}

enum class MenuChoice { CommandDone, Exit };

// From a reset state: the menu, its keys, and at most one command.
MenuChoice menu_pass(Program& program) {
    program.machine.set_video_mode(program.saved_video_mode);
    close_input_file(program);
    close_output_file(program);
    program.session = SessionState{};
    // A failure has shown its message and waited; the menu follows all the same.
    change_to_path(program, program.local_dir.data());
    draw_main_menu(program);
    for (;;) {
        // Only the character code counts: no special key or Esc carries a command letter.
        const uint8_t key = program.keyboard.read_key_upper().character;
        if (key == 'T') {
            program.start_reference = 1 - program.start_reference;
            draw_main_menu(program);
            continue;
        }
        if (key == 'X') return MenuChoice::Exit;
        const auto command = std::find_if(program.commands.begin(), program.commands.end(),
                                          [key](const Command& c) { return c.key == key; });
        if (command != program.commands.end()) {
            command->handler(program);
            return MenuChoice::CommandDone;
        }
    }
}

}  // namespace

Program::Program(Machine& machine_, CommandTable commands_, CommandHandler map_viewer_)
    : machine(machine_),
      commands(std::move(commands_)),
      map_viewer(map_viewer_),
      screen(machine_),
      keyboard(machine_, screen, session.console, line) {}

int Program::run() {
    machine.resize_memory();
    saved_video_mode = machine.get_video_mode();
    screen.setup_video();
    auto chunk = machine.allocate_memory(kChunkBufferParagraphs);
    auto store = machine.allocate_memory(kMapStoreParagraphs);
    if (!chunk || !store) return refuse_start(*this, texts::kNotEnoughMemory.data());
    chunk_buffer = std::move(*chunk);
    map_store = std::move(*store);
    chunk_buffer.resize(kChunkBufferSize);
    map_store.resize(kMapStoreSize);

    read_command_tail(*this);
    record_local_dir(*this);
    if (machine.get_dos_version() < kOldestDos) {
        return refuse_start(*this, texts::kDosTooOld.data());
    }
    std::fill_n(map_store.begin(), kMapStoreClearedBytes, uint8_t{' '});

    for (;;) {
        try {
            if (menu_pass(*this) == MenuChoice::Exit) return leave_program(*this);
        } catch (const ReturnToMenuSignal&) {
            // Whatever was in progress is abandoned; the next pass resets everything.
        }
    }
}

void return_to_menu() {
    throw ReturnToMenuSignal{};
}

}  // namespace zv

#include "explore/explore_terminal.h"

#include <csignal>
#include <memory>
#include <vector>

#include "console/exit_status.h"
#include "host/terminal/exit_signals.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal.h"

namespace zv::explore {
namespace {

// The explorer's cells as the terminal layer takes them: character and attribute pairs.
void pack(const ExplorerScreen& drawn, std::vector<uint8_t>& memory) {
    memory.resize(drawn.cells.size() * 2);
    for (size_t i = 0; i < drawn.cells.size(); ++i) {
        memory[2 * i] = drawn.cells[i].character;
        memory[2 * i + 1] = drawn.cells[i].attribute;
    }
}

// A click of the first button selects the cell under it; the wheel scrolls three lines.
// Gives whether the explorer changed.
bool take_mouse(Explorer& explorer, const host::MouseReport& mouse) {
    constexpr int kWheel = 64, kDrag = 32, kWheelLines = 3;
    const int button = mouse.button & ~(4 | 8 | 16);  // without Shift, Alt and Ctrl
    if (button == kWheel || button == kWheel + 1) {
        explorer.scroll(button == kWheel ? -kWheelLines : kWheelLines);
        return true;
    }
    if (button != 0 || !mouse.pressed || (mouse.button & kDrag) != 0) return false;
    explorer.click(mouse.row, mouse.column);
    return true;
}

}  // namespace

int run_on_terminal(Explorer& explorer, std::string& error) {
    // Before curses starts, so that curses leaves these signals to us.
    host::install_exit_signal_handlers();
    std::unique_ptr<host::Terminal> terminal = host::Terminal::open(error);
    if (!terminal) return exit_status::kFailure;
    host::KeyDecoder decoder(*terminal, terminal->utf8());
    terminal->report_mouse();
    ExplorerScreen drawn;
    std::vector<uint8_t> memory;
    host::TerminalSize laid_out{};  // the window's size that the explorer was laid out for
    bool due = true;                // the screen must be drawn before the next wait
    auto finish = [&](int status) {
        terminal->close();
        return status;
    };
    for (;;) {
        if (const int number = host::pending_exit_signal()) {
            return finish(exit_status::for_signal(number));
        }
        // The whole window, once it fits; the size notice stands there until then.
        if (terminal->fits() && terminal->size() != laid_out) {
            laid_out = terminal->size();
            explorer.resize(laid_out.columns, laid_out.rows);
            due = true;
        }
        if (due) {
            explorer.draw(drawn);
            pack(drawn, memory);
            due = false;
        }
        std::optional<host::CellPosition> cursor;
        if (drawn.cursor) cursor = host::CellPosition{drawn.cursor->row, drawn.cursor->column};
        terminal->show(memory, drawn.columns, drawn.rows, cursor);
        const std::optional<host::TerminalInput> input = decoder.next(-1);
        if (!input) continue;  // a signal, or a terminal that has gone: the check above
        switch (input->kind) {
            case host::InputKind::Key:
                // A key typed behind the size notice would act on a screen nobody sees.
                if (!terminal->fits()) break;
                if (explorer.press(input->key) == Explorer::Outcome::Leave) {
                    return finish(exit_status::kDone);
                }
                due = true;
                break;
            case host::InputKind::Interrupt:
                return finish(exit_status::for_signal(SIGINT));
            case host::InputKind::Quit:
                return finish(exit_status::for_signal(SIGQUIT));
            case host::InputKind::Suspend:
                terminal->suspend();
                break;
            case host::InputKind::Resize:
                terminal->resized();
                break;
            case host::InputKind::Redraw:
                terminal->redraw();
                break;
            case host::InputKind::Mouse:
                if (!terminal->fits()) break;
                if (take_mouse(explorer, input->mouse)) due = true;
                break;
        }
    }
}

}  // namespace zv::explore

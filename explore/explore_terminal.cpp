#include "explore/explore_terminal.h"

#include <csignal>
#include <memory>

#include "console/exit_status.h"
#include "console/pc_screen.h"
#include "host/terminal/exit_signals.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal.h"

namespace zv::explore {
namespace {

// The terminal layer shows the 80 × 25 cells of a PC screen; the explorer draws them.
void copy_to(const ExplorerScreen& drawn, PcScreen& pc) {
    std::span<uint8_t> memory = pc.memory();
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            const size_t at = static_cast<size_t>(row * kScreenColumns + column) * 2;
            ScreenCell cell;
            if (row < drawn.rows && column < drawn.columns) cell = drawn.at(row, column);
            memory[at] = cell.character;
            memory[at + 1] = cell.attribute;
        }
    }
    if (drawn.cursor && drawn.cursor->row < kScreenRows && drawn.cursor->column < kScreenColumns) {
        pc.set_cursor(
            {static_cast<uint8_t>(drawn.cursor->row), static_cast<uint8_t>(drawn.cursor->column)});
    } else {
        pc.set_cursor({kScreenRows, 0});  // parked: hidden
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
    explorer.resize(kScreenColumns, kScreenRows);
    PcScreen pc;
    ExplorerScreen drawn;
    bool due = true;  // the screen must be drawn before the next wait
    auto finish = [&](int status) {
        terminal->close();
        return status;
    };
    for (;;) {
        if (const int number = host::pending_exit_signal()) {
            return finish(exit_status::for_signal(number));
        }
        if (due) {
            explorer.draw(drawn);
            copy_to(drawn, pc);
            due = false;
        }
        terminal->show(pc);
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

// The exit signals, each case in a child process of its own (gtest death tests), since
// a signal's record lasts for the process.
#include "host/terminal/exit_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "host/linux/linux_machine.h"

namespace zv::host {
namespace {

std::unique_ptr<LinuxMachine> headless_machine() {
    RunSettings settings;
    settings.headless = true;
    return std::make_unique<LinuxMachine>(DriveTable{}, std::move(settings), nullptr);
}

TEST(ExitSignalsDeathTest, ASignalIsRecordedAndTheNextServiceCallEndsTheRun) {
    const struct {
        int number;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}, {SIGQUIT, 131}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                auto machine = headless_machine();
                install_exit_signal_handlers();
                std::raise(c.number);
                if (pending_exit_signal() != c.number) std::_Exit(99);
                machine->get_tick_count();
                std::_Exit(98);  // the tick read should not have returned
            },
            ::testing::ExitedWithCode(c.status), "")
            << "signal " << c.number;
    }
}

TEST(ExitSignalsDeathTest, ASecondSignalEndsAStuckProgramAtOnce) {
    EXPECT_EXIT(
        {
            install_exit_signal_handlers();
            std::raise(SIGTERM);
            std::raise(SIGINT);
            std::_Exit(98);
        },
        ::testing::ExitedWithCode(143), "");
}

}  // namespace
}  // namespace zv::host

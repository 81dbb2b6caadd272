// The exit signals, each case in a child process of its own (gtest death tests), since
// a signal's record lasts for the process.
#include "host/terminal/exit_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace zv::host {
namespace {

// The handler only records the first signal; ending the run is left to the machine.
TEST(ExitSignalsDeathTest, EachExitSignalIsRecordedAndTheProcessGoesOn) {
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        EXPECT_EXIT(
            {
                install_exit_signal_handlers();
                if (pending_exit_signal() != 0) std::_Exit(97);
                std::raise(number);
                std::_Exit(pending_exit_signal() == number ? 0 : 99);
            },
            ::testing::ExitedWithCode(0), "")
            << "signal " << number;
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

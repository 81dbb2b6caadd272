// The machine's services end the run on a pending exit signal, each case in a child
// process of its own (gtest death tests), since a signal's record lasts for the process.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <functional>

#include "host/linux/linux_machine.h"
#include "host/terminal/exit_signals.h"

namespace zv::host {
namespace {

std::unique_ptr<LinuxMachine> headless_machine() {
    RunSettings settings;
    settings.headless = true;
    return std::make_unique<LinuxMachine>(DriveTable{}, std::move(settings), nullptr);
}

TEST(SignalServicesDeathTest, ASignalIsRecordedAndTheNextServiceCallEndsTheRun) {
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

// The services that a long loop of the program may spin on, without ever reading a key or
// a tick: each must notice the signal too.
TEST(SignalServicesDeathTest, OutputAndFileServicesEndTheRunOnAPendingSignal) {
    const uint8_t byte = 'x';
    std::array<uint8_t, 512> buffer{};
    const struct {
        const char* service;
        std::function<void(LinuxMachine&)> call;
    } cases[] = {
        {"dos_char_out", [](LinuxMachine& m) { m.dos_char_out('x'); }},
        {"dos_print_string",
         [&](LinuxMachine& m) {
             m.dos_print_string({&byte, 1});
         }},
        {"open_file", [](LinuxMachine& m) { m.open_file("C:\\A"); }},
        {"create_file", [](LinuxMachine& m) { m.create_file("C:\\A", 0); }},
        {"read_file", [&](LinuxMachine& m) { m.read_file(5, buffer); }},
        {"write_file",
         [&](LinuxMachine& m) {
             m.write_file(5, {&byte, 1});
         }},
        {"absolute_read",
         [&](LinuxMachine& m) {
             m.absolute_read(2, {0, 1}, buffer);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                auto machine = headless_machine();
                install_exit_signal_handlers();
                std::raise(SIGTERM);
                c.call(*machine);
                std::_Exit(98);  // the service should not have returned
            },
            ::testing::ExitedWithCode(143), "")
            << c.service;
    }
}

}  // namespace
}  // namespace zv::host

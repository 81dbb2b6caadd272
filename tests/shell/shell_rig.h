// A program on a fake machine whose drive C: is a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "host/dos/mounts.h"
#include "shell/program.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_tree.h"

namespace zv::test {

// Drive C: (and D: when asked) mounted on temporary directories.
inline host::DriveTable drives_on(const TempTree& c, const TempTree* d = nullptr) {
    host::DriveTable drives;
    auto mount = [&drives](int index, const TempTree& dir) {
        host::MountResult mounted = host::mount_directory(dir.root().string());
        if (!mounted.drive) throw std::runtime_error("mount failed: " + mounted.error);
        drives[index] = std::move(mounted.drive);
    };
    mount(2, c);
    if (d != nullptr) mount(3, *d);
    return drives;
}

struct ShellRig {
    explicit ShellRig(CommandTable commands = {}, bool with_d_drive = false)
        : machine(drives_on(c_drive, with_d_drive ? &d_drive : nullptr)),
          program(machine, std::move(commands)) {}

    // Runs until X; the test fails when the keys run out first.
    int run_to_exit() {
        try {
            return program.run();
        } catch (const KeyScriptExhausted&) {
            ADD_FAILURE() << "the keys ran out before the program ended";
            return -1;
        }
    }
    // Runs until the keys run out, with the program waiting for one more.
    void run_until_keys_run_out() { EXPECT_THROW(program.run(), KeyScriptExhausted); }

    TempTree c_drive{"shell"};
    TempTree d_drive{"shell"};  // mounted only when asked for
    FakeMachine machine;
    Program program;
};

}  // namespace zv::test

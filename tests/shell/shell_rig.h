// A program on a fake machine whose drive C: is a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/dos/mounts.h"
#include "shell/program.h"
#include "tests/support/fake_machine.h"

namespace zv::test {

class TempDirectory {
  public:
    TempDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-shell-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    void make_directory(const std::string& relative) const {
        std::filesystem::create_directories(path_ / relative);
    }
    void make_file(const std::string& relative, const std::string& content = "x") const {
        std::ofstream(path_ / relative) << content;
    }

  private:
    std::filesystem::path path_;
};

// Drive C: (and D: when asked) mounted on temporary directories.
inline host::DriveTable drives_on(const TempDirectory& c, const TempDirectory* d = nullptr) {
    host::DriveTable drives;
    auto mount = [&drives](int index, const TempDirectory& dir) {
        host::MountResult mounted = host::mount_directory(dir.path().string());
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

    TempDirectory c_drive;
    TempDirectory d_drive;  // mounted only when asked for
    FakeMachine machine;
    Program program;
};

}  // namespace zv::test

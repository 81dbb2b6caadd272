// The tool on Linux: the command line, the terminal (or a headless run), the program.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/standard_commands.h"
#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"
#include "host/imaging/demo_volume.h"
#include "host/linux/linux_machine.h"
#include "host/linux/options.h"
#include "host/terminal/exit_signals.h"
#include "host/terminal/terminal.h"

namespace {

using namespace zv::host;
namespace exit_status = zv::exit_status;

// A problem may quote the command line, which can hold any bytes: they reach the terminal
// shown, never as controls or as half a character.
void complain(const std::string& problem) {
    std::fprintf(stderr, "%s: %s\n", kProgramName, zv::host::printable(problem).c_str());
}

// A command line refused for its form: the problem, where to read the right form, and
// `status`.
int refuse_command_line(const std::string& problem, int status) {
    complain(problem);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgramName);
    return status;
}

// --help and --version: `text` on standard output. A write that fails (a full disk, a
// closed descriptor) is an error, as it is to coreutils, and so is a close that fails.
int answer(const std::string& text) {
    int error = 0;
    if (std::fputs(text.c_str(), stdout) == EOF) error = errno;
    if (std::fclose(stdout) != 0 && error == 0) error = errno;
    if (error == 0) return exit_status::kDone;
    complain(std::string("write error: ") + std::strerror(error));
    return exit_status::kFailure;
}

int run(LinuxMachine& machine) {
    int status = exit_status::kDone;
    try {
        status = zv::run_program(machine);
    } catch (const std::exception& error) {
        machine.finish();
        complain(std::string("internal error: ") + error.what());
        return exit_status::kFailure;
    } catch (...) {
        machine.finish();
        complain("internal error");
        return exit_status::kFailure;
    }
    if (!machine.finish() && status == exit_status::kDone) status = exit_status::kFailure;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    // The batch options give the map without the screens, so they need no terminal and
    // no drive table.
    const zv::batch::BatchParse batch = zv::batch::parse_batch_options(arguments);
    switch (batch.action) {
        case zv::batch::BatchAction::NotBatch:
            break;
        case zv::batch::BatchAction::Help:
            return answer(usage_text());
        case zv::batch::BatchAction::Version:
            return answer(version_text());
        case zv::batch::BatchAction::Fail:
            return refuse_command_line(batch.error, batch.status);
        case zv::batch::BatchAction::Run:
            return zv::batch::run_batch(batch.options, {kProgramName, demo_volume_source});
    }

    char working_directory[PATH_MAX];
    if (getcwd(working_directory, sizeof working_directory) == nullptr) {
        complain("cannot tell the working directory");
        return exit_status::kFailure;
    }
    ParsedOptions options = parse_options(arguments, standard_mounters(), working_directory);
    switch (options.action) {
        case OptionsAction::Help:
            return answer(usage_text());
        case OptionsAction::Version:
            return answer(version_text());
        case OptionsAction::Fail:
            // Other statuses name a drive that would not mount, which no reading of the
            // usage mends.
            if (options.status == exit_status::kOptionError) {
                return refuse_command_line(options.error, options.status);
            }
            complain(options.error);
            return options.status;
        case OptionsAction::Run:
            break;
    }

    const bool headless = options.settings.headless;
    if (!headless && (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))) {
        complain("standard input and output must be a terminal (or run with --headless)");
        return exit_status::kFailure;
    }
    // Before curses starts, so that curses leaves these signals to us.
    install_exit_signal_handlers();
    std::unique_ptr<Terminal> terminal;
    if (!headless) {
        std::string error;
        terminal = Terminal::open(error);
        if (!terminal) {
            complain(error);
            return exit_status::kFailure;
        }
    }
    LinuxMachine machine(std::move(options.drives), std::move(options.settings),
                         std::move(terminal));
    return run(machine);
}

/*
 * Forks a program onto a new pseudo-terminal, types bytes into it and collects what it prints
 * until a text appears, the output goes quiet or the child ends. Output is always read through
 * read_some, one poll and at most one read; its callers differ in when they stop. A pid_ of -1
 * means there is no child to signal or reap, a master_ of -1 that there is no pty to use. The free
 * functions prepare arguments, walk the demo menus with send, read_until and settle, and count
 * scrolling sequences in captured output.
 */
#include "tests/support/pty_program.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace zv::test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds settle once output has begun, so that a program that never stops printing cannot hold a
// test.
constexpr auto kSettleCeiling = 3s;
constexpr auto kReapPoll = 10ms;

// Clamped at zero because poll takes a negative timeout as a wait without end. The cast drops
// fractions, so 0.9 ms left already counts as 0ms.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : 0ms;
}

[[noreturn]] void become_program(const std::string& binary,
                                 const std::vector<std::string>& arguments,
                                 const std::string& term) {
    if (term.empty()) {
        unsetenv("TERM");
    } else {
        setenv("TERM", term.c_str(), 1);
    }
    setenv("LC_ALL", "C.UTF-8", 1);
    // Curses programs let these two override the window size, which would hide the one given to
    // forkpty.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    // The colours are TERM's own, and the terminal is no tmux pane or screen region,
    // unless a test asks for them.
    unsetenv("COLORTERM");
    unsetenv("TMUX");
    unsetenv("STY");
    // A test that crashes the child on purpose wants its signal, not a core file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::vector<char*> argv;
    // execv wants char* but does not change the strings; the pointers borrow from `binary` and
    // `arguments`, which outlive the call.
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 is what shells give for a command not found.
    _exit(127);
}

}  // namespace

PtyProgram::PtyProgram(std::string binary, std::vector<std::string> arguments, int columns,
                       int rows, std::string term) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    // The size goes in with the fork, so the child's first size query already sees it.
    const pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
    if (pid == 0) become_program(binary, arguments, term);
    if (pid < 0) {
        master_ = -1;
        return;
    }
    pid_ = pid;
}

PtyProgram::~PtyProgram() {
    if (pid_ > 0) {
        // SIGKILL cannot be caught, so the blocking waitpid below returns and no zombie stays
        // behind.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PtyProgram::send(std::string_view bytes) {
    // write may take only part of the bytes, so the rest goes in further rounds. An interrupted
    // call is retried; another failure drops the remainder silently.
    while (!bytes.empty() && master_ >= 0) {
        const ssize_t written = write(master_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

void PtyProgram::resize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &size);
}

// On Linux the master side reads and sets the modes of the pty itself.
bool PtyProgram::modes(termios& into) const {
    return master_ >= 0 && tcgetattr(master_, &into) == 0;
}

void PtyProgram::set_modes(const termios& modes) {
    if (master_ >= 0) tcsetattr(master_, TCSANOW, &modes);
}

bool PtyProgram::read_some(std::string& into, std::chrono::milliseconds timeout) {
    if (master_ < 0) return false;
    pollfd wanted{master_, POLLIN, 0};
    const int ready = poll(&wanted, 1, static_cast<int>(timeout.count()));
    // After a hangup poll can still report POLLIN while bytes wait, so the last output is read
    // before this gives false.
    if (ready <= 0 || (wanted.revents & POLLIN) == 0) return false;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    // EIO once the child has closed its side: the same as an end of file.
    if (got <= 0) return false;
    last_read_at_ = Clock::now();
    into.append(buffer, static_cast<size_t>(got));
    return true;
}

std::string PtyProgram::read_until(std::string_view text, bool& found,
                                   std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = Clock::now() + limit;
    found = false;
    // All of `out` is searched each round, so a text split across two reads is still found.
    while (!(found = out.find(text) != std::string::npos)) {
        const auto left = left_until(deadline);
        if (left == 0ms || !read_some(out, left)) {
            // A read can fail because the child is gone; time is then all that is left.
            if (left_until(deadline) == 0ms) break;
            // After a hangup poll returns at once, and without this pause the loop would spin
            // until the deadline.
            std::this_thread::sleep_for(5ms);
        }
    }
    return out;
}

std::string PtyProgram::settle(std::chrono::milliseconds quiet,
                               std::chrono::milliseconds first_byte_limit) {
    std::string out;
    if (!read_some(out, first_byte_limit)) return out;
    const auto ceiling = Clock::now() + kSettleCeiling;
    // Each wait is the shorter of the two: with `quiet` at 30 ms and 10 ms left under the ceiling,
    // it waits 10 ms.
    while (left_until(ceiling) > 0ms && read_some(out, std::min(quiet, left_until(ceiling)))) {
    }
    return out;
}

int PtyProgram::end(std::string_view keys, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    send(keys);
    const int status = reap(limit);
    // reap gives the raw wait status: on Linux an exit with 3 arrives as 768, which WEXITSTATUS
    // turns back into 3.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int PtyProgram::reap(std::chrono::milliseconds limit, std::string* written) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        // Keep reading so that the child never blocks on a full pty while it restores
        // the terminal.
        std::string drained;
        read_some(drained, 0ms);
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (written != nullptr) *written += drained;
        if (reaped == pid_) {
            // What it wrote last may still wait in the pty.
            while (written != nullptr && read_some(*written, 0ms)) {
            }
            break;
        }
        // Checked after waitpid, so a child that has already ended is collected even with a limit
        // of zero.
        if (left_until(deadline) == 0ms) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(kReapPoll);
    }
    // Once reaped, the id may go to another process; forgetting it keeps the destructor from
    // killing that one.
    pid_ = -1;
    return status;
}

std::vector<std::string> through_env(const std::vector<std::string>& variables,
                                     const std::string& binary,
                                     const std::vector<std::string>& arguments) {
    // env reads leading NAME=VALUE words as settings and the next word as the program, so the
    // order matters.
    std::vector<std::string> all = variables;
    all.push_back(binary);
    all.insert(all.end(), arguments.begin(), arguments.end());
    return all;
}

std::string crash_signals_to_the_program() {
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr && given[0] != '\0' ? std::string(given) + ":" : "";
    // Later options win, so these go last: a given detect_leaks=0 becomes
    // detect_leaks=0:handle_segv=0 and so on.
    return "ASAN_OPTIONS=" + options + "handle_segv=0:handle_sigbus=0:handle_sigfpe=0";
}

std::string open_demo_map(PtyProgram& program, std::string& first_page) {
    if (!program.started()) return "the tool could not be started on a pty";
    const struct {
        const char* key;
        const char* shown;
        const char* failure;
    } steps[] = {
        {"", "Default File >", "the menu did not appear"},
        {"F", "HighLight a specified", "the F submenu did not appear"},
        {"1", "Type disk drive letter", "the drive prompt did not appear"},
        {"D", "D", "the drive letter was not echoed"},
        {"\r", " lines   PgUp/Dn", "the map of D: did not appear"},
    };
    std::string out;
    for (const auto& step : steps) {
        program.send(step.key);
        bool found = false;
        // Assigned, not appended, so after the loop `out` holds only what the last step wrote.
        out = program.read_until(step.shown, found);
        if (!found) return step.failure;
        // The text may come before the rest of the screen; what follows comes at once.
        out += program.settle(30ms, 30ms);
    }
    first_page = out;
    return "";
}

int scroll_operations(std::string_view out, int rows) {
    // With 25 rows this is "1;25", the whole screen, which is no smaller region.
    const std::string full_region = "1;" + std::to_string(rows);
    int count = 0;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] != '\033') continue;
        const char next = out[i + 1];
        if (next == 'D' || next == 'M') {
            ++count;
            ++i;
            continue;
        }
        if (next != '[') continue;
        size_t end = i + 2;
        while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) ||
                                    out[end] == ';' || out[end] == '?' || out[end] == '>')) {
            ++end;
        }
        // A sequence cut off at the end has no final byte and is not counted.
        if (end >= out.size()) break;
        const std::string_view parameters = out.substr(i + 2, end - i - 2);
        const char final_byte = out[end];
        i = end;
        // Private modes (\e[?...) share final bytes with the operations counted here.
        if (!parameters.empty() && !std::isdigit(static_cast<unsigned char>(parameters[0]))) {
            continue;
        }
        switch (final_byte) {
            case 'S':
            case 'T':
            case 'L':
            case 'M':
                ++count;
                break;
            case 'r':
                // With 25 rows, \e[5;20r counts, while \e[1;25r and a bare \e[r restore the full
                // screen and do not.
                if (!parameters.empty() && parameters != full_region) ++count;
                break;
            default:
                break;
        }
    }
    return count;
}

int leave_and_exit(PtyProgram& program) {
    bool found = false;
    program.send("\033");
    program.read_until("Default File >", found);
    program.settle(30ms, 30ms);
    return program.end("X");
}

}  // namespace zv::test

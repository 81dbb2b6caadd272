#include "host/terminal/exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "console/exit_status.h"

namespace zv::host {

namespace {

// A signal handler can reach nothing but statics, so the one run's signal state lives
// here rather than in the machine.
volatile std::sig_atomic_t g_pending_signal = 0;
volatile std::sig_atomic_t g_resize_pending = 0;
volatile std::sig_atomic_t g_stop_pending = 0;
volatile std::sig_atomic_t g_continued = 0;
// The self-pipe that wakes a wait: [0] is read, [1] written by the handlers.
int g_wake[2] = {-1, -1};
volatile std::sig_atomic_t g_restore_armed = 0;
int g_restore_fd = -1;
termios g_restore_modes{};
char g_reset_bytes[256];
size_t g_reset_length = 0;

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_before_crash[std::size(kCrashSignals)];
// A crash from a stack overflow has no stack left to run its handler on.
alignas(16) char g_crash_stack[64 * 1024];

void wake() {
    const int saved = errno;
    if (g_wake[1] >= 0) {
        const char byte = 0;
        // A full pipe already wakes the wait.
        ssize_t ignored = write(g_wake[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void make_wake_pipe() {
    if (g_wake[0] >= 0) return;
    if (pipe2(g_wake, O_NONBLOCK | O_CLOEXEC) != 0) g_wake[0] = g_wake[1] = -1;
}

void on_resize(int) {
    g_resize_pending = 1;
    wake();
}

void on_stop_request(int) {
    g_stop_pending = 1;
    wake();
}

void on_continued(int) {
    g_continued = 1;
    wake();
}

// Async-signal-safe: the terminal's modes and its normal screen back, once.
void restore_terminal_now() {
    if (!g_restore_armed) return;
    g_restore_armed = 0;
    tcsetattr(g_restore_fd, TCSANOW, &g_restore_modes);
    ssize_t ignored = write(g_restore_fd, g_reset_bytes, g_reset_length);
    (void)ignored;
}

void on_exit_signal(int number) {
    if (g_pending_signal == 0) {
        g_pending_signal = number;
        wake();
        return;
    }
    restore_terminal_now();
    _exit(exit_status::for_signal(g_pending_signal));
}

void on_crash(int number, siginfo_t* info, void*) {
    const int saved = errno;
    restore_terminal_now();
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        if (kCrashSignals[i] == number) sigaction(number, &g_before_crash[i], nullptr);
    }
    // A fault comes again when the instruction runs again on return, now to the handler
    // from before; a signal that was sent must be sent again. Blocked while this handler
    // runs, it comes as soon as it returns.
    if (info == nullptr || info->si_code <= 0) raise(number);
    errno = saved;
}

void install_crash_handlers() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t own{};
        own.ss_sp = g_crash_stack;
        own.ss_size = sizeof g_crash_stack;
        sigaltstack(&own, nullptr);
    }
    struct sigaction action {};
    action.sa_sigaction = on_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < std::size(kCrashSignals); ++i) {
        sigaction(kCrashSignals[i], &action, &g_before_crash[i]);
    }
}

}  // namespace

void install_exit_signal_handlers() {
    make_wake_pipe();
    struct sigaction action {};
    action.sa_handler = on_exit_signal;
    sigemptyset(&action.sa_mask);
    for (int number : kExitSignals) sigaddset(&action.sa_mask, number);
    // No SA_RESTART: a blocked read returns, so the signal is acted on at once.
    action.sa_flags = 0;
    for (int number : kExitSignals) sigaction(number, &action, nullptr);
    install_crash_handlers();
}

int pending_exit_signal() {
    return g_pending_signal;
}

void install_resize_handler() {
    make_wake_pipe();
    struct sigaction action {};
    action.sa_handler = on_resize;
    sigemptyset(&action.sa_mask);
    // Waits are woken through the pipe; interrupted calls need not fail for it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

bool take_resize() {
    if (g_resize_pending == 0) return false;
    g_resize_pending = 0;
    return true;
}

void install_stop_handlers() {
    make_wake_pipe();
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (current.sa_handler != SIG_IGN) {
        action.sa_handler = on_stop_request;
        sigaction(SIGTSTP, &action, nullptr);
    }
    action.sa_handler = on_continued;
    sigaction(SIGCONT, &action, nullptr);
}

bool take_stop_request() {
    if (g_stop_pending == 0) return false;
    g_stop_pending = 0;
    return true;
}

bool take_continued() {
    if (g_continued == 0) return false;
    g_continued = 0;
    return true;
}

int signal_wake_fd() {
    return g_wake[0];
}

void drain_signal_wake() {
    char bytes[64];
    while (g_wake[0] >= 0 && read(g_wake[0], bytes, sizeof bytes) > 0) {
    }
}

void arm_emergency_restore(int fd, const termios& modes, const std::string& reset) {
    g_restore_armed = 0;
    g_restore_fd = fd;
    g_restore_modes = modes;
    g_reset_length = std::min(reset.size(), sizeof g_reset_bytes - 1);
    std::memcpy(g_reset_bytes, reset.data(), g_reset_length);
    g_restore_armed = 1;
}

void disarm_emergency_restore() {
    g_restore_armed = 0;
}

}  // namespace zv::host

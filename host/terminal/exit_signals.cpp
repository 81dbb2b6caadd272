#include "host/terminal/exit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "console/exit_status.h"

namespace zv::host {

namespace {

// A signal handler can reach nothing but statics, so the one run's signal state lives
// here rather than in the machine.
volatile std::sig_atomic_t g_pending_signal = 0;
volatile std::sig_atomic_t g_resize_pending = 0;
// The self-pipe that wakes a wait: [0] is read, [1] written by the handlers.
int g_wake[2] = {-1, -1};
volatile std::sig_atomic_t g_restore_armed = 0;
int g_restore_fd = -1;
termios g_restore_modes{};
char g_reset_bytes[256];
size_t g_reset_length = 0;

constexpr int kExitSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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

void on_exit_signal(int number) {
    if (g_pending_signal == 0) {
        g_pending_signal = number;
        wake();
        return;
    }
    if (g_restore_armed) {
        tcsetattr(g_restore_fd, TCSANOW, &g_restore_modes);
        ssize_t ignored = write(g_restore_fd, g_reset_bytes, g_reset_length);
        (void)ignored;
    }
    _exit(exit_status::for_signal(g_pending_signal));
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

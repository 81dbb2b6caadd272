// The signals that end the tool: SIGINT, SIGTERM, SIGHUP and SIGQUIT; and SIGWINCH, a
// change of the terminal's size.
//
// The handler only records the signal; the machine notices it at its next service call
// and ends the run in the ordinary way, terminal restored. Should a second signal come
// before that (the program is stuck), the handler restores the terminal itself with
// async-signal-safe calls and ends the process.
#pragma once

#include <termios.h>

#include <string>

namespace zv::host {

// Before curses starts, so that curses leaves these signals to us.
void install_exit_signal_handlers();

// The first exit signal received, 0 while none has come.
int pending_exit_signal();

// Catches SIGWINCH, before curses starts, so that curses leaves it to us too.
void install_resize_handler();
// True once for each change of size that has come since the last call.
bool take_resize();

// A descriptor that becomes readable when one of these signals comes, so that a wait can
// include them without a race: a signal that came before the wait began still wakes it.
// -1 until a handler is installed.
int signal_wake_fd();
// Empties it, once what woke the wait has been taken.
void drain_signal_wake();

// What the emergency exit puts back: the modes of terminal `fd` and the bytes that
// return it to its normal screen (`reset`, cut at 255 bytes).
void arm_emergency_restore(int fd, const termios& modes, const std::string& reset);
void disarm_emergency_restore();

}  // namespace zv::host

// The signals that end the tool: SIGINT, SIGTERM, SIGHUP and SIGQUIT; those of a crash:
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT; SIGWINCH, a change of the terminal's size;
// and SIGTSTP and SIGCONT, a stop asked for from outside and a run that goes on after one.
//
// The handler of an exit signal only records it; the machine notices it at its next
// service call and ends the run in the ordinary way, terminal restored. Should a second
// signal come before that (the program is stuck), the handler restores the terminal itself
// with async-signal-safe calls and ends the process. A crash cannot wait: its handler
// restores the terminal at once and lets the signal end the process as it would have.
#pragma once

#include <termios.h>

#include <string>

namespace zv::host {

// Before curses starts, so that curses leaves these signals to us. The crash signals
// keep whatever handled them before (a sanitizer's report, say), after the terminal is
// restored.
void install_exit_signal_handlers();

// The first exit signal received, 0 while none has come.
int pending_exit_signal();

// Catches SIGWINCH, before curses starts, so that curses leaves it to us too.
void install_resize_handler();
// True once for each change of size that has come since the last call.
bool take_resize();

// Catches SIGTSTP, unless it is ignored (no job control), and SIGCONT; before curses
// starts, which would otherwise stop the tool with its own handler, and draw on resuming
// a screen that it does not know.
void install_stop_handlers();
// True once for each SIGTSTP that has come since the last call: the tool is to stop.
bool take_stop_request();
// True once after the tool has run on after a stop, however it was stopped.
bool take_continued();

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

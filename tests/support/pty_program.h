// The built tool on a pseudo-terminal of its own, driven by key bytes as a terminal
// emulator would send them, with everything it writes to the terminal read back. For
// measuring and checking what reaches the terminal, byte for byte.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

using namespace std::chrono_literals;

class PtyProgram {
  public:
    // Starts `binary` with `arguments` on a new pty of `columns` × `rows`, with
    // TERM=`term` (unset when `term` is empty) and a UTF-8 locale. started() says whether
    // the child could be made.
    PtyProgram(std::string binary, std::vector<std::string> arguments, int columns = 80,
               int rows = 25, std::string term = "xterm-256color");
    // Ends the child if it still runs: after end() gave it no way out, by SIGKILL.
    ~PtyProgram();
    PtyProgram(const PtyProgram&) = delete;
    PtyProgram& operator=(const PtyProgram&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id, for reading what it costs from /proc; -1 once it has ended.
    pid_t pid() const { return pid_; }
    // When the last byte so far was read from the child.
    std::chrono::steady_clock::time_point last_read_at() const { return last_read_at_; }

    void send(std::string_view bytes);

    // Gives the pty a new size, which sends the child SIGWINCH.
    void resize(int columns, int rows);
    // The pty's modes as the child left them or set them; false once it cannot be read.
    bool modes(termios& into) const;
    // Sets the pty's modes, as a shell does while the child is stopped.
    void set_modes(const termios& modes);

    // Reads until `text` has appeared in what was read since the call, for at most
    // `limit`; gives everything read, and whether `text` was seen in `found`.
    std::string read_until(std::string_view text, bool& found,
                           std::chrono::milliseconds limit = 5s);

    // Reads all that one key's effect writes: waits up to `first_byte_limit` for output
    // to begin, then reads until the terminal has been quiet for `quiet`. Gives "" when
    // nothing came. Never reads for longer than `first_byte_limit` plus 3 s.
    std::string settle(std::chrono::milliseconds quiet = 30ms,
                       std::chrono::milliseconds first_byte_limit = 1s);

    // Sends `keys` (meant to leave the tool) and reaps the child, killing it when it has
    // not ended within `limit`. Gives its exit status, or -1 when it had to be killed or
    // did not exit normally.
    int end(std::string_view keys, std::chrono::milliseconds limit = 3s);
    // Reads on until the child ends by itself within `limit`, and gives its wait status
    // (for WIFSIGNALED and the like); -1 when it had to be killed. What it wrote meanwhile
    // is added to `written` where one is given.
    int reap(std::chrono::milliseconds limit = 3s, std::string* written = nullptr);

  private:
    // Appends what one read gives within `timeout`; false on timeout, EOF or error.
    bool read_some(std::string& into, std::chrono::milliseconds timeout);

    pid_t pid_ = -1;
    int master_ = -1;
    std::chrono::steady_clock::time_point last_read_at_{};
};

// The arguments of a PtyProgram of "/usr/bin/env" that runs `binary` with `arguments`,
// and with `variables` ("NAME=VALUE") added to the environment.
std::vector<std::string> through_env(const std::vector<std::string>& variables,
                                     const std::string& binary,
                                     const std::vector<std::string>& arguments);

// The variable that leaves the crash signals to the program in a sanitizer build too,
// whose own handlers would report such a signal and exit with a status instead; the
// options that the environment already gives are kept.
std::string crash_signals_to_the_program();

// Takes the tool started with --demo from its menu to the map of drive D: (F, 1, D,
// Enter). Gives "" when the map came up, with what showing it wrote in `first_page`;
// otherwise which step failed.
std::string open_demo_map(PtyProgram& program, std::string& first_page);

// Leaves a screen with Esc, waits for the main menu to be drawn, then ends the tool with X.
// Waiting matters: an X that follows the Esc too closely is Alt+X. Gives end()'s status.
int leave_and_exit(PtyProgram& program);

// The scrolling operations in terminal output `out`: scroll up or down (CSI n S, CSI n T),
// index and reverse index (ESC D, ESC M), insert and delete lines (CSI n L, CSI n M) and
// scrolling regions set to less than `rows` lines (CSI t;b r). Each counts once.
int scroll_operations(std::string_view out, int rows = 25);

}  // namespace zv::test

// The PC that the tool runs on under Linux: an active VGA in mode 3 whose screen is a
// terminal (or, headless, memory only), a BIOS keyboard fed by the terminal and the
// scripted keys, an 18.2 Hz tick from the monotonic clock, and DOS 6 over the drive table.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "console/pc_screen.h"
#include "host/dos/dos_machine.h"
#include "host/linux/key_script.h"
#include "host/linux/options.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal.h"

namespace zv::host {

class LinuxMachine : public DosMachine {
  public:
    // Ends the process with a status; never returns.
    using Ender = std::function<void(int status)>;

    // `terminal` null means headless. `end` is how a run ends at once (Ctrl+C, a
    // signal, headless keys used up); the default finishes and exits the process.
    LinuxMachine(DriveTable drives, RunSettings settings, std::unique_ptr<Terminal> terminal,
                 Ender end = {});
    ~LinuxMachine() override;

    // Gives the terminal back and writes the --screen file. Every way out calls it; the
    // first call does the work. False when the screen file could not be written.
    bool finish();
    // finish(), then the end of the process with `status`.
    [[noreturn]] void end_at_once(int status);

    // ---- Machine ----
    uint8_t get_ega_info() override;
    uint8_t bios_data_byte(uint16_t offset) override;
    uint16_t bios_data_word(uint16_t offset) override;
    uint8_t read_port(uint16_t port) override;
    std::span<uint8_t> video_memory(uint16_t segment) override;
    BiosKey read_keyboard() override;
    uint16_t get_tick_count() override;

  private:
    void ring_bell() override;
    // An exit signal that has come ends the run before the service is done.
    void before_service() override;
    // As before_service(), and long reads and writes show the screen as they go.
    void before_transfer() override;
    // Ends the run at once if an exit signal has come.
    void check_for_exit();
    // Whatever was drawn reaches the terminal.
    void flush();
    // Flushes during long work too, at most every few tenths of a second.
    void flush_if_due();
    // Acts on one input: terminal keys here, BIOS keys into the type-ahead buffer.
    void handle_input(const TerminalInput& input);
    // Takes what the terminal has already sent, without waiting.
    void poll_terminal();

    RunSettings settings_;
    std::deque<ScriptedKey> script_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<KeyDecoder> decoder_;
    Ender end_;
    std::deque<BiosKey> type_ahead_;
    uint16_t headless_ticks_ = 0;
    uint8_t retrace_toggle_ = 0;
    std::optional<uint16_t> last_tick_read_;
    std::chrono::steady_clock::time_point last_flush_{};
    bool finished_ = false;
};

// The --screen file's content: 25 lines of 80 UTF-8 glyphs, each ended by a line feed,
// or, when `binary`, the 4,000 bytes of video memory as they stand.
std::string screen_file_content(const PcScreen& screen, bool binary);

// True for a --screen file name that asks for the binary form: one ending in ".bin".
bool wants_binary_screen(const std::string& file_name);

}  // namespace zv::host

// The PC that the tool runs on under Linux: an active VGA in mode 3 whose screen is a
// terminal (or, headless, memory only), a BIOS keyboard fed by the terminal and the
// scripted keys, an 18.2 Hz tick from the monotonic clock, and DOS 6 over the drive table.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "console/machine.h"
#include "console/pc_screen.h"
#include "host/dos/dos_services.h"
#include "host/linux/key_script.h"
#include "host/linux/options.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/terminal.h"

namespace zv::host {

// The exit status of a headless run whose scripted keys ran out while it waited for one.
inline constexpr int kKeysExhaustedStatus = 3;

class LinuxMachine : public Machine {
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

    const PcScreen& screen() const { return screen_; }
    std::optional<uint8_t> exit_code() const { return exit_code_; }

    // ---- Machine ----
    uint8_t get_video_mode() override;
    void set_video_mode(uint8_t mode) override;
    void set_hardware_cursor(CursorPosition position) override;
    CursorPosition get_hardware_cursor() override;
    void scroll_window_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                          CursorPosition bottom_right) override;
    uint8_t read_cell_attribute() override;
    uint8_t get_ega_info() override;
    uint8_t bios_data_byte(uint16_t offset) override;
    uint16_t bios_data_word(uint16_t offset) override;
    uint8_t read_port(uint16_t port) override;
    std::span<uint8_t> video_memory(uint16_t segment) override;
    BiosKey read_keyboard() override;
    uint16_t get_tick_count() override;
    void dos_char_out(uint8_t character) override;
    void dos_print_string(std::span<const uint8_t> text) override;
    void resize_memory() override {}
    std::optional<std::vector<uint8_t>> allocate_memory(uint32_t paragraphs) override;
    uint8_t get_dos_version() override;
    void exit_program(uint8_t return_code) override;
    CommandTail command_tail() override { return command_tail_; }
    uint8_t get_default_drive() override;
    bool select_drive(uint8_t drive) override;
    std::string get_current_directory() override;
    uint16_t change_directory(const std::string& path) override;
    DosResult open_file(const std::string& path) override;
    DosResult create_file(const std::string& path, uint8_t attribute) override;
    DosResult read_file(uint16_t handle, std::span<uint8_t> buffer) override;
    DosResult write_file(uint16_t handle, std::span<const uint8_t> data) override;
    uint16_t close_file(uint16_t handle) override;
    uint8_t find_first_fcb(const FileControlBlock& fcb, DiskTransferArea& dta) override;
    uint16_t get_device_parameters(uint8_t drive_number, DeviceParameterBlock& block) override;
    uint16_t absolute_read(uint8_t drive_index, const SectorRequest& request,
                           std::span<uint8_t> buffer) override;

  private:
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
    void ring_bell();

    PcScreen screen_;
    DosServices dos_;
    RunSettings settings_;
    std::deque<ScriptedKey> script_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<KeyDecoder> decoder_;
    Ender end_;
    CommandTail command_tail_{};
    std::deque<BiosKey> type_ahead_;
    uint16_t headless_ticks_ = 0;
    uint8_t retrace_toggle_ = 0;
    std::optional<uint16_t> last_tick_read_;
    std::chrono::steady_clock::time_point last_flush_{};
    std::optional<uint8_t> exit_code_;
    bool finished_ = false;
};

// The --screen file's content: 25 lines of 80 UTF-8 glyphs, each ended by a line feed,
// or, when `binary`, the 4,000 bytes of video memory as they stand.
std::string screen_file_content(const PcScreen& screen, bool binary);

// True for a --screen file name that asks for the binary form: one ending in ".bin".
bool wants_binary_screen(const std::string& file_name);

}  // namespace zv::host

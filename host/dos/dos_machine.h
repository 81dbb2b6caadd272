// A PC running DOS over the drive table, with its text screen in memory: the video, memory,
// process and file services, which are the same wherever the machine runs. What is left to
// a subclass is where keys and ticks come from, how the adapter answers the BIOS, and what
// becomes of the screen and the bell.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/machine.h"
#include "console/pc_screen.h"
#include "host/dos/dos_services.h"

namespace zv::host {

class DosMachine : public Machine {
  public:
    // `default_drive` is 0 for A.
    DosMachine(DriveTable drives, uint8_t default_drive);
    ~DosMachine() override;

    PcScreen& screen() { return screen_; }
    const PcScreen& screen() const { return screen_; }
    DosServices& dos() { return dos_; }
    // The return code that the program asked to end with, once it has.
    std::optional<uint8_t> exit_code() const { return exit_code_; }

    // ---- Machine ----
    uint8_t get_video_mode() override;
    void set_video_mode(uint8_t mode) override;
    void set_hardware_cursor(CursorPosition position) override;
    CursorPosition get_hardware_cursor() override;
    void scroll_window_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                          CursorPosition bottom_right) override;
    uint8_t read_cell_attribute() override;
    void dos_char_out(uint8_t character) override;
    void dos_print_string(std::span<const uint8_t> text) override;
    void resize_memory() override {}
    std::optional<std::vector<uint8_t>> allocate_memory(uint32_t paragraphs) override;
    uint8_t get_dos_version() override { return dos_version_; }
    void exit_program(uint8_t return_code) override { exit_code_ = return_code; }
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

  protected:
    // Sounds a BEL that DOS character output has written.
    virtual void ring_bell() = 0;
    // Called before character output and before a file is opened or created: the services
    // that a program calls however long it runs, where a machine can look at what has come
    // in meanwhile.
    virtual void before_service() {}
    // Called before each file read or write and each absolute disk read, the steps of long
    // work, which a machine may want to show the screen between.
    virtual void before_transfer() {}

    void set_dos_version(uint8_t major) { dos_version_ = major; }
    void set_command_tail(const CommandTail& tail) { command_tail_ = tail; }

  private:
    void teletype(uint8_t character);

    PcScreen screen_;
    DosServices dos_;
    uint8_t dos_version_ = 6;
    CommandTail command_tail_{};
    std::optional<uint8_t> exit_code_;
};

}  // namespace zv::host

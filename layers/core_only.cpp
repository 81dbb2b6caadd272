// The program core with a machine that has no host behind it: no drives, no terminal, one
// key (X). That this links shows that the core reaches nothing of host/; that it runs to
// the exit shows that it needs nothing more than the Machine seam.
#include <cstdio>
#include <cstdlib>

#include "app/standard_commands.h"
#include "console/pc_screen.h"

namespace {

using namespace zv;

constexpr BiosKey kExitKey{'X', 0x2D};
// The limit on key reads, which turns an endless key loop into a failing exit.
constexpr int kKeyBudget = 100;
constexpr uint16_t kNoDrives = dos_error::kInvalidDrive;

// Screen calls all act on one PcScreen, so what the core writes by teletype, by scrolling or
// straight into video memory is what it reads back. Disk and file calls answer with fixed DOS
// errors and keep no state; only the screen, the tick count and the key count change during a run.
class StubMachine : public Machine {
  public:
    // Public so that main can report it after the run.
    int keys_read = 0;

    uint8_t get_video_mode() override { return screen_.mode(); }
    void set_video_mode(uint8_t mode) override { screen_.set_mode(mode); }
    void set_hardware_cursor(CursorPosition position) override { screen_.set_cursor(position); }
    CursorPosition get_hardware_cursor() override { return screen_.cursor(); }
    void scroll_window_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                          CursorPosition bottom_right) override {
        screen_.scroll_up(lines, attribute, top_left, bottom_right);
    }
    uint8_t read_cell_attribute() override { return screen_.attribute_at_cursor(); }
    uint8_t get_ega_info() override { return 0; }
    uint8_t bios_data_byte(uint16_t) override { return 0; }
    uint16_t bios_data_word(uint16_t) override { return 0; }
    uint8_t read_port(uint16_t) override { return 0; }
    std::span<uint8_t> video_memory(uint16_t segment) override {
        // Only the colour text segment has memory behind it; any other gets an empty span, which
        // must not be indexed.
        if (segment != kColourVideoSegment) return {};
        return screen_.memory();
    }
    BiosKey read_keyboard() override {
        // A core that never takes X as the exit would loop here for ever.
        if (++keys_read > kKeyBudget) std::exit(2);
        return kExitKey;
    }
    // Time moves on by 10 ticks at each call, so a loop that polls for a later tick makes progress
    // without a real clock. The count wraps at 16 bits: after 65530 comes 4.
    uint16_t get_tick_count() override { return ticks_ += 10; }
    void dos_char_out(uint8_t character) override { screen_.teletype(character); }
    void dos_print_string(std::span<const uint8_t> text) override {
        for (const uint8_t c : text) {
            // DOS strings end at "$", which is not printed itself; without one, the whole span is
            // written.
            if (c == '$') break;
            screen_.teletype(c);
        }
    }
    void resize_memory() override {}
    std::optional<std::vector<uint8_t>> allocate_memory(uint32_t paragraphs) override {
        // A paragraph is 16 bytes, so 4096 of them give 65536 zeroed bytes. The cast comes before
        // the multiplication so that the product is formed in size_t, not in 32 bits.
        return std::vector<uint8_t>(static_cast<size_t>(paragraphs) * 16);
    }
    uint8_t get_dos_version() override { return 6; }
    // Returns to its caller, unlike the DOS call, so the core has to unwind to main by itself; the
    // code passed here is dropped, and the status comes from run_program.
    void exit_program(uint8_t) override {}
    CommandTail command_tail() override { return {}; }
    uint8_t get_default_drive() override { return 2; }
    // Accepts only the number that get_default_drive gives, so selecting the current drive again
    // works and any other fails.
    bool select_drive(uint8_t drive) override { return drive == 2; }
    std::string get_current_directory() override { return ""; }
    uint16_t change_directory(const std::string&) override { return dos_error::kPathNotFound; }
    DosResult open_file(const std::string&) override { return {dos_error::kFileNotFound, 0}; }
    DosResult create_file(const std::string&, uint8_t) override {
        return {dos_error::kAccessDenied, 0};
    }
    DosResult read_file(uint16_t, std::span<uint8_t>) override {
        return {dos_error::kInvalidHandle, 0};
    }
    DosResult write_file(uint16_t, std::span<const uint8_t>) override {
        return {dos_error::kInvalidHandle, 0};
    }
    uint16_t close_file(uint16_t) override { return dos_error::kInvalidHandle; }
    // FFh is the DOS answer for no matching file.
    uint8_t find_first_fcb(const FileControlBlock&, DiskTransferArea&) override { return 0xFF; }
    uint16_t get_device_parameters(uint8_t, DeviceParameterBlock&) override { return kNoDrives; }
    uint16_t absolute_read(uint8_t, const SectorRequest&, std::span<uint8_t>) override {
        return dos_error::kGeneralFailure;
    }

  private:
    PcScreen screen_;
    uint16_t ticks_ = 0;
};

}  // namespace

int main() {
    StubMachine machine;
    const int status = run_program(machine);
    std::printf("the core ran alone: status %d after %d key(s)\n", status, machine.keys_read);
    return status;
}

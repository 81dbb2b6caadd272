// A machine for the tests: an in-memory screen, keys from a script, a tick count that
// advances as it is read, settable DOS version and adapter, injectable faults, and the
// real drive table for the DOS services.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/bios_keys.h"
#include "console/machine.h"
#include "console/pc_screen.h"
#include "host/dos/dos_machine.h"

namespace zv::test {

// Thrown by read_keyboard when the key script has run out: the test fails clearly instead
// of hanging. The one exception that crosses the machine interface, in tests only.
struct KeyScriptExhausted : std::runtime_error {
    KeyScriptExhausted() : std::runtime_error("the key script ran out") {}
};

// Keys as the BIOS gives them: the host's US keyboard table, and two keys it has no
// name for.
namespace keys {
using namespace bios;
inline constexpr BiosKey kCtrlM{0x0D, 0x32};
inline constexpr BiosKey kF1 = function_key(1);
}  // namespace keys

enum class Adapter { Vga, ColourWithoutEga, Monochrome };

struct WriteRecord {
    uint16_t handle = 0;
    size_t requested = 0;
    size_t written = 0;
};

class FakeMachine : public host::DosMachine {
  public:
    // No drive mounted; the default drive is C:.
    FakeMachine();
    explicit FakeMachine(host::DriveTable drives, uint8_t default_drive = 2);
    ~FakeMachine() override;

    // ---- The key script ----
    // Each character as its US-keyboard key ("\r" is Enter, "\x1b" Esc, "\b" Backspace).
    void type(std::string_view characters);
    void press(BiosKey key);
    size_t keys_left() const { return keys_.size(); }
    // Called at every key read, before the key is taken: a test looks at the screen as the
    // program waits, or marks it to see whether it is drawn again.
    void on_key_read(std::function<void(FakeMachine&)> hook) { key_hook_ = std::move(hook); }

    // ---- The screen ----
    // Row `row` as its 80 character bytes.
    std::string text(int row) const;
    // Row `row` as its 80 attribute bytes.
    std::vector<uint8_t> attributes(int row) const;
    uint8_t character_at(int row, int column) const;
    uint8_t attribute_at(int row, int column) const;
    CursorPosition hardware_cursor() const { return screen().cursor(); }

    // ---- Settings ----
    void set_adapter(Adapter adapter);
    using DosMachine::set_dos_version;
    void fail_allocations(bool fail) { fail_allocations_ = fail; }
    // Fixes the tick count at `ticks`; from then on it advances by `step` per read.
    void set_tick_count(uint16_t ticks, uint16_t step = 1);
    void set_command_tail(std::string_view tail);

    // ---- Faults ----
    // The next read_file fails with `error`.
    void fail_next_file_read(uint16_t error) { file_read_error_ = error; }
    // Absolute read number `n` (counting from 0) fails with `error`.
    void fail_absolute_read(int n, uint16_t error);
    // Writes move at most `bytes` more bytes in all; a write past that is short.
    void limit_writes(size_t bytes) { write_budget_ = bytes; }

    // ---- What the program did ----
    const std::vector<WriteRecord>& write_log() const { return write_log_; }
    const std::vector<SectorRequest>& absolute_reads() const { return absolute_reads_; }
    int bells() const { return bells_; }
    int port_reads() const { return port_reads_; }

    // ---- Machine ----
    uint8_t get_ega_info() override;
    uint8_t bios_data_byte(uint16_t offset) override;
    uint16_t bios_data_word(uint16_t offset) override;
    uint8_t read_port(uint16_t port) override;
    std::span<uint8_t> video_memory(uint16_t segment) override;
    BiosKey read_keyboard() override;
    uint16_t get_tick_count() override;
    std::optional<std::vector<uint8_t>> allocate_memory(uint32_t paragraphs) override;
    DosResult read_file(uint16_t handle, std::span<uint8_t> buffer) override;
    DosResult write_file(uint16_t handle, std::span<const uint8_t> data) override;
    uint16_t absolute_read(uint8_t drive_index, const SectorRequest& request,
                           std::span<uint8_t> buffer) override;

  private:
    void ring_bell() override { ++bells_; }

    std::deque<BiosKey> keys_;
    std::function<void(FakeMachine&)> key_hook_;
    Adapter adapter_ = Adapter::Vga;
    bool fail_allocations_ = false;
    uint16_t ticks_ = 0;
    uint16_t tick_step_ = 1;
    uint16_t file_read_error_ = 0;
    std::vector<std::pair<int, uint16_t>> absolute_read_faults_;
    std::optional<size_t> write_budget_;
    std::vector<WriteRecord> write_log_;
    std::vector<SectorRequest> absolute_reads_;
    int bells_ = 0;
    int port_reads_ = 0;
    uint8_t retrace_toggle_ = 0;
};

}  // namespace zv::test

/*
 * Answers the program's BIOS and DOS calls from state that a test sets beforehand: a key queue, a
 * tick count, an adapter and a few armed faults. The video answers are all derived from the one
 * adapter setting, so they agree with each other. File, memory and sector calls go on to
 * DosMachine unless a fault stops or shortens them. Writes, sector reads, port reads and bells are
 * recorded for the test to look at afterwards.
 */
#include "tests/support/fake_machine.h"

#include <algorithm>
#include <array>

#include "host/dos/command_tail.h"

namespace zv::test {

namespace {

// A video BIOS without the EGA call leaves BL at the 10h it was called with.
constexpr uint8_t kNoEgaAnswer = 0x10;
constexpr uint16_t kColourCrtPort = 0x3D4;
constexpr uint16_t kMonochromeCrtPort = 0x3B4;

// The key that types `c` on a US PC keyboard: Enter, Esc, Backspace and Tab by their own
// keys, the other control codes as Ctrl with a letter, printable ASCII as typed, and any
// other byte with no scan code.
BiosKey us_key(uint8_t c) {
    // Must come before the Ctrl range: Enter (0Dh), Backspace (08h) and Tab (09h) are also the
    // codes of Ctrl-M, Ctrl-H and Ctrl-I, and would otherwise get those letters' scan codes.
    for (const BiosKey& key : {bios::kEnter, bios::kEscape, bios::kBackspace, bios::kTab}) {
        if (key.character == c) return key;
    }
    if (c >= ctrl::kA && c <= ctrl::kZ)
        return *bios::ctrl_letter(static_cast<uint8_t>('A' + c - ctrl::kA));
    if (const auto key = bios::key_for_printable(c)) return *key;
    return {c, 0x00};
}

}  // namespace

FakeMachine::FakeMachine() : FakeMachine(host::DriveTable{}) {}

FakeMachine::FakeMachine(host::DriveTable drives, uint8_t default_drive)
    : DosMachine(std::move(drives), default_drive) {}

FakeMachine::~FakeMachine() = default;

void FakeMachine::type(std::string_view characters) {
    for (const char ch : characters) {
        // Keys join the end of the same queue that press() fills, so the two can be mixed in
        // order. The cast keeps bytes from 80h up from turning negative.
        keys_.push_back(us_key(static_cast<uint8_t>(ch)));
    }
}

void FakeMachine::press(BiosKey key) {
    keys_.push_back(key);
}

std::string FakeMachine::text(int row) const {
    std::string out(kScreenColumns, ' ');
    for (int column = 0; column < kScreenColumns; ++column) {
        out[column] = static_cast<char>(screen().character_at(row, column));
    }
    return out;
}

std::vector<uint8_t> FakeMachine::attributes(int row) const {
    std::vector<uint8_t> out(kScreenColumns);
    for (int column = 0; column < kScreenColumns; ++column) {
        out[column] = screen().attribute_at(row, column);
    }
    return out;
}

uint8_t FakeMachine::character_at(int row, int column) const {
    return screen().character_at(row, column);
}

uint8_t FakeMachine::attribute_at(int row, int column) const {
    return screen().attribute_at(row, column);
}

void FakeMachine::set_adapter(Adapter adapter) {
    adapter_ = adapter;
}

void FakeMachine::set_tick_count(uint16_t ticks, uint16_t step) {
    ticks_ = ticks;
    tick_step_ = step;
}

void FakeMachine::set_command_tail(std::string_view tail) {
    DosMachine::set_command_tail(host::command_tail_of(tail));
}

void FakeMachine::fail_absolute_read(int n, uint16_t error) {
    absolute_read_faults_.emplace_back(n, error);
}

// ---- Video ----

uint8_t FakeMachine::get_ega_info() {
    return adapter_ == Adapter::Vga ? 0x00 : kNoEgaAnswer;
}

uint8_t FakeMachine::bios_data_byte(uint16_t offset) {
    // 40h:87h bit 3 clear: the EGA or VGA, where there is one, is the active display.
    if (offset == 0x87) return adapter_ == Adapter::Vga ? 0x60 : 0x00;
    if (offset == 0x63) return static_cast<uint8_t>(bios_data_word(offset));
    // The port word is stored low byte first: 3D4h reads as D4h at 63h and 03h at 64h.
    if (offset == 0x64) return static_cast<uint8_t>(bios_data_word(0x63) >> 8);
    return 0;
}

uint16_t FakeMachine::bios_data_word(uint16_t offset) {
    if (offset == 0x63) {
        return adapter_ == Adapter::Monochrome ? kMonochromeCrtPort : kColourCrtPort;
    }
    // Any other word is its single byte with a zero high byte. Offset 63h has to be answered
    // above, because bios_data_byte calls back here for it and the two would recurse without end.
    return bios_data_byte(offset);
}

uint8_t FakeMachine::read_port(uint16_t port) {
    ++port_reads_;
    // The status port is in retrace on every other read, so a waiting writer reads twice
    // for some cells and once for others.
    const uint16_t status =
        (adapter_ == Adapter::Monochrome ? kMonochromeCrtPort : kColourCrtPort) + 6;
    if (port != status) return 0xFF;
    // Only status reads flip the bit, giving 1, 0, 1, 0 from the start; reads of other ports are
    // counted but leave the rhythm alone.
    retrace_toggle_ ^= 1;
    return retrace_toggle_;
}

std::span<uint8_t> FakeMachine::video_memory(uint16_t segment) {
    const uint16_t present =
        adapter_ == Adapter::Monochrome ? kMonochromeVideoSegment : kColourVideoSegment;
    // Only the segment of the chosen adapter is backed by the screen; any other gives an empty
    // span.
    if (segment != present) return {};
    return screen().memory();
}

// ---- Keyboard and timer ----

BiosKey FakeMachine::read_keyboard() {
    // The hook runs before the queue is checked, so it is called even for the read that then
    // throws, and keys it adds can still serve this read.
    if (key_hook_) key_hook_(*this);
    if (keys_.empty()) throw KeyScriptExhausted();
    const BiosKey key = keys_.front();
    keys_.pop_front();
    return key;
}

uint16_t FakeMachine::get_tick_count() {
    const uint16_t now = ticks_;
    // Advances after the value is taken, so the first read gives exactly the count that was set.
    // The sum wraps at 16 bits: FFFFh with step 1 is followed by 0.
    ticks_ = static_cast<uint16_t>(ticks_ + tick_step_);
    return now;
}

// ---- DOS character output and process ----

std::optional<std::vector<uint8_t>> FakeMachine::allocate_memory(uint32_t paragraphs) {
    if (fail_allocations_) return std::nullopt;
    return DosMachine::allocate_memory(paragraphs);
}

// ---- DOS drives, directories and files ----

DosResult FakeMachine::read_file(uint16_t handle, std::span<uint8_t> buffer) {
    if (file_read_error_ != 0) {
        const uint16_t error = file_read_error_;
        // Cleared before returning, so the fault hits one read and the next goes through to the
        // drive.
        file_read_error_ = 0;
        return {error, 0};
    }
    return DosMachine::read_file(handle, buffer);
}

DosResult FakeMachine::write_file(uint16_t handle, std::span<const uint8_t> data) {
    std::span<const uint8_t> allowed = data;
    if (write_budget_) {
        // With a limit of 10, two writes of 6 bytes move 6 and then 4, and later ones get an empty
        // span.
        allowed = data.first(std::min(data.size(), *write_budget_));
    }
    const DosResult result = DosMachine::write_file(handle, allowed);
    // The budget shrinks by what was really moved, so a failed write costs nothing.
    if (write_budget_ && result.ok()) *write_budget_ -= result.value;
    // Logs the size the program asked for, not the shortened one, so a short write shows as
    // written below requested; a failed write counts as 0 written.
    write_log_.push_back({handle, data.size(), result.ok() ? result.value : size_t{0}});
    return result;
}

uint16_t FakeMachine::absolute_read(uint8_t drive_index, const SectorRequest& request,
                                    std::span<uint8_t> buffer) {
    // Taken before the request is added, so the first read is number 0. Reads that are made to
    // fail are recorded and counted too, and they return without touching the buffer.
    const int n = static_cast<int>(absolute_reads_.size());
    absolute_reads_.push_back(request);
    for (const auto& [which, error] : absolute_read_faults_) {
        if (which == n) return error;
    }
    return DosMachine::absolute_read(drive_index, request, buffer);
}

}  // namespace zv::test

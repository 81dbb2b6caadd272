#include "host/dos/dos_machine.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace zv::host {

DosMachine::DosMachine(DriveTable drives, uint8_t default_drive)
    : dos_(std::move(drives), default_drive) {}

DosMachine::~DosMachine() = default;

// ---- Video ----

uint8_t DosMachine::get_video_mode() {
    return screen_.mode();
}

void DosMachine::set_video_mode(uint8_t mode) {
    screen_.set_mode(mode);
}

void DosMachine::set_hardware_cursor(CursorPosition position) {
    screen_.set_cursor(position);
}

CursorPosition DosMachine::get_hardware_cursor() {
    return screen_.cursor();
}

void DosMachine::scroll_window_up(uint8_t lines, uint8_t attribute, CursorPosition top_left,
                                  CursorPosition bottom_right) {
    screen_.scroll_up(lines, attribute, top_left, bottom_right);
}

uint8_t DosMachine::read_cell_attribute() {
    return screen_.attribute_at_cursor();
}

// ---- DOS character output and process ----

void DosMachine::teletype(uint8_t character) {
    if (screen_.teletype(character)) ring_bell();
}

void DosMachine::dos_char_out(uint8_t character) {
    before_service();
    teletype(character);
}

void DosMachine::dos_print_string(std::span<const uint8_t> text) {
    before_service();
    for (const uint8_t byte : text) {
        if (byte == '$') break;
        teletype(byte);
    }
}

std::optional<std::vector<uint8_t>> DosMachine::allocate_memory(uint32_t paragraphs) {
    const size_t size = static_cast<size_t>(paragraphs) * 16;
    std::vector<uint8_t> block;
    block.reserve(size);
    // Zeroing the block below needs every page of it at once. Asked for in one call, the
    // pages cost about half of what they cost taken a page fault at a time (about 2 us
    // each here, a tenth of a bare start for the two start-up buffers). A kernel that
    // cannot (before 5.14, or with pages of another size) refuses, and the faults come as
    // before.
    constexpr uintptr_t kPage = 4096;
    const auto first = (reinterpret_cast<uintptr_t>(block.data()) + kPage - 1) & ~(kPage - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block.data()) + size) & ~(kPage - 1);
    if (end > first)
        (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    block.resize(size);
    return block;
}

// ---- DOS drives, directories and files ----

uint8_t DosMachine::get_default_drive() {
    return dos_.get_default_drive();
}

bool DosMachine::select_drive(uint8_t drive) {
    return dos_.select_drive(drive);
}

std::string DosMachine::get_current_directory() {
    return dos_.get_current_directory();
}

uint16_t DosMachine::change_directory(const std::string& path) {
    return dos_.change_directory(path);
}

DosResult DosMachine::open_file(const std::string& path) {
    before_service();
    return dos_.open_file(path);
}

DosResult DosMachine::create_file(const std::string& path, uint8_t attribute) {
    before_service();
    return dos_.create_file(path, attribute);
}

DosResult DosMachine::read_file(uint16_t handle, std::span<uint8_t> buffer) {
    before_transfer();
    return dos_.read_file(handle, buffer);
}

DosResult DosMachine::write_file(uint16_t handle, std::span<const uint8_t> data) {
    before_transfer();
    return dos_.write_file(handle, data);
}

uint16_t DosMachine::close_file(uint16_t handle) {
    return dos_.close_file(handle);
}

uint8_t DosMachine::find_first_fcb(const FileControlBlock& fcb, DiskTransferArea& dta) {
    return dos_.find_first_fcb(fcb, dta);
}

uint16_t DosMachine::get_device_parameters(uint8_t drive_number, DeviceParameterBlock& block) {
    return dos_.get_device_parameters(drive_number, block);
}

uint16_t DosMachine::absolute_read(uint8_t drive_index, const SectorRequest& request,
                                   std::span<uint8_t> buffer) {
    before_transfer();
    return dos_.absolute_read(drive_index, request, buffer);
}

}  // namespace zv::host

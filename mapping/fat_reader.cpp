#include "mapping/fat_reader.h"

#include <algorithm>
#include <span>

#include "console/decimal.h"
#include "shell/failure.h"
#include "texts/map_texts.h"

namespace zv {

namespace {

constexpr uint8_t kCurrentMedium = 1;

uint16_t word_at(const DeviceParameterBlock& block, size_t offset) {
    return static_cast<uint16_t>(block[offset] | (block[offset + 1] << 8));
}

bool is_fat_sector_size(uint16_t bytes) {
    return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096;
}

}  // namespace

bool read_volume_parameters(Program& program) {
    namespace dp = device_parameters;
    auto& block = program.device_parameters;
    block = {};
    block[dp::kSpecialFunctions] = kCurrentMedium;
    if (program.machine.get_device_parameters(program.drive_number, block) != dos_error::kNone) {
        return false;
    }
    if (word_at(block, dp::kHeads) == 0) return false;
    // A sector size outside FAT's own would make the chunk arithmetic meaningless, and a
    // FAT cannot start in the boot sector.
    if (!is_fat_sector_size(word_at(block, dp::kBytesPerSector))) return false;
    if (word_at(block, dp::kReservedSectors) == 0) return false;
    if (word_at(block, dp::kSectorsPerFat) == 0) fail_to_menu(program, texts::kFat32Volume.data());
    return true;
}

void FatReader::start_fat_read() {
    namespace dp = device_parameters;
    const auto& block = program_.device_parameters;
    // The first FAT follows the reserved sectors, which number 1 only on volumes that DOS
    // formatted; mkfs.fat reserves 4 or more.
    request_.first_sector = word_at(block, dp::kReservedSectors);
    request_.sector_count = 0;
    bytes_per_sector_ = word_at(block, dp::kBytesPerSector);
    if (!is_fat_sector_size(bytes_per_sector_)) bytes_per_sector_ = 512;
    chunk_sectors_ = static_cast<uint16_t>(
        std::min<uint32_t>(kMaxChunkSectors, kMaxChunkBytes / bytes_per_sector_));
    program_.session.sectors_left = word_at(block, dp::kSectorsPerFat);
    program_.session.last_chunk = 0;
}

bool FatReader::read_next_chunk() {
    chunk_length_ = 0;
    chunk_position_ = 0;
    if (program_.session.map_source == MapSource::SavedFile) return read_file_chunk();
    return read_volume_chunk();
}

bool FatReader::read_file_chunk() {
    auto buffer = std::span<uint8_t>(program_.chunk_buffer).first(kSavedFileChunkBytes);
    const DosResult result = program_.machine.read_file(program_.input.handle, buffer);
    if (!result.ok()) report_file_read_error();
    chunk_length_ = result.value;
    // A short read is the end of the file, not an error.
    if (chunk_length_ != kSavedFileChunkBytes) program_.session.last_chunk = kFlagOn;
    return true;
}

bool FatReader::read_volume_chunk() {
    auto& session = program_.session;
    if (session.sectors_left == 0) {
        session.last_chunk = kFlagOn;
        return false;
    }
    const uint16_t count = std::min(session.sectors_left, chunk_sectors_);
    session.sectors_left = static_cast<uint16_t>(session.sectors_left - count);
    // Counting what is left, not comparing with a full chunk, keeps a FAT of large
    // sectors going past its first chunk.
    if (session.sectors_left == 0) session.last_chunk = kFlagOn;
    chunk_length_ = static_cast<uint16_t>(count * bytes_per_sector_);
    request_.sector_count = count;
    auto buffer = std::span<uint8_t>(program_.chunk_buffer).first(chunk_length_);
    const uint16_t error = program_.machine.absolute_read(session.drive_index, request_, buffer);
    if (error != dos_error::kNone) report_sector_read_error(error);
    request_.first_sector += count;
    return true;
}

std::span<const uint8_t> FatReader::take_fat_bytes(uint16_t count) {
    const uint16_t start = chunk_position_;
    const uint16_t left = start < chunk_length_ ? static_cast<uint16_t>(chunk_length_ - start) : 0;
    const uint16_t taken = std::min(count, left);
    chunk_position_ = static_cast<uint16_t>(start + taken);
    return std::span<const uint8_t>(program_.chunk_buffer).subspan(start, taken);
}

void FatReader::report_sector_read_error(uint16_t error) {
    // The error code stands inside the message, so this report is spelled out step by step.
    program_.keyboard.beep();
    program_.screen.print_text(texts::kSectorReadError.data());
    format_decimal(error, program_.screen, program_.session.console, program_.line);
    program_.screen.print_text(texts::kAxErrorCode.data());
    program_.keyboard.wait_any_key();
    return_to_menu();
}

void FatReader::report_file_read_error() {
    close_input_file(program_);
    chunk_length_ = 0;
    fail_to_menu(program_, texts::kFileReadError.data());
}

}  // namespace zv

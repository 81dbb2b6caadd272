// Where the FAT bytes come from: the first FAT of a volume, read in whole sectors by
// absolute reads, or a saved FAT16 copy read from the input file. Each piece, a chunk,
// lands at the start of the chunk buffer.
#pragma once

#include <cstdint>
#include <span>

#include "console/machine.h"
#include "shell/program.h"

namespace zv {

// A saved copy is read this many bytes at a time.
inline constexpr uint16_t kSavedFileChunkBytes = 60000;
// A volume chunk is at most this many sectors and bytes: within the chunk buffer, and
// within a 16-bit chunk length, where 65,536 would wrap to 0.
inline constexpr uint16_t kMaxChunkSectors = 60;
inline constexpr uint32_t kMaxChunkBytes = 61440;

// Fills program.device_parameters for program.drive_number. Gives false when the drive
// gives no parameters or none that describe a readable FAT volume (no heads, a sector
// size other than 512, 1,024, 2,048 or 4,096 bytes, no reserved sector). A volume whose
// 16-bit sectors-per-FAT field is 0, as on every FAT32 boot sector, is refused with its
// own message and the menu: then it does not return.
bool read_volume_parameters(Program& program);

// Reads one build's FAT data chunk by chunk. The source is program.session.map_source:
// the input file for SavedFile, else the volume program.session.drive_index described by
// program.device_parameters. Read failures show their message and return to the menu.
class FatReader {
  public:
    explicit FatReader(Program& program) : program_(program) {}

    // Once per build, before the first read_next_chunk.
    void start_fat_read();
    // Fills the chunk buffer from its start. Gives false when no chunk follows; sets
    // last_chunk() when this chunk is the last.
    bool read_next_chunk();
    // The next `count` bytes of the chunk, where they stand in the chunk buffer, and moves
    // past them: fewer when the chunk ends first, none once it is used up (until the next
    // read_next_chunk). Valid until the next read_next_chunk.
    std::span<const uint8_t> take_fat_bytes(uint16_t count);
    bool last_chunk() const { return program_.session.last_chunk != 0; }

    uint16_t chunk_length() const { return chunk_length_; }
    const SectorRequest& sector_request() const { return request_; }

  private:
    bool read_file_chunk();
    bool read_volume_chunk();
    [[noreturn]] void report_sector_read_error(uint16_t error);
    [[noreturn]] void report_file_read_error();

    Program& program_;
    SectorRequest request_{};
    uint16_t bytes_per_sector_ = 512;
    uint16_t chunk_sectors_ = kMaxChunkSectors;
    uint16_t chunk_length_ = 0;
    uint16_t chunk_position_ = 0;
};

}  // namespace zv

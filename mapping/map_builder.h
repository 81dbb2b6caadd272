// Turns the FAT16 byte stream of the FAT reader into map lines in the map store: one line
// per 64 entries, headed by its eight-digit reference, one map character per entry, and
// in a HighLight build the clusters of one file's chain marked with bit 7.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "mapping/fat_reader.h"
#include "shell/program.h"

namespace zv {

// The state of one build, taken a line at a time.
class MapBuilder {
  public:
    explicit MapBuilder(Program& program);

    // Sets the first line reference: the start reference, but 0 for HighLight, after a
    // notice when that differs from the start reference.
    void start_line_reference();
    // Starts the reader and readies the first line.
    void start();
    // The raw FAT bytes of the next line: 128, or fewer where the data ends inside it;
    // none at the end of the map. A line that lies within one chunk is given where it
    // stands in the chunk buffer, one that a chunk's end splits is gathered first. Valid
    // until the next call.
    std::span<const uint8_t> next_raw_line();
    // Writes the 75 characters of the map line for `raw` (1 to 128 bytes) to `text`, CR
    // last, and advances the line reference by 64.
    void format_map_line(std::span<const uint8_t> raw, uint8_t* text);
    // Whether entry number program.session.cluster_counter, holding `value`, belongs to
    // the chain from program.start_cluster as far as it runs upwards; advances the counter.
    bool follow_chain(uint16_t value);

    uint32_t line_reference() const { return line_reference_; }
    const FatReader& reader() const { return reader_; }

  private:
    Program& program_;
    FatReader reader_;
    uint32_t line_reference_ = 0;
    std::array<uint8_t, 128> raw_line_{};
    uint16_t chain_cursor_ = 0;
    bool counter_wrapped_ = false;
};

// Runs a whole build from the prepared source: clears the store, stores every line, marks
// the end, runs the map viewer until the user leaves it, and returns to the menu. A read
// error also ends in the menu, keeping the lines stored before it. Data beyond the store's
// 1,638 lines is left out, after a notice.
[[noreturn]] void build_map(Program& program);

}  // namespace zv

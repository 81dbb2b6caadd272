// Every per-command variable of the program. A return to the menu assigns a fresh
// SessionState, so every command starts from zero values.
#pragma once

#include <array>
#include <cstdint>

#include "console/console_session.h"

namespace zv {

enum class MapSource : uint8_t { Volume = 0, SavedFile = 1, Highlight = 2 };

struct SessionState {
    ConsoleSession console;

    // Map store positions.
    uint16_t write_slot = 0;
    uint16_t write_offset = 0;
    uint16_t window_top = 0;
    int16_t end_mark = 0;

    // FAT reader.
    uint16_t sectors_left = 0;
    uint8_t last_chunk = 0;

    // Map commands.
    MapSource map_source = MapSource::Volume;
    uint8_t drive_index = 0;

    // Map line builder.
    uint16_t cluster_counter = 0;

    // File name prompt: up to the last ":" or "\", at most 120 characters and 00h.
    std::array<char, 121> directory_part{};

    // Map viewer.
    uint8_t view_started = 0;
    uint32_t view_line_count = 0;
    uint8_t at_end = 0;
    uint8_t end_paging = 0;
    uint8_t end_reached = 0;
};

}  // namespace zv

// The map text of a FAT streamed from where it lies: the FAT read a piece at a time, each
// piece's characters marked and written out before the next is read, so that the memory
// it takes is the same at any size.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/fat/fat_table.h"
#include "map_text/batch_map.h"
#include "map_text/map_text.h"

namespace zv::batch {

struct StreamedMap {
    std::string read_error;  // set when reading the FAT failed: the reason
    bool sink_stopped = false;
};

// Marks the map characters `chars` of positions `first` to first + count - 1:
// map_char::kMarked added for a position in `highlighted`, map_char::kFault in its place
// for a position in `faults`, and map_char::kDeleted for a free position in `deleted` that
// is not highlighted (any of them may be null).
void mark_positions(const ClusterSet* highlighted, const ClusterSet* faults, uint64_t first,
                    uint64_t count, uint8_t* chars, const ClusterSet* deleted = nullptr);

// `done` of the table's `total` whole entries are read and their text written.
using ShareDone = std::function<void(uint64_t done, uint64_t total)>;

// Writes the map text of `table` to `sink` through a MapTextWriter: each entry's class,
// map_char::kMarked added for a position in `highlighted`, map_char::kFault in its place
// for a position in `faults`, map_char::kDeleted for a free position in `deleted` that is
// not highlighted (any of them may be null), the partial last entry as no entry. Stops at
// the first read error or when `sink` stops. `share_done`, unless empty, hears once before
// the first piece and after each piece.
StreamedMap stream_map_text(const host::FatTable& table, const ClusterSet* highlighted,
                            const ClusterSet* faults, uint32_t first_reference, LineEnd end,
                            const TextSink& sink, const ShareDone& share_done = {},
                            const ClusterSet* deleted = nullptr);

}  // namespace zv::batch

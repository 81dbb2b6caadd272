// The check's reading of the FATs: every copy read once from end to end, in pieces, the
// others held against the active one; and the faults that single entries hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check/fat_pieces.h"
#include "check/free_runs.h"
#include "check/volume_check.h"
#include "host/fat/active_fat.h"
#include "host/fat/fat_layout.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// The value that no entry may hold: 0001h is neither free, nor a link, nor an end of chain.
inline constexpr uint32_t kReservedValue = 1;

struct FatReading {
    uint32_t active_fat = 0;  // counted from 0
    FatComparison comparison = FatComparison::Agree;
    // The entries of the active FAT that count: 0 to the last cluster. Those from
    // `decoded` on lie past the FAT's sectors and read as free.
    uint32_t entries = 0;
    uint32_t decoded = 0;
    // NoActiveFat when BPB_ExtFlags names a copy that is not there, then one CopiesDiffer
    // for each entry where a copy differs, ascending.
    std::vector<Fault> faults;
    // Set when a FAT cannot be read. `entries` (and `decoded`) then count the entries of
    // the active FAT that were read whole: up to its own failure, or on to its end when
    // another copy failed; `faults` holds those found before the first failure.
    std::string error;
};

// Reads the active FAT of `volume` and, unless there is one FAT or mirroring is off,
// holds every other copy against it entry by entry. Reads `piece_bytes` (a multiple of 12)
// of each copy at a time and keeps none of it: memory does not grow with the FAT.
// `progress` hears of each piece.
FatReading read_fats(const host::FatVolume& volume, size_t piece_bytes = host::kFatPieceBytes,
                     const CheckProgress& progress = {});

struct FatValues {
    // Data clusters by their value, as VolumeFacts counts them.
    uint64_t free = 0;
    uint64_t used = 0;
    uint64_t bad = 0;
    uint64_t reserved = 0;
    FreeRuns free_runs;
    // At most one for each entry, ascending, each with the entry as `from`: reserved
    // values, and links out of range, into a free cluster or into a bad one.
    std::vector<Fault> faults;
};

// Counts the data clusters of `fat` (the active FAT of `layout`, entries 0 to the last
// cluster, or fewer when the FAT was cut short), tells apart their free runs and finds the
// faults that lie in single entries. A link to an entry past the end of `fat` is not judged.
// `progress` hears of each piece, and `listener` gets each (CheckListener::on_fat_piece).
FatValues scan_fat_values(const host::FatLayout& layout, FatPieces& fat,
                          const CheckProgress& progress = {}, CheckListener* listener = nullptr);

// The line of a read of FAT `copy` (counted from 0) at `offset` that ended as `outcome`.
std::string fat_read_error(uint32_t copy, const host::ReadOutcome& outcome, uint64_t offset);

}  // namespace zv::batch

// The FAT as numbers, held whole: every entry of a volume's active FAT, for the picture.
// The map text reads the FAT where it lies instead (fat_table.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/fat/fat_type.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

struct FatEntries {
    const host::FatTypeTraits* traits = &host::kFat16Traits;
    // Entry i, masked to the type's entry bits (FAT32's reserved top four dropped).
    std::vector<uint32_t> values;
    // The FAT's bytes end inside one more entry: its map position shows as no entry.
    bool partial_last = false;
    // The last cluster of the volume; entries past it are no clusters. For a saved copy,
    // which names no volume, the last entry.
    uint32_t last_cluster = 0;

    size_t positions() const { return values.size() + (partial_last ? 1 : 0); }
};

struct EntriesRead {
    FatEntries entries;
    std::string error;  // set when the FAT could not be read whole: the reason
};

// Every whole entry of the bytes of `volume`'s active FAT (sectors per FAT times the
// sector size), the entries past its last cluster included. A FAT12 entry that straddles
// a sector boundary is read whole. An image that ends inside the FAT, or a read error,
// gives the error.
EntriesRead read_active_fat(const host::FatVolume& volume);

}  // namespace zv::batch

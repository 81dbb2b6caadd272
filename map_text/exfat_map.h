// The map of an exFAT volume: a character per cluster from what holds it (a file, a
// directory, the allocation bitmap, the up-case table) and the bitmap, as the FAT-type
// maps give one per FAT entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/exfat/exfat_volume.h"
#include "map_text/batch_map.h"

namespace zv::batch {

// The map characters of `volume`, one per cluster number from 0 to the last cluster (map_form's
// characters): "S" for entries 0 and 1; "B" where the FAT holds the bad value; along each holder's
// clusters "P" and "E" by the FAT's links, or, for a run without a FAT chain, "P" up to its last
// cluster's "E"; a cluster that the bitmap marks used and nothing holds (lost) "P" when the FAT
// links it on, else "E"; every other cluster "0". Deleted entries hold nothing. A cluster in
// `highlighted` gets map_char::kMarked, and one in `faults` map_char::kFault. Each directory
// is walked once, however the entries lead back to it.
std::vector<uint8_t> exfat_map_characters(const host::ExfatVolume& volume,
                                          const ClusterSet* highlighted,
                                          const ClusterSet* faults = nullptr);

// The clusters of the file or directory that `path` names through the volume's up-case
// table, as a set over the map's positions; `error` says which part was not found.
struct ExfatHighlight {
    ClusterSet marked;
    std::string error;
};
ExfatHighlight exfat_highlight(const host::ExfatVolume& volume, const std::string& path);

}  // namespace zv::batch

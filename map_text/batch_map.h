// The map of a FAT as the batch commands give it: one map character per entry, with the
// clusters of one file's chain marked and, where a check has named them, faults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "map_text/fat_entries.h"
#include "map_text/fat_table.h"

namespace zv::batch {

// One flag per map position; a position past the end of the flags is not set.
using ClusterSet = std::vector<bool>;

struct WholeChain {
    ClusterSet marked;   // the clusters of the chain
    uint32_t count = 0;  // how many
    // How many of them a single forward pass over the FAT's clusters marks (the PC
    // program's HighLight), which stops marking where a link turns back.
    uint32_t forward_pass = 0;
    // The first cluster whose link turns back (to the same or a lower number), when one does.
    std::optional<uint32_t> turns_back_at;
    // Where the chain leaves the volume, when it does: the cluster whose link names an
    // entry past the last cluster (none when the start cluster itself lies past it), and
    // that link. Nothing past the last cluster is marked.
    struct Exit {
        std::optional<uint32_t> from;
        uint32_t link = 0;
    };
    std::optional<Exit> leaves_volume;
    std::string error;  // set when an entry could not be read: the reason
};

// The chain from `start_cluster`, link by link in whichever direction the links run:
// every entry it reaches is marked, a free or bad one included, and it ends at an end of
// chain, a bad or free value, a reserved value, a link past the last cluster or past the
// FAT's entries, or a cluster met before. So it takes at most one step per entry. A start
// below the first data cluster (a file without clusters) has no chain, nor has a start
// past the last cluster.
WholeChain whole_chain(const FatEntries& entries, uint32_t start_cluster);

// The same walk with the entries read from `table` as it goes, so that it needs one bit
// per entry and a small cache, whatever the size of the FAT.
WholeChain whole_chain(const FatTable& table, uint32_t start_cluster);

// The map characters of `entries`, one per position (map_form's characters): the entry's
// class, with map_char::kMarked added for a position in `highlighted`, or map_char::kFault
// in place of it for a position in `faults`; the partial last entry is map_char::kNoEntry.
std::vector<uint8_t> map_characters(const FatEntries& entries, const ClusterSet* highlighted,
                                    const ClusterSet* faults);

}  // namespace zv::batch

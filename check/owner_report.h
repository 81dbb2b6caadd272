// The report of --owner: what holds each cluster or sector asked for, from the owner
// table that the check's walk fills. Runs of clusters or sectors with the same answer make
// one line; the lines are written as the answers come, a batch of clusters at a time, so
// no answer for the whole volume is ever held.
//
// The JSON document (its schema is in doc/check-json.md):
//
//   {"report": "owner", "format": 1, "type": "FAT16", "unit": "cluster",
//    "cluster_bytes": 2048,
//    "lines": [{"first": 26, "last": 29, "answer": "held",
//               "holders": [{"path": "/A.TXT", "directory": false, "size": 9000,
//                            "first_place": 1, "last_place": 4,
//                            "first_byte": 0, "last_byte": 8191}]}, ...],
//    "line_count": 1}
//
// With sectors, "unit" is "sector" and "sector_bytes" and "volume_start_sector" follow;
// a ddrescue map adds "ddrescue" and "files_hit".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "check/volume_check.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// The JSON document's "format": raised whenever a field changes its meaning or goes away.
inline constexpr int kOwnerJsonFormat = 1;

// What a LIST counts: clusters, or 512-byte units from the start of the SOURCE as given.
enum class OwnerUnit { Cluster, Sector };

inline constexpr uint64_t kOwnerSectorBytes = 512;

// Units `first` to `last`, both included.
struct UnitRange {
    uint64_t first = 0;
    uint64_t last = 0;
    bool operator==(const UnitRange&) const = default;
};

// The areas of a ddrescue map that are not finished, for the report's head.
struct DdrescueSummary {
    std::string map_name;
    uint64_t areas = 0;
    uint64_t bytes = 0;
};

struct OwnerQuery {
    OwnerUnit unit = OwnerUnit::Cluster;
    std::vector<UnitRange> ranges;   // in any order, overlapping or not
    std::string source_name;         // as the head names it: the disk for IMAGE@N
    uint64_t volume_first_byte = 0;  // where the volume starts in that source
    // Set for a ddrescue map: the report then ends with each file hit and its bytes.
    bool ddrescue = false;
    DdrescueSummary summary;
};

// Checks `volume`, then writes what holds each unit of `query` to `out`, as text or with
// `json` as the JSON document above, in ascending order, each unit once. Gives
// exit_status::kDone, or kFailure when a read of the volume failed or writing to `out`
// failed; `error` then holds one line naming the reason, without the source's name. The
// volume's faults do not change the status: a cross-link is an answer. `out` is flushed,
// never closed. `progress` is told how far the check has come.
int run_owner(const host::FatVolume& volume, const OwnerQuery& query, bool json, std::FILE* out,
              std::string& error, const CheckProgress& progress = {});

// The same for the exFAT volume `volume`, where the allocation bitmap and the up-case
// table hold clusters too ("$Bitmap", "$UpCase"), a cluster used in the bitmap that
// nothing holds is "lost", and the sectors before the heap are the boot region, its
// backup, the FAT and the alignment around it.
int run_exfat_owner(const host::ExfatVolume& volume, const OwnerQuery& query, bool json,
                    std::FILE* out, std::string& error, const CheckProgress& progress = {});

}  // namespace zv::batch

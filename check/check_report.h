// The report of --check: the volume, every file and directory, every fault, as text for
// people or as one JSON document for programs. Both are written as the check goes, one
// record at a time, so no report of the whole volume is ever held in memory.
//
// The JSON document (its schema, format 2, is in doc/check-json.md):
//
//   {"format": 2,
//    "type": "FAT16",
//    "geometry": {"bytes_per_sector": 512, "sectors_per_cluster": 4, "cluster_bytes": 2048,
//                 "reserved_sectors": 4, "fat_count": 2, "sectors_per_fat": 40,
//                 "root_entries": 512, "total_sectors": 40960, "first_data_sector": 116,
//                 "cluster_count": 10211, "first_cluster": 2, "last_cluster": 10212,
//                 "root_cluster": null},
//    "fats": {"count": 2, "active": 1, "comparison": "agree"},
//    "clusters": {"free": 10200, "used": 11, "bad": 0, "reserved": 0},
//    "entries": [{"path": "/DIR/Long name.txt", "long_name": "Long name.txt",
//                 "short_name": "LONGNA~1.TXT", "directory": false, "size": 10000,
//                 "first_cluster": 8, "clusters": 5, "fragment_count": 1,
//                 "fragments": "8-12"}, ...],
//    "contiguity": {"fragmented_files": 0, "free_runs": 1,
//                   "largest_free_run": {"first": 13, "clusters": 10200, "bytes": 20889600}},
//    "faults": [{"fault": "cross-link", "clusters": "4-6", "paths": ["/A.TXT", "/B.TXT"],
//                "from": 9, "to": 4}, ...],
//    "fault_count": 1,
//    "clean": false}
//
// "active" counts the FATs from 1. "comparison" is "agree", "differ", "one FAT" (nothing to
// compare) or "mirroring off" (FAT32 keeps only the active FAT up to date). Runs of
// clusters are strings, "4-13 17-20", in chain order for fragments and ascending for the
// clusters a fault names. A lost chain that holds a directory lists it under "directory",
// and FAT copies that differ name the cluster's "owners" under each copy. A check that could
// not read the volume to its end adds "error".
#pragma once

#include <cstdio>
#include <string>

#include "check/volume_check.h"
#include "console/exit_status.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// The JSON document's "format": raised whenever a field changes its meaning or goes away.
// 2: a lost chain holds used clusters only, never an entry that holds 0001h.
inline constexpr int kCheckJsonFormat = 2;

// Checks `volume` and writes its report to `out`: text, or with `json` the JSON document
// above. Gives the exit status: exit_status::kDone for a clean volume, kFaultsFound when
// the check found faults, and kFailure when a read of the volume failed (a FAT or a
// directory cut short, an I/O error) or writing to `out` failed; `error` then holds one
// line naming the reason, without the source's name, which the caller puts before it. The
// report written before a read failure stays, and says that it stopped. `out` is flushed, never
// closed; a reader of `out` that goes away ends the process with SIGPIPE, as it would `cat`.
// `progress` hears how far the check has come.
int run_check(const host::FatVolume& volume, bool json, std::FILE* out, std::string& error,
              const CheckProgress& progress = {});

// The same for the exFAT volume `volume`: "type" is "exFAT", and the geometry gives
// exFAT's own fields, with null for those of FAT that exFAT lacks.
int run_exfat_check(const host::ExfatVolume& volume, bool json, std::FILE* out, std::string& error,
                    const CheckProgress& progress = {});

}  // namespace zv::batch

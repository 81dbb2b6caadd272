// The report of --deleted: every deleted entry that can still be read, with what a
// recovery would take and what those clusters are now; and the finding of one of them by
// its number, for --recover and for the marks of --mark-deleted. Entries are written as
// the scan hands them on, so no list of the volume's deleted entries is ever held.
//
// The JSON document (its schema is in doc/check-json.md):
//
//   {"report": "deleted", "format": 1, "type": "FAT16", "cluster_bytes": 2048,
//    "cluster_count": 10211,
//    "entries": [{"number": 1, "path": "/Report.txt", "long_name": "Report.txt",
//                 "short_name": "REPORT.TXT", "first_letter": "restored",
//                 "directory": false, "size": 20000, "valid_data_length": null,
//                 "start_cluster": 3,
//                 "start_possibly_cut": false, "modified": "2026-12-26 12:00:00",
//                 "created": "2026-12-26 12:00:00", "accessed": "2026-12-26",
//                 "clusters": [{"first": 3, "last": 9, "state": "free"},
//                              {"first": 10, "last": 12, "state": "held",
//                               "holder": "/NEW.BIN"}],
//                 "clusters_past_end": 0, "listing_lost": false,
//                 "verdict": "partly overwritten", "overwritten_by": ["/NEW.BIN"]}, ...],
//    "entry_count": 1,
//    "verdicts": {"recoverable": 0, "partly overwritten": 1, "overwritten": 0,
//                 "no start cluster": 0}}
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "check/deleted_scan.h"
#include "check/volume_check.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// The JSON document's "format": raised whenever a field changes its meaning or goes away.
inline constexpr int kDeletedJsonFormat = 1;

// Checks `volume`, then hands each of its deleted entries to `visit`, as
// scan_deleted_entries does. Gives "" or one line naming why the volume could not be read.
// `progress` hears how far the check has come; `checked`, when given, receives what the
// check found, so that a caller who needs its faults too walks the volume once.
std::string for_each_deleted_entry(const host::FatVolume& volume, const DeletedVisit& visit,
                                   const CheckProgress& progress = {},
                                   CheckResult* checked = nullptr);

// Checks `volume` and writes its deleted entries to `out`, as text headed by
// `source_name`, or with `json` as the JSON document above. Gives exit_status::kDone, or
// kFailure when a read of the volume or a write to `out` failed; `error` then holds one
// line naming the reason, without the source's name. `out` is flushed, never closed.
int run_deleted(const host::FatVolume& volume, const std::string& source_name, bool json,
                std::FILE* out, std::string& error, const CheckProgress& progress = {});

// What the report's head says of a volume.
struct DeletedVolumeFacts {
    std::string type;  // "FAT16", "exFAT"
    uint64_t cluster_bytes = 0;
    uint64_t cluster_count = 0;
    uint32_t last_cluster = 0;
};

// Hands every deleted entry to `visit`, as for_each_deleted_entry does.
using DeletedWalk = std::function<std::string(const DeletedVisit& visit)>;

struct FoundDeleted {
    std::optional<DeletedEntry> entry;  // set when the volume has that number
    uint64_t count = 0;                 // how many deleted entries it has
    std::string error;                  // set when the volume could not be read
};

// The deleted entry numbered `number` on `volume`, as the report numbers them.
FoundDeleted find_deleted_entry(const host::FatVolume& volume, uint64_t number,
                                const CheckProgress& progress = {});

// The same on exFAT, from check_exfat's owner table and scan_exfat_deleted_entries.
std::string for_each_deleted_entry(const host::ExfatVolume& volume, const DeletedVisit& visit,
                                   const CheckProgress& progress = {},
                                   CheckResult* checked = nullptr);
int run_deleted(const host::ExfatVolume& volume, const std::string& source_name, bool json,
                std::FILE* out, std::string& error, const CheckProgress& progress = {});
FoundDeleted find_deleted_entry(const host::ExfatVolume& volume, uint64_t number,
                                const CheckProgress& progress = {});

}  // namespace zv::batch

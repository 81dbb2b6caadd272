// The report of --compare: what differs between two FAT volumes of one geometry, cluster
// by cluster and file by file. Each volume is checked as --check checks it, and keeps the
// owner table of that check, so each takes what its own check takes; beside them the
// comparison holds one bit a cluster (which clusters differ in their bytes) and
// one short record for each file and directory, and writes its lines as it goes.
//
// - FAT entries: every entry of the active FATs whose values differ, with its value and
//   its owner in each volume; runs of like entries make one line.
// - Data clusters: of the clusters used in either volume (neither free nor bad in both),
//   those whose bytes differ, with their owners.
// - Files and directories, matched by their full path: added, removed, grown, shrunk (by
//   size; a directory by its clusters), moved (the same content in other clusters) or
//   changed (other content), with the clusters concerned.
// - Apart: the boot sector's fields, FAT32's FSInfo and the label, which do not count
//   as differences. The label's directory entry is left out of the clusters' bytes.
//
// The JSON document (its schema is in doc/check-json.md):
//
//   {"report": "compare", "format": 1, "type": "FAT16", "a": "old.img", "b": "new.img",
//    "cluster_bytes": 2048, "first_cluster": 2, "last_cluster": 10212,
//    "fat_entries": [{"first": 38, "last": 45,
//                     "a": {"kind": "free", "value": 0, "owner": {"state": "free"}},
//                     "b": {"kind": "next", "value": 39,
//                           "owner": {"state": "held", "holders": [{"path": "/B.BIN",
//                                                                   "directory": false}]}}},
//                    ...],
//    "fat_entry_count": 8,
//    "data_clusters": [{"first": 38, "last": 45, "a": {"state": "free"}, "b": {...}}, ...],
//    "data_cluster_count": 8, "clusters_compared": 120,
//    "entries": [{"change": "grown", "path": "/B.BIN", "directory": false,
//                 "a": {"size": 16384, "first_cluster": 30, "clusters": "30-37"},
//                 "b": {"size": 34816, "first_cluster": 30, "clusters": "30-46"}}, ...],
//    "entry_count": 1,
//    "apart": [{"area": "boot sector", "field": "volume ID", "offset": 39, "length": 4,
//               "a": "1234-ABCD", "b": "5678-0000"}, ...],
//    "same": false}
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "check/volume_check.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// The JSON document's "format": raised whenever a field changes its meaning or goes away.
inline constexpr int kCompareJsonFormat = 1;

// What went wrong, and with which volume.
struct CompareFailure {
    enum class Side { Both, A, B };
    Side side = Side::Both;
    std::string reason;  // one line, without the sources' names
};

// How far the comparison has come: `done` of `total` in `phase`, such as "A: reading the
// FATs" (the check of A) or "comparing the clusters".
using CompareProgress =
    std::function<void(const std::string& phase, uint64_t done, uint64_t total)>;

// Compares `a` with `b` and writes the report to `out`, as text or with `json` as the
// JSON document above; `name_a` and `name_b` are the sources as the head names them.
// Gives exit_status::kDone when the two are the same (the areas listed apart aside),
// kFaultsFound when they differ, and kFailure, with `failure` set, when their geometries
// differ (nothing is written then), a read of either failed, or writing to `out` failed.
// Faults of either volume do not change the status: they are compared as they stand.
// `out` is flushed, never closed.
int run_compare(const host::FatVolume& a, const host::FatVolume& b, const std::string& name_a,
                const std::string& name_b, bool json, std::FILE* out, CompareFailure& failure,
                const CompareProgress& progress = {});

}  // namespace zv::batch

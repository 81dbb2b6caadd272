// The check of an exFAT volume: one walk of every directory from the root, which claims
// each cluster for the holder that reaches it first (the allocation bitmap, the up-case
// table, then the directories and files in the order the walk meets them), holds every
// claimed cluster against the allocation bitmap and names what is left over as lost.
//
// Every walk is bounded: the reader ends each chain within the cluster count, and a
// directory is entered only when its first cluster is its own, so a directory that leads
// back to one already walked ends with a cross-link, never with a hang.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/cluster_tables.h"
#include "check/volume_check.h"
#include "host/exfat/exfat_volume.h"

namespace zv::batch {

// The volume as the check found it, before the walk of its directories.
struct ExfatFacts {
    host::ExfatGeometry geometry;
    bool uses_backup_boot = false;
    std::vector<ClusterRun> bitmap;   // the allocation bitmap's clusters, in order
    std::vector<ClusterRun> up_case;  // the up-case table's
    // Heap clusters: `bad` holds the FAT's bad value; of the others, `free` and `used` by
    // the allocation bitmap. They add up to the cluster count.
    uint64_t free = 0;
    uint64_t used = 0;
    uint64_t bad = 0;
};

// A holder of clusters, for --owner. Ids count from 1; 0 is nobody.
struct ExfatHolder {
    std::string path;  // "$Bitmap", "$UpCase", "/" for the root, "/DIR/name" below it
    bool directory = false;
    bool system = false;  // the allocation bitmap or the up-case table
    // A file or directory without a FAT chain: its clusters follow one another, whatever
    // their FAT entries hold.
    bool no_fat_chain = false;
    uint64_t size = 0;     // DataLength; the root's is its clusters' bytes
    uint64_t claimed = 0;  // the clusters of its walk that it claimed, from the first on
    // Its walk in file order, as far as the reader followed it; kept for --owner and the
    // explorer only.
    std::vector<ClusterRun> runs;
};

// Who holds each cluster, as the walk claimed them. `owner` has a slot for each cluster
// number from 0 to the last: a holder's id, or 0. `shared` lists the clusters that a
// later walk ran into (cross-links), each with its holder and place.
struct ExfatOwners {
    ZeroedTable<uint32_t> owner;
    std::vector<ExfatHolder> holders;  // by id; holders[0] is nobody
    struct Shared {
        uint32_t cluster = 0;
        uint32_t holder = 0;
        uint64_t place = 0;  // from 0
    };
    std::vector<Shared> shared;  // ascending by cluster
    // When `keep_listed` is set before the check: of every directory that the walk listed,
    // the entries that a scan of the deleted ones reads (those deleted and the directories
    // in use, in the order they stand), by the directory's first cluster, so that the scan
    // need not list the live tree again.
    bool keep_listed = false;
    std::unordered_map<uint32_t, std::vector<host::ExfatEntry>> listed;
};

// Checks `volume`. `listener`, when given, hears on_exfat_volume() once and then every
// file and directory, root first; `owners`, when given, is filled with who holds each
// cluster; `progress` is told how far the walk has come. Reads only; never throws for any
// content of the volume (std::bad_alloc when its tables do not fit).
CheckResult check_exfat(const host::ExfatVolume& volume, CheckListener* listener = nullptr,
                        ExfatOwners* owners = nullptr, const CheckProgress& progress = {});

}  // namespace zv::batch

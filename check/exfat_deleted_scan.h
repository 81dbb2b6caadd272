// The deleted entries of an exFAT volume. exFAT deletes an entry set by clearing the InUse
// bit of each of its entries, so the set keeps its name, its first cluster, its lengths
// and whether it has a FAT chain. Every directory of the live tree is listed again (or
// read from what the check kept of its listing), and so is every deleted directory whose
// clusters are still free and hold entry sets. The owner
// table that the check's walk filled says what each cluster that a recovery would take is
// now, so the volume is walked only once.
//
// What a recovery takes: a file without a FAT chain its contiguous run; a chained one its
// FAT links from the first cluster, as long as every cluster they lead through is free,
// else (a link that ends short or leads into a cluster in use) the contiguous run, as FAT
// undelete tools assume. Either is as many clusters as DataLength needs, cut at the last
// cluster.
#pragma once

#include "check/deleted_scan.h"
#include "check/exfat_check.h"
#include "host/exfat/exfat_volume.h"

namespace zv::batch {

// Hands every deleted entry of `volume` that can still be read to `visit`, numbered from
// 1: a directory's entries in the order they stand, then the directories below it, live
// and deleted, in that order. Inside a deleted directory every entry counts as deleted.
// `owners` must be filled by check_exfat on `volume`. Reads only; never throws for any
// content of the volume.
void scan_exfat_deleted_entries(const host::ExfatVolume& volume, const ExfatOwners& owners,
                                const DeletedVisit& visit);

}  // namespace zv::batch

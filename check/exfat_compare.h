// The report of --compare on two exFAT volumes of one geometry: the report of two FAT
// volumes, with the allocation bitmap's bits as a section of their own. Each volume is
// checked as --check checks it and keeps that check's owner table (a word a cluster);
// beside them the comparison holds one bit a cluster (which clusters differ in their
// bytes) and writes its lines as it goes.
//
// - FAT entries: every entry of the active FATs whose values differ, with its value and
//   its owner in each volume. A file without a FAT chain has no use for its entries, but
//   they still name it as their owner.
// - Bitmap bits: every cluster that one bitmap marks used and the other free.
// - Data clusters: of the clusters used in either volume (by the bitmap or a holder, and
//   not bad), those whose bytes differ, with their owners.
// - Files and directories, matched by their full path as stored: added, removed, grown,
//   shrunk (by DataLength), moved (the same content in other clusters) or changed.
// - Apart: the boot region's fields (serial, flags, percent in use ...), its backup and
//   the label, which do not count as differences. The label's entry is left out of the
//   clusters' bytes.
//
// The JSON document is --compare's (doc/check-json.md), with "type": "exFAT" and beside
// "fat_entries" a "bitmap_bits" array and its "bitmap_bit_count".
#pragma once

#include <cstdio>
#include <string>

#include "check/compare_report.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"

namespace zv::batch {

// One exFAT volume of the two, and its bytes from its boot sector on.
struct ComparedExfat {
    const host::ExfatVolume& volume;
    const host::ByteSource& bytes;
};

// Compares `a` with `b` as run_compare() compares two FAT volumes, with the same
// statuses, failures and progress: kDone when the two are the same (the areas listed
// apart aside), kFaultsFound when they differ, kFailure with `failure` set when their
// geometries differ (nothing is written then), a read failed or a write to `out` failed.
// `out` is flushed, never closed.
int run_exfat_compare(const ComparedExfat& a, const ComparedExfat& b, const std::string& name_a,
                      const std::string& name_b, bool json, std::FILE* out, CompareFailure& failure,
                      const CompareProgress& progress = {});

}  // namespace zv::batch

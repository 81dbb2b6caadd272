// What two exFAT volumes of one geometry may differ in besides their FATs, bitmaps and
// clusters: the boot region's other fields (serial, flags, percent in use, boot code,
// the checksum), its backup, and the volume label. Mounting, formatting or relabelling
// changes these without changing a file, so they are listed apart; and the geometry
// itself, which must agree before the volumes can be compared cluster by cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/compare_areas.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"

namespace zv::batch {

// The first geometry field in which `a` and `b` differ, as "cluster count (2008 and
// 4056)", the value of `a` first; nothing when bytes per sector, sectors per cluster, FAT
// offset, FAT length, cluster heap offset, cluster count and volume length all agree.
std::optional<std::string> exfat_geometry_difference(const host::ExfatGeometry& a,
                                                     const host::ExfatGeometry& b);

// The label's directory entry in the root of `volume`, whose bytes are `source` from the
// volume's start: its byte offset from that start. Nothing when the root holds no label
// entry before its end, or cannot be read.
std::optional<uint64_t> exfat_label_entry_offset(const host::ExfatVolume& volume,
                                                 const host::ByteSource& source);

// The boot region's fields, the backup region and the label that differ between `a` and
// `b` (volumes of one geometry, with their bytes `source_a` and `source_b`), in that
// order. A region that cannot be read counts as all zeros.
std::vector<AreaDifference> exfat_area_differences(const host::ExfatVolume& a,
                                                   const host::ByteSource& source_a,
                                                   const host::ExfatVolume& b,
                                                   const host::ByteSource& source_b);

}  // namespace zv::batch

// What two volumes of one geometry may differ in besides their FATs and clusters: the
// boot sector's other fields, FAT32's FSInfo sector and the volume label. These are
// listed apart, since formatting, mounting or relabelling changes them without
// changing a file; and the geometry itself, which must agree before anything else can
// be compared cluster by cluster.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/fat/fat_volume.h"

namespace zv::batch {

// The first geometry field in which `a` and `b` differ, as "sectors per cluster (4 and
// 8)", the value of `a` first; nothing when type, bytes per sector, sectors per cluster,
// reserved sectors, FAT count, FAT size, root entries and total sectors all agree.
std::optional<std::string> geometry_difference(const host::FatLayout& a, const host::FatLayout& b);

// One field of a system area that differs: its name, where it lies in its sector, and
// its value in each volume as the reports show it ("1234-ABCD", "\"NO NAME\"", "2048").
// For a run of bytes without a value of their own (boot code), the values name how many
// bytes differ.
struct AreaDifference {
    std::string area;  // "boot sector", "FSInfo" or "label"
    std::string field;
    uint32_t offset = 0;  // in the area's sector; 0 for the label
    uint32_t length = 0;
    std::string a;
    std::string b;
};

// Where the label stands as a directory entry: its slot's first byte from the start of
// the volume. Nothing when the root holds no label entry or cannot be read.
std::optional<uint64_t> label_entry_offset(const host::FatVolume& volume);

// The boot sector fields, FSInfo fields and label that differ between `a` and `b`,
// volumes of one geometry, in that order. The label is the root directory's label entry
// ("none" without one); the boot sector's copy is one of its fields. A FSInfo sector that
// cannot be read counts as all zeros.
std::vector<AreaDifference> area_differences(const host::FatVolume& a, const host::FatVolume& b);

}  // namespace zv::batch

// Finds a file or directory of a volume by the path a user types: UTF-8, parts separated
// by "\" or "/", case-blind as DOS is, matching the 8.3 name or a long name whose entries
// stand in sequence before it and carry its checksum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/fat/fat_volume.h"

namespace zv::batch {

struct Lookup {
    std::optional<host::DirectoryEntry> entry;  // set when found
    std::string error;                          // why not: "no DOCS in \", ...
};

// The entry at `path` below the root of `volume`. "." and ".." step as in any path; a
// leading drive letter and colon is passed over. Every directory walk is bounded.
Lookup find_path(const host::FatVolume& volume, const std::string& path);

// The volume's label: its root directory's label entry, else the boot sector's copy,
// blanks at the end dropped; "NO NAME" when it has neither. Code page 437 bytes.
std::string volume_label(const host::FatVolume& volume);

}  // namespace zv::batch

// The names of directory entries for every reader of long names (the check's report, the
// lookup of a typed path): the 8.3 name and the long name, gathered from the long-name
// pieces that stand before a short entry as FatVolume::for_each_slot hands them on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/fat/fat_volume.h"

namespace zv::host {

// A file or directory entry with its names, both UTF-8. The ASCII bytes of the 8.3 name,
// control bytes among them, stand for themselves; the upper half goes through code page
// 437.
struct NamedEntry {
    DirectoryEntry entry;
    std::string short_name;  // "NAME.EXT"; a leading 05h is shown as the E5h it stands for
    std::string long_name;   // empty when no valid long name stands before the entry
};

// Reads a directory's 32-byte slots in order and pairs each short entry with its long
// name. A long name counts only when its pieces run from the one marked last down to
// sequence number 1 without a gap, directly before the short entry, and every piece's
// checksum matches the short entry's name.
class LongNameCollector {
  public:
    // The next slot `slot` of the directory (not its end marker). Gives the entry with its
    // names for a file or a directory ("." and ".." included); nothing for long-name
    // pieces, deleted entries and volume labels.
    std::optional<NamedEntry> take(const DirectoryEntry& slot);

  private:
    void forget() {
        pieces_.clear();
        expected_ = 0;
    }

    std::vector<std::array<uint16_t, 13>> pieces_;  // as met: the name's last piece first
    uint8_t expected_ = 0;                          // the sequence number due next; 0 none
    uint8_t checksum_ = 0;
};

// The checksum of an 11-byte short name as it stands on the volume, which each of its
// long-name pieces repeats.
uint8_t short_name_checksum(std::span<const uint8_t, 11> name);

// The 11-byte blank-padded name as "NAME.EXT" in UTF-8, through code page 437.
std::string short_name_text(std::span<const uint8_t, 11> name);

}  // namespace zv::host

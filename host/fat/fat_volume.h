// A read-only FAT12, FAT16 or FAT32 volume over a ByteSource: absolute sectors, FAT
// entries, directories and files read through their cluster chains.
//
// Every walk is bounded: chains by a visited set, so a loop or a link out of range ends
// with an error, never a hang; path lookups by depth. Nothing is read outside the source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/fat_layout.h"

namespace zv::host {

// Directory entry offsets and attribute bits.
namespace dir_entry {
inline constexpr size_t kName = 0x00;  // 8 + 3 bytes, blank-padded
inline constexpr size_t kAttributes = 0x0B;
inline constexpr size_t kFirstClusterHigh = 0x14;  // FAT32 only
inline constexpr size_t kFirstClusterLow = 0x1A;
inline constexpr size_t kFileSize = 0x1C;
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeLabel = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kLongNameMask = 0x3F;
inline constexpr uint8_t kLongName = 0x0F;  // read-only, hidden, system and label at once
inline constexpr uint8_t kEndMarker = 0x00;
inline constexpr uint8_t kDeleted = 0xE5;
inline constexpr uint8_t kEscapedE5 = 0x05;  // a name that really begins with E5h
}  // namespace dir_entry

using RawDirectoryEntry = std::array<uint8_t, kDirectoryEntrySize>;
using ShortName = std::array<uint8_t, 11>;

// A live entry of a directory: not deleted, not a long-name piece, not a volume label.
struct DirectoryEntry {
    RawDirectoryEntry raw{};
    uint8_t attributes() const { return raw[dir_entry::kAttributes]; }
    bool is_directory() const { return (attributes() & dir_entry::kDirectory) != 0; }
    // The name as it compares: a leading 05h stands for E5h.
    ShortName name() const;
    uint32_t first_cluster(FatType type) const;
    uint32_t size() const;
    bool is_dot_entry() const { return raw[0] == '.'; }
};

// Where a directory lies: the fixed root of FAT12 and FAT16, or a cluster chain.
struct DirectoryLocation {
    bool fixed_root = false;
    uint32_t first_cluster = 0;
};

// Errors of chain walks and file reads. DOS has no code of its own for a broken chain;
// 1Eh (read fault) is what its drivers gave for a sector that would not read.
inline constexpr uint16_t kReadFault = 0x1E;

// The deepest directory a lookup follows: a DOS path of 63 characters has at most 32 parts.
inline constexpr size_t kMaxPathDepth = 32;

class FatVolume {
  public:
    struct Opened {
        std::unique_ptr<FatVolume> volume;  // set on success
        std::string error;                  // one line naming the problem
    };
    // Reads and checks the boot sector at the start of `source`. A source shorter than the
    // volume it describes is accepted; reads past its end fail later.
    static Opened open(std::shared_ptr<const ByteSource> source);

    const FatLayout& layout() const { return layout_; }
    // The first 512 bytes of the boot sector, as recorded.
    const std::array<uint8_t, boot_sector::kSize>& boot_sector() const { return boot_; }
    const ByteSource& source() const { return *source_; }

    // Reads `count` whole sectors from `first_sector` of the volume into the front of
    // `buffer`: 0; 0408h when they reach past the volume or the image; 000Ch for a host
    // read error or a buffer that cannot hold them (nothing is written past it then).
    uint16_t read_sectors(uint64_t first_sector, uint32_t count, std::span<uint8_t> buffer) const;

    // The FAT entry of `cluster` (any value from 0 to last_cluster()) in the first FAT, or
    // nothing when it cannot be read.
    std::optional<uint32_t> fat_entry(uint32_t cluster) const;
    bool is_free(uint32_t entry) const { return layout_.traits().is_free(entry); }
    bool is_bad(uint32_t entry) const { return layout_.traits().is_bad(entry); }
    bool is_end_of_chain(uint32_t entry) const { return layout_.traits().is_end_of_chain(entry); }

    // The cluster after `cluster` in its chain: 0 with `next` set, 0 with `next` empty at
    // the end of the chain, or kReadFault for a free, bad, reserved or out-of-range link,
    // or a link to a cluster whose own entry is free or bad.
    uint16_t next_cluster(uint32_t cluster, std::optional<uint32_t>& next) const;

    DirectoryLocation root() const;
    // Calls `visit` with each 32-byte slot of `directory` in order, long-name pieces,
    // deleted entries and labels included, until the end marker or until it returns false:
    // 0, or kReadFault for a chain that loops, leaves the volume or cannot be read.
    uint16_t for_each_slot(const DirectoryLocation& directory,
                           const std::function<bool(const RawDirectoryEntry&)>& visit) const;
    // Calls `visit` for each live entry of `directory` in order until it returns false or
    // the directory ends: 0, or kReadFault for a chain that loops, leaves the volume or
    // cannot be read. "." and ".." are passed like other entries.
    uint16_t for_each_entry(const DirectoryLocation& directory,
                            const std::function<bool(const DirectoryEntry&)>& visit) const;

    // The directory at `path` (names below the root): 0 with `location` set, else 3.
    uint16_t find_directory(const std::vector<std::string>& path,
                            DirectoryLocation& location) const;
    // The entry at `path`: 0; 2 when its directory has no such name; 3 when the
    // directory itself is not found. The root has no entry: 2.
    uint16_t find_entry(const std::vector<std::string>& path, DirectoryEntry& entry) const;
    DirectoryLocation location_of(const DirectoryEntry& directory) const;

  private:
    FatVolume(std::shared_ptr<const ByteSource> source, const FatLayout& layout,
              const std::array<uint8_t, boot_sector::kSize>& boot);

    std::shared_ptr<const ByteSource> source_;
    FatLayout layout_;
    std::array<uint8_t, boot_sector::kSize> boot_{};
    // The last FAT block read: chain walks read entries one by one, mostly close together.
    mutable std::vector<uint8_t> fat_block_;
    mutable std::optional<uint64_t> fat_block_offset_;
};

// The 11-byte blank-padded form of a DOS name such as "README.TXT", or nothing when
// `name` is no 8.3 name.
std::optional<ShortName> to_short_name(const std::string& name);

// Reads one file through its cluster chain.
class FatFileReader {
  public:
    FatFileReader(const FatVolume& volume, uint32_t first_cluster, uint32_t size);
    // Up to `buffer.size()` bytes from the current position: 0 with `count` set (fewer
    // only at the end of the file), or kReadFault when the chain breaks or the image ends.
    uint16_t read(std::span<uint8_t> buffer, size_t& count);

  private:
    const FatVolume& volume_;
    uint32_t size_;
    uint64_t position_ = 0;
    uint32_t cluster_;
    uint64_t cluster_index_ = 0;            // which cluster of the file `cluster_` is
    std::unordered_set<uint32_t> visited_;  // so that a looping chain is seen at once
    bool failed_ = false;
};

}  // namespace zv::host

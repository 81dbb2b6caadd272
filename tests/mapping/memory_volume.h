// A FAT16 volume held in memory, small enough to describe in a test: its boot-area
// layout, its first FAT given as entries, and files known by path and first cluster, so
// that the FAT reader, the builder and the cluster lookup can be tried on exact bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/dos/drive.h"

namespace zv::test {

// Stands in for a disk drive by answering from two separate stores: raw sector bytes built once
// from the layout and the FAT entries, and a table of paths with their first clusters. Sector
// reads and the parameter block draw on the layout and the bytes, while directory checks, opens
// and searches use the path table alone. Files have to be added before a lookup can find them, and
// searches are logged so that a test can see where they ran.
struct VolumeLayout {
    uint16_t bytes_per_sector = 512;
    uint16_t reserved_sectors = 1;
    uint16_t sectors_per_fat = 1;
    uint16_t heads = 2;
};

// Adding a file writes nothing into the sector bytes, so a test that needs a chain must pass FAT
// entries that agree with the start cluster it gives.
class MemoryVolume : public host::Drive {
  public:
    // The reserved area is filled with EEh, so a FAT read from the wrong sector shows.
    MemoryVolume(VolumeLayout layout, const std::vector<uint16_t>& fat_entries) : layout_(layout) {
        const size_t bps = layout.bytes_per_sector;
        // Two zeroed sectors follow the FAT; the default layout gives 1 + 1 + 2 = 4 sectors, or
        // 2048 bytes.
        bytes_.assign((layout.reserved_sectors + layout.sectors_per_fat + 2u) * bps, 0);
        std::fill_n(bytes_.begin(), layout.reserved_sectors * bps, 0xEE);
        const size_t fat = layout.reserved_sectors * bps;
        // Entries past the end of the FAT are dropped: one 512-byte sector takes indexes 0 to 255,
        // since 2 * 255 + 1 = 511 still fits.
        for (size_t i = 0; i < fat_entries.size() && 2 * i + 1 < layout.sectors_per_fat * bps;
             ++i) {
            bytes_[fat + 2 * i] = static_cast<uint8_t>(fat_entries[i]);
            bytes_[fat + 2 * i + 1] = static_cast<uint8_t>(fat_entries[i] >> 8);
        }
        // The root joins to an empty string, so this entry makes it count as an existing
        // directory.
        directories_.insert("");
    }

    // `path` is upper case, "DIR\\FILE.EXT"; its directories come into being with it.
    void add_file(const std::string& path, uint16_t start_cluster) {
        files_[path] = start_cluster;
        // Each backslash ends one ancestor: "A\\B\\C.TXT" adds "A" and then "A\\B".
        for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1)) {
            directories_.insert(path.substr(0, at));
        }
    }
    // The directories in which a file control block search ran, in order.
    const std::vector<std::string>& searched() const { return searched_; }

    uint16_t check_directory(const host::DosPath& directory) override {
        return directories_.count(join(directory)) ? 0 : dos_error::kPathNotFound;
    }
    host::OpenedFile open(const host::DosPath& file) override {
        if (files_.count(join(file))) return {0, std::make_unique<EmptyFile>()};
        host::DosPath parent(file.begin(), file.end() - 1);
        // The error depends on the parent: with only "DIR\\A.TXT" added, "DIR\\B.TXT" is a missing
        // file but "NO\\B.TXT" a missing path.
        return {
            directories_.count(join(parent)) ? dos_error::kFileNotFound : dos_error::kPathNotFound,
            nullptr};
    }
    host::OpenedFile create(const host::DosPath&) override {
        return {dos_error::kAccessDenied, nullptr};
    }
    uint8_t find_first(const host::DosPath& directory, const std::array<uint8_t, 11>& pattern,
                       std::array<uint8_t, 32>& entry) override {
        // Logged before the lookup, so searches that find nothing are listed too.
        searched_.push_back(join(directory));
        const std::string prefix = directory.empty() ? "" : join(directory) + "\\";
        for (const auto& [path, cluster] : files_) {
            if (path.rfind(prefix, 0) != 0) continue;
            const std::string name = path.substr(prefix.size());
            // A backslash left after the prefix means the file lies in a deeper directory. The
            // pattern is compared byte for byte, so a '?' in it is no wildcard.
            if (name.find('\\') != std::string::npos || fields_of(name) != pattern) continue;
            entry.fill(0);
            std::copy(pattern.begin(), pattern.end(), entry.begin());
            entry[0x0B] = 0x20;
            // The start cluster is stored low byte first: 1234h becomes 34h, 12h.
            entry[0x1A] = static_cast<uint8_t>(cluster);
            entry[0x1B] = static_cast<uint8_t>(cluster >> 8);
            return 0;
        }
        // On a miss the caller's entry is left as it was.
        return 0x12;
    }
    uint16_t device_parameters(DeviceParameterBlock& block) override {
        namespace dp = device_parameters;
        put(block, dp::kBytesPerSector, layout_.bytes_per_sector);
        block[dp::kSectorsPerCluster] = 4;
        put(block, dp::kReservedSectors, layout_.reserved_sectors);
        block[dp::kFatCount] = 2;
        put(block, dp::kRootEntries, 512);
        // The divisor is kept at 1 or more so that a layout with zero bytes per sector does not
        // divide by zero.
        put(block, dp::kTotalSectors16,
            static_cast<uint16_t>(bytes_.size() / std::max<size_t>(layout_.bytes_per_sector, 1)));
        block[dp::kMediaDescriptor] = 0xF8;
        put(block, dp::kSectorsPerFat, layout_.sectors_per_fat);
        put(block, dp::kSectorsPerTrack, 63);
        put(block, dp::kHeads, layout_.heads);
        return 0;
    }
    uint16_t read_sectors(uint32_t first_sector, uint16_t count,
                          std::span<uint8_t> buffer) override {
        const size_t bps = layout_.bytes_per_sector;
        // A range that runs past the end is refused whole, before the buffer is touched.
        if ((first_sector + size_t{count}) * bps > bytes_.size()) return 0x0408;
        // A buffer shorter than the request gets only what fits, and the read still succeeds.
        const size_t length = std::min(buffer.size(), count * bps);
        std::copy_n(bytes_.begin() + first_sector * bps, length, buffer.begin());
        return 0;
    }

  private:
    struct EmptyFile : host::DriveFile {
        DosResult read(std::span<uint8_t>) override { return {0, 0}; }
        DosResult write(std::span<const uint8_t>) override { return {dos_error::kAccessDenied, 0}; }
    };
    static std::string join(const host::DosPath& path) {
        std::string joined;
        for (const auto& part : path) joined += (joined.empty() ? "" : "\\") + part;
        return joined;
    }
    // A plain 8.3 name as its blank-padded fields.
    static std::array<uint8_t, 11> fields_of(const std::string& name) {
        std::array<uint8_t, 11> fields;
        fields.fill(' ');
        // Without a dot the whole name is the base and the extension stays blank; "FIRST.BIN"
        // becomes "FIRST   BIN".
        const size_t dot = std::min(name.find('.'), name.size());
        std::copy_n(name.begin(), std::min<size_t>(dot, 8), fields.begin());
        if (dot < name.size()) {
            std::copy_n(name.begin() + dot + 1, std::min<size_t>(name.size() - dot - 1, 3),
                        fields.begin() + 8);
        }
        return fields;
    }
    static void put(DeviceParameterBlock& block, size_t at, uint16_t value) {
        block[at] = static_cast<uint8_t>(value);
        block[at + 1] = static_cast<uint8_t>(value >> 8);
    }

    VolumeLayout layout_;
    std::vector<uint8_t> bytes_;
    std::map<std::string, uint16_t> files_;
    std::set<std::string> directories_;
    std::vector<std::string> searched_;
};

}  // namespace zv::test

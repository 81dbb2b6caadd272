/*
 * Builds a disk image in one vector: it sizes the disk by the partition that reaches furthest,
 * copies the volumes in, then writes the partition tables. The tables come last, so where they
 * overlap a volume, the tables stand. Both makers share the sizing, the copying and the MBR entry;
 * the GPT one adds an entry array and two headers that point at each other.
 */
#include "host/imaging/disk_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "host/fat/fat_layout.h"

namespace zv::host {
namespace {

constexpr uint64_t kSector = 512;
constexpr size_t kGptEntries = 128;
constexpr size_t kGptEntrySize = 128;
constexpr uint64_t kGptEntrySectors = kGptEntries * kGptEntrySize / kSector;  // 32

// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, in its on-disk byte order.
constexpr std::array<uint8_t, 16> kBasicDataType = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                    0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

// The reflected CRC-32 that GPT uses, a bit at a time. 0u - (crc & 1) is all ones when the low bit
// is set and 0 otherwise, so the polynomial is applied without a branch.
uint32_t crc32(std::span<const uint8_t> bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (const uint8_t b : bytes) {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// Rounds a volume up to whole sectors when no count is given: 513 bytes take 2 sectors. The makers
// use it for both the disk's size and the tables, so that the two agree.
uint64_t sectors_of(const DiskPartition& p) {
    return p.sector_count != 0 ? p.sector_count : (p.volume.size() + kSector - 1) / kSector;
}

void place_volumes(std::vector<uint8_t>& disk, const std::vector<DiskPartition>& partitions) {
    for (const DiskPartition& p : partitions) {
        const uint64_t at = p.first_sector * kSector;
        // A volume may be longer than its sector_count, so the copy is cut at the end of the disk.
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>(p.volume.size(), disk.size() - std::min<uint64_t>(at, disk.size())));
        std::copy_n(p.volume.begin(), n, disk.begin() + static_cast<std::ptrdiff_t>(at));
    }
}

void write_mbr_entry(std::vector<uint8_t>& disk, size_t slot, uint8_t type, uint64_t first,
                     uint64_t count) {
    // The four 16-byte entries start at 0x1BE and end right before the signature at 0x1FE, so slot
    // must be below 4.
    const size_t at = 0x1BE + slot * 16;
    disk[at] = 0x00;
    // CHS fields say "beyond CHS reach", as partitioners write for LBA-only disks.
    disk[at + 1] = 0xFE;
    disk[at + 2] = 0xFF;
    disk[at + 3] = 0xFF;
    disk[at + 4] = type;
    disk[at + 5] = 0xFE;
    disk[at + 6] = 0xFF;
    disk[at + 7] = 0xFF;
    write_le32(disk, at + 8, static_cast<uint32_t>(first));
    // The field has 32 bits, so a larger count is held at the highest value instead of wrapping
    // round to a small one.
    write_le32(disk, at + 12, static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
}

}  // namespace

std::vector<uint8_t> make_mbr_disk(const std::vector<DiskPartition>& partitions) {
    if (partitions.size() > 4) throw std::invalid_argument("an MBR has four entries");
    // Starts at 1 so that sector 0, which holds the MBR, exists even with no partitions.
    uint64_t end = 1;
    for (const DiskPartition& p : partitions) end = std::max(end, p.first_sector + sectors_of(p));
    std::vector<uint8_t> disk(static_cast<size_t>(end * kSector), 0);
    place_volumes(disk, partitions);
    for (size_t i = 0; i < partitions.size(); ++i) {
        const DiskPartition& p = partitions[i];
        // The slot number is the partition's place in the list, so a partition of type 0 leaves a
        // gap and does not move the later ones up. Its volume is still on the disk.
        if (p.mbr_type != 0) write_mbr_entry(disk, i, p.mbr_type, p.first_sector, sectors_of(p));
    }
    disk[0x1FE] = 0x55;
    disk[0x1FF] = 0xAA;
    return disk;
}

std::vector<uint8_t> make_gpt_disk(const std::vector<DiskPartition>& partitions) {
    if (partitions.size() > kGptEntries) throw std::invalid_argument("a GPT has 128 entries");
    const uint64_t first_usable = 2 + kGptEntrySectors;
    uint64_t end = first_usable;
    // One partition of 100 sectors at 2048 gives end 2148, last_usable 2147 and total 2181: the
    // backup entries fill 2148 to 2179 and the backup header is in 2180.
    for (const DiskPartition& p : partitions) end = std::max(end, p.first_sector + sectors_of(p));
    const uint64_t last_usable = end - 1;
    const uint64_t total = end + kGptEntrySectors + 1;  // backup entries, backup header
    std::vector<uint8_t> disk(static_cast<size_t>(total * kSector), 0);
    place_volumes(disk, partitions);

    // The protective entry covers the disk from sector 1 on, so that a tool that knows only MBRs
    // sees no free space.
    write_mbr_entry(disk, 0, 0xEE, 1, total - 1);
    disk[0x1FE] = 0x55;
    disk[0x1FF] = 0xAA;

    std::vector<uint8_t> entries(kGptEntries * kGptEntrySize, 0);
    for (size_t i = 0; i < partitions.size(); ++i) {
        const DiskPartition& p = partitions[i];
        std::span<uint8_t> entry(entries.data() + i * kGptEntrySize, kGptEntrySize);
        std::copy(kBasicDataType.begin(), kBasicDataType.end(), entry.begin());
        for (size_t b = 0; b < 16; ++b)
            entry[16 + b] = static_cast<uint8_t>(0x40 + i + b);  // unique GUID
        write_le64(entry, 32, p.first_sector);
        // GPT records the last sector itself, not the one after it, hence the - 1.
        write_le64(entry, 40, p.first_sector + sectors_of(p) - 1);
        const char* name = "FAT";
        // Names are UTF-16LE. Each letter goes into the low byte, and the high byte is still 0
        // from the vector's fill.
        for (size_t c = 0; name[c] != 0; ++c) entry[56 + 2 * c] = static_cast<uint8_t>(name[c]);
    }
    // Taken once the entries are complete, as both headers store it.
    const uint32_t entries_crc = crc32(entries);

    // Writes one header and its own copy of the entries. self and other are swapped between the
    // two calls, so that either header leads to its twin.
    auto header = [&](uint64_t self, uint64_t other, uint64_t entries_lba) {
        std::array<uint8_t, 92> h{};
        std::memcpy(h.data(), "EFI PART", 8);
        write_le32(h, 8, 0x00010000);
        write_le32(h, 12, 92);
        write_le64(h, 24, self);
        write_le64(h, 32, other);
        write_le64(h, 40, first_usable);
        write_le64(h, 48, last_usable);
        for (size_t b = 0; b < 16; ++b) h[56 + b] = static_cast<uint8_t>(0x20 + b);  // disk GUID
        write_le64(h, 72, entries_lba);
        write_le32(h, 80, kGptEntries);
        write_le32(h, 84, kGptEntrySize);
        write_le32(h, 88, entries_crc);
        // The header's CRC is computed while its own field is still 0, as GPT requires, so this
        // must be the last write into h.
        write_le32(h, 16, crc32(h));
        std::copy(h.begin(), h.end(), disk.begin() + static_cast<std::ptrdiff_t>(self * kSector));
        std::copy(entries.begin(), entries.end(),
                  disk.begin() + static_cast<std::ptrdiff_t>(entries_lba * kSector));
    };
    header(1, total - 1, 2);
    header(total - 1, 1, total - 1 - kGptEntrySectors);
    return disk;
}

}  // namespace zv::host

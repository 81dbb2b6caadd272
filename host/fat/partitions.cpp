/*
 * Lists the partitions of a disk image, starting from its first sector. read_partition_table
 * decides whether that sector is a partition table at all, then copies its four slots or, if one
 * has the protective type, leaves it all to read_gpt. Unused slots stay in the list marked empty,
 * so a partition's number matches its place in the table. Starts and lengths are in bytes and are
 * not compared with the image size here, which is left to the caller.
 */
#include "host/fat/partitions.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/fat/fat_layout.h"

namespace zv::host {
namespace {

constexpr size_t kMbrTable = 0x1BE;
constexpr size_t kMbrEntrySize = 16;
constexpr int kMbrEntries = 4;
constexpr uint8_t kProtectiveType = 0xEE;
constexpr uint64_t kMbrSectorBytes = 512;

constexpr size_t kMaxGptEntries = 128;
constexpr size_t kGptEntryMinSize = 128;
// Larger entries are allowed by the format; a bound keeps a bogus header from asking for
// megabytes.
constexpr size_t kGptEntryMaxSize = 4096;

// The span must reach past the signature; indexing it checks nothing.
bool has_signature(std::span<const uint8_t> sector) {
    return sector[boot_sector::kSignature] == 0x55 && sector[boot_sector::kSignature + 1] == 0xAA;
}

Partition mbr_entry(std::span<const uint8_t> sector0, int index) {
    const size_t at = kMbrTable + static_cast<size_t>(index) * kMbrEntrySize;
    Partition partition;
    partition.number = index + 1;
    partition.mbr_type = sector0[at + 4];
    const uint32_t first = read_le32(sector0, at + 8);
    const uint32_t count = read_le32(sector0, at + 12);
    partition.empty = partition.mbr_type == 0 || count == 0;
    // Widened before multiplying, as a 32-bit product would wrap from sector 8388608 (4 GiB) on.
    // Sector 2048 gives byte 1048576.
    partition.first_byte = uint64_t{first} * kMbrSectorBytes;
    partition.byte_length = uint64_t{count} * kMbrSectorBytes;
    return partition;
}

// A FAT boot sector ends in the same signature, so the status bytes must also be 00h or 80h and at
// least one slot must be in use.
bool plausible_mbr(std::span<const uint8_t> sector0) {
    if (!has_signature(sector0)) return false;
    bool any = false;
    for (int i = 0; i < kMbrEntries; ++i) {
        const uint8_t status = sector0[kMbrTable + static_cast<size_t>(i) * kMbrEntrySize];
        if (status != 0x00 && status != 0x80) return false;
        any = any || !mbr_entry(sector0, i).empty;
    }
    return any;
}

PartitionTable read_gpt(const ByteSource& disk) {
    PartitionTable table;
    table.kind = TableKind::Gpt;
    // The header is in the disk's second sector, so where it turns up also tells the sector size
    // used for all block numbers below.
    for (const uint64_t block : {uint64_t{512}, uint64_t{4096}}) {
        std::array<uint8_t, 92> header{};
        if (!disk.read_at(block, header).complete()) continue;
        if (std::memcmp(header.data(), "EFI PART", 8) != 0) continue;
        const uint64_t entries_lba = read_le64(header, 0x48);
        const uint32_t entry_count = read_le32(header, 0x50);
        const uint32_t entry_size = read_le32(header, 0x54);
        // The minimum keeps the reads at offsets 32 and 40 inside the entry.
        if (entry_size < kGptEntryMinSize || entry_size > kGptEntryMaxSize || entry_size % 8 != 0) {
            table.error = "GPT entry size is " + std::to_string(entry_size);
            return table;
        }
        // This bound also keeps entries_lba * block from wrapping.
        if (entries_lba == 0 || entries_lba > disk.size() / block) {
            table.error = "GPT entries lie past the end of the image";
            return table;
        }
        const size_t count = std::min<size_t>(entry_count, kMaxGptEntries);
        std::vector<uint8_t> entry(entry_size);
        for (size_t i = 0; i < count; ++i) {
            Partition partition;
            partition.number = static_cast<int>(i) + 1;
            const uint64_t at = entries_lba * block + i * entry_size;
            const ReadOutcome outcome = disk.read_at(at, entry);
            if (!outcome.complete()) break;  // a partial copy: the rest is unknown
            // Sixteen zero bytes in place of a type GUID mark an unused entry.
            partition.empty =
                std::all_of(entry.begin(), entry.begin() + 16, [](uint8_t b) { return b == 0; });
            const uint64_t first = read_le64(entry, 32);
            const uint64_t last = read_le64(entry, 40);
            if (!partition.empty) {
                // Sums are checked so that a bogus entry cannot wrap into a small number.
                if (last < first || first > UINT64_MAX / block ||
                    last - first >= UINT64_MAX / block) {
                    // Still added to the list, so later partitions keep their numbers.
                    partition.empty = true;
                } else {
                    partition.first_byte = first * block;
                    // The last block belongs to the partition: blocks 2048 to 4095 are 2048
                    // blocks, or 1048576 bytes at 512 each.
                    partition.byte_length = (last - first + 1) * block;
                }
            }
            table.partitions.push_back(partition);
        }
        return table;
    }
    // The kind stays Gpt, so a caller must look at the error to tell this from a table with no
    // partitions.
    table.error = "protective MBR without a GPT header";
    return table;
}

}  // namespace

bool is_fat_partition_type(uint8_t type) {
    switch (type) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
            return true;
        default:
            return false;
    }
}

bool has_exfat_name(std::span<const uint8_t> sector) {
    constexpr size_t kName = 3;
    // The size is tested first, so a short span gives false instead of being read past its end.
    return sector.size() >= kName + 8 && std::memcmp(sector.data() + kName, "EXFAT   ", 8) == 0;
}

PartitionTable read_partition_table(const ByteSource& disk, std::span<const uint8_t> sector0) {
    PartitionTable table;
    // No error is set: a sector without a table is an ordinary outcome, such as an unpartitioned
    // volume.
    if (!plausible_mbr(sector0)) return table;
    for (int i = 0; i < kMbrEntries; ++i) {
        // One protective slot anywhere is enough, and the other MBR slots are then ignored.
        if (mbr_entry(sector0, i).mbr_type == kProtectiveType) return read_gpt(disk);
    }
    table.kind = TableKind::Mbr;
    for (int i = 0; i < kMbrEntries; ++i) table.partitions.push_back(mbr_entry(sector0, i));
    return table;
}

}  // namespace zv::host

// Partition tables in front of a FAT volume: an MBR's four primary entries, or a GPT
// behind its protective MBR. Extended partitions are not followed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/fat/byte_source.h"

namespace zv::host {

enum class TableKind { None, Mbr, Gpt };

struct Partition {
    int number = 0;           // 1 to 4 for an MBR, 1 to 128 for a GPT
    bool empty = true;        // MBR type 0, or a GPT entry with the zero type GUID
    uint8_t mbr_type = 0;     // MBR only
    uint64_t first_byte = 0;  // from the start of the disk
    uint64_t byte_length = 0;
};

struct PartitionTable {
    TableKind kind = TableKind::None;
    std::vector<Partition> partitions;  // every slot, empty ones included, in order
    std::string error;                  // set when a table is there but cannot be read
};

// MBR partition types that hold a FAT volume.
bool is_fat_partition_type(uint8_t type);

// The MBR type that an exFAT volume shares with NTFS (07h): a partition of it is exFAT
// only when its boot sector has_exfat_name.
inline constexpr uint8_t kExfatPartitionType = 0x07;

// Whether `sector` (512 bytes or more) names itself exFAT: "EXFAT   " at byte 3.
bool has_exfat_name(std::span<const uint8_t> sector);

// Whether the first sector `sector0` (512 bytes) of `disk` is a partition table, and
// its entries. A GPT is taken from its protective MBR (type EEh) and the header after it,
// in 512- or 4096-byte logical blocks.
PartitionTable read_partition_table(const ByteSource& disk, std::span<const uint8_t> sector0);

}  // namespace zv::host

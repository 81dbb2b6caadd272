// Whole disks around FAT volumes, with an MBR or a GPT, for tests of partition choice.
#pragma once

#include <cstdint>
#include <vector>

namespace zv::host {

// A whole disk around volumes, for tests of partition choice.
struct DiskPartition {
    std::vector<uint8_t> volume;   // may be empty: a slot that only records its extent
    uint64_t first_sector = 2048;  // in 512-byte sectors
    uint64_t sector_count = 0;     // 0: the volume's own size
    uint8_t mbr_type = 0x06;       // MBR only; 0 leaves the slot empty
};
// An MBR with up to four primary entries in the order given.
std::vector<uint8_t> make_mbr_disk(const std::vector<DiskPartition>& partitions);
// A protective MBR, GPT headers (primary and backup) and entries, with their CRCs, in
// 512-byte blocks. Every partition gets the Microsoft basic data type.
std::vector<uint8_t> make_gpt_disk(const std::vector<DiskPartition>& partitions);

}  // namespace zv::host

// A FAT where it lies, read a piece at a time rather than held whole: the active FAT of a
// volume, or a saved FAT16 copy. The map text streams from it in bounded memory at any
// size, and a chain walk reads single entries from a small cache of its blocks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/fat_type.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

struct FatTable {
    const host::ByteSource* source = nullptr;  // outlives the table
    uint64_t start = 0;                        // the FAT's first byte in `source`
    uint64_t bytes = 0;                        // how many bytes it has
    const host::FatTypeTraits* traits = &host::kFat16Traits;
    uint64_t whole_entries = 0;  // entries whose bytes the FAT holds in full
    // The FAT's bytes end inside one more entry: its map position shows as no entry.
    bool partial_last = false;
    // The last cluster of the volume; for a saved copy, which names no volume, the last entry.
    uint32_t last_cluster = 0;

    uint64_t positions() const { return whole_entries + (partial_last ? 1 : 0); }
};

struct TableFound {
    std::optional<FatTable> table;  // set when the image holds the whole FAT
    std::string error;              // else the reason
};

// The active FAT of `volume` (sectors per FAT times the sector size), the entries past its
// last cluster included. An image that ends inside it is refused before anything is read,
// so no size that the boot sector claims is taken on trust.
TableFound active_fat_table(const host::FatVolume& volume);

// Every byte of `source` as a saved FAT16 copy: bytes 2i and 2i + 1 hold entry i,
// little-endian; a last odd byte is half an entry.
FatTable saved_fat_table(const host::ByteSource& source);

// Reads `buffer.size()` bytes of `table`'s FAT from its byte `offset` on (all within the
// FAT): empty, or why not, an image cut short or a read error.
std::string read_fat_bytes(const FatTable& table, uint64_t offset, std::span<uint8_t> buffer);

// Single entries of a table in any order, for a walk along one chain: blocks of the FAT
// held in a small cache, so that a chain that runs mostly forward reads each block once.
class FatEntryReader {
  public:
    explicit FatEntryReader(const FatTable& table) : table_(table) {}
    // The entry of `cluster` (below table.whole_entries), masked to the type's entry bits,
    // or nothing when it could not be read; error() then says why.
    std::optional<uint32_t> entry(uint32_t cluster);
    const std::string& error() const { return error_; }

  private:
    static constexpr size_t kBlockBytes = 4096;
    static constexpr size_t kBlocks = 256;
    struct Block {
        uint64_t number = UINT64_MAX;                  // which block of the FAT it holds; none yet
        std::array<uint8_t, kBlockBytes + 4> bytes{};  // 4 more: an entry across its end
    };

    const FatTable& table_;
    std::vector<Block> blocks_ = std::vector<Block>(kBlocks);
    std::string error_;
};

}  // namespace zv::batch

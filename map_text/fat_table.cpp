#include "map_text/fat_table.h"

#include <algorithm>

#include "host/fat/active_fat.h"
#include "host/fat/fat_layout.h"

namespace zv::batch {

namespace {

// `ends_at` is the first byte that the image does not hold. A boot sector may put the FAT
// wholly past the end of the image, so the image's own size bounds it: the message names
// where the image truly ends, and the bytes that the FAT was claimed to take.
std::string cut_short(const FatTable& table, uint64_t ends_at) {
    const uint64_t end = std::min(table.source->size(), ends_at);
    return "the FAT is cut short: the image ends at byte " + std::to_string(end) +
           ", and the boot sector puts the FAT at bytes " + std::to_string(table.start) + " to " +
           std::to_string(table.start + table.bytes - 1);
}

void count_entries(FatTable& table) {
    const uint32_t bits = table.traits->bits_per_entry;
    table.whole_entries = table.bytes * 8 / bits;
    table.partial_last = table.bytes * 8 % bits != 0;
}

}  // namespace

TableFound active_fat_table(const host::FatVolume& volume) {
    const host::FatLayout& layout = volume.layout();
    FatTable table;
    table.source = &volume.source();
    table.start = host::fat_copy_offset(layout, host::active_fat(volume).index);
    table.bytes = uint64_t{layout.sectors_per_fat} * layout.bytes_per_sector;
    table.traits = &layout.traits();
    table.last_cluster = layout.last_cluster();
    count_entries(table);
    const uint64_t size = table.source->size();
    if (size < table.start + table.bytes) {
        return {std::nullopt, cut_short(table, size)};
    }
    return {table, {}};
}

FatTable saved_fat_table(const host::ByteSource& source) {
    FatTable table;
    table.source = &source;
    table.bytes = source.size();
    table.traits = &host::kFat16Traits;
    count_entries(table);
    table.last_cluster =
        table.whole_entries == 0 ? 0 : static_cast<uint32_t>(table.whole_entries - 1);
    return table;
}

std::string read_fat_bytes(const FatTable& table, uint64_t offset, std::span<uint8_t> buffer) {
    const host::ReadOutcome outcome = table.source->read_at(table.start + offset, buffer);
    if (outcome.status == host::ReadStatus::IoError) {
        return "cannot read the FAT at byte " + std::to_string(table.start + offset) +
               " (I/O error)";
    }
    if (!outcome.complete()) return cut_short(table, table.start + offset + outcome.bytes);
    return {};
}

std::optional<uint32_t> FatEntryReader::entry(uint32_t cluster) {
    const host::FatTypeTraits& traits = *table_.traits;
    const uint64_t at = traits.entry_offset(cluster);
    const uint64_t number = at / kBlockBytes;
    Block& block = blocks_[number % kBlocks];
    if (block.number != number) {
        // The block, and the bytes of an entry that starts in it and ends past it.
        const uint64_t from = number * kBlockBytes;
        const size_t length =
            static_cast<size_t>(std::min<uint64_t>(block.bytes.size(), table_.bytes - from));
        block.number = UINT64_MAX;
        error_ = read_fat_bytes(table_, from, std::span(block.bytes).first(length));
        if (!error_.empty()) return std::nullopt;
        block.number = number;
    }
    const size_t within = static_cast<size_t>(at - number * kBlockBytes);
    return traits.read_entry(cluster, std::span(block.bytes).subspan(within, traits.entry_bytes()));
}

}  // namespace zv::batch

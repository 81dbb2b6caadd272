#include "map_text/fat_entries.h"

#include <algorithm>
#include <array>
#include <span>

#include "host/fat/active_fat.h"
#include "host/fat/fat_layout.h"

namespace zv::batch {

EntriesRead read_active_fat(const host::FatVolume& volume) {
    const host::FatLayout& layout = volume.layout();
    EntriesRead read;
    FatEntries& entries = read.entries;
    entries.traits = &layout.traits();
    entries.last_cluster = layout.last_cluster();

    const uint32_t bits = entries.traits->bits_per_entry;
    const uint64_t fat_bytes = uint64_t{layout.sectors_per_fat} * layout.bytes_per_sector;
    const uint64_t whole = fat_bytes * 8 / bits;
    entries.partial_last = fat_bytes * 8 % bits != 0;
    const uint64_t start = host::fat_copy_offset(layout, host::active_fat(volume).index);
    // Room for what the image can hold, not for what its boot sector claims: a boot sector
    // on a short image may claim a FAT of a gigabyte.
    const uint64_t held = volume.source().size() > start ? volume.source().size() - start : 0;
    entries.values.reserve(static_cast<size_t>(std::min(whole, held * 8 / bits)));
    std::vector<uint8_t> piece(
        static_cast<size_t>(std::min<uint64_t>(host::kFatPieceBytes, fat_bytes)));
    for (uint64_t done = 0; done < fat_bytes;) {
        const size_t length =
            static_cast<size_t>(std::min<uint64_t>(piece.size(), fat_bytes - done));
        const std::span<uint8_t> bytes(piece.data(), length);
        const host::ReadOutcome outcome = volume.source().read_at(start + done, bytes);
        if (outcome.status == host::ReadStatus::IoError) {
            read.error =
                "cannot read the FAT at byte " + std::to_string(start + done) + " (I/O error)";
            return read;
        }
        if (!outcome.complete()) {
            // A boot sector may put the FAT wholly past the end, where a read gives nothing:
            // the end is then the source's own size, not where the read began.
            const uint64_t end = std::min(volume.source().size(), start + done + outcome.bytes);
            read.error = "the FAT is cut short: the image ends at byte " + std::to_string(end) +
                         ", and the boot sector puts the FAT at bytes " + std::to_string(start) +
                         " to " + std::to_string(start + fat_bytes - 1);
            return read;
        }
        // The first entry of this piece, and the entries whose bytes it holds in full.
        const uint64_t first = done * 8 / bits;
        const uint64_t end = std::min<uint64_t>(whole, (done + length) * 8 / bits);
        for (uint64_t i = first; i < end; ++i) {
            const auto cluster = static_cast<uint32_t>(i);
            const uint64_t at = entries.traits->entry_offset(cluster) - done;
            std::array<uint8_t, 4> raw{};
            const size_t width = std::min<size_t>(entries.traits->entry_bytes(), length - at);
            std::copy_n(piece.begin() + static_cast<std::ptrdiff_t>(at), width, raw.begin());
            entries.values.push_back(entries.traits->read_entry(cluster, raw));
        }
        done += length;
    }
    return read;
}

}  // namespace zv::batch

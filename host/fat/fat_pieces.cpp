#include "host/fat/fat_pieces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "host/fat/active_fat.h"
#include "host/fat/fat_layout.h"

namespace zv::host {

namespace {

uint64_t fat_bytes_of(const FatLayout& layout) {
    return uint64_t{layout.sectors_per_fat} * layout.bytes_per_sector;
}

// Entries are decoded kRun at a time in loops of a fixed count over buffers that do not
// overlap (__restrict), which the compiler vectorises at -O2 as well as at -O3: about four
// times the speed of one entry at a time on a FAT of 268 M entries.
constexpr size_t kRun = 64;

void decode12(const uint8_t* __restrict bytes, uint32_t* __restrict values, size_t count) {
    // Two entries share three bytes; a piece starts on a whole pair, so an odd index within
    // it is an odd cluster, which has the high 12 bits of its pair.
    for (size_t pair = 0; pair < count / 2; ++pair) {
        const uint8_t* at = bytes + 3 * pair;
        values[2 * pair] = (at[0] | uint32_t{at[1]} << 8) & 0xFFF;
        values[2 * pair + 1] = (at[1] >> 4) | uint32_t{at[2]} << 4;
    }
    if (count % 2 != 0) {
        const uint8_t* at = bytes + 3 * (count / 2);
        values[count - 1] = (at[0] | uint32_t{at[1]} << 8) & 0xFFF;
    }
}

uint32_t entry16(const uint8_t* at) {
    return at[0] | uint32_t{at[1]} << 8;
}

void decode16(const uint8_t* __restrict bytes, uint32_t* __restrict values, size_t count) {
    size_t i = 0;
    for (; i + kRun <= count; i += kRun) {
        for (size_t k = 0; k < kRun; ++k) values[i + k] = entry16(bytes + 2 * (i + k));
    }
    for (; i < count; ++i) values[i] = entry16(bytes + 2 * i);
}

uint32_t entry32(const uint8_t* at, uint32_t mask) {
    return (at[0] | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24) & mask;
}

void decode32(const uint8_t* __restrict bytes, uint32_t* __restrict values, size_t count,
              uint32_t mask) {
    size_t i = 0;
    for (; i + kRun <= count; i += kRun) {
        for (size_t k = 0; k < kRun; ++k) values[i + k] = entry32(bytes + 4 * (i + k), mask);
    }
    for (; i < count; ++i) values[i] = entry32(bytes + 4 * i, mask);
}

// The entries of `count` whose bytes start at `bytes`, decoded into `values`.
void decode(const FatTypeTraits& traits, const uint8_t* bytes, size_t count, uint32_t* values) {
    switch (traits.bits_per_entry) {
        case 12:
            decode12(bytes, values, count);
            break;
        case 16:
            decode16(bytes, values, count);
            break;
        default:
            decode32(bytes, values, count, traits.entry_mask);
            break;
    }
}

// The kernel copies a read several times faster into a buffer that starts on a cache line
// than into one that does not (1 GiB from the page cache: 0.12 s against 0.6 to 0.8 s), and
// the large blocks of malloc start 16 bytes into a page.
constexpr std::align_val_t kPieceAlignment{64};
struct AlignedDelete {
    void operator()(uint8_t* bytes) const { ::operator delete[](bytes, kPieceAlignment); }
};
using PieceBuffer = std::unique_ptr<uint8_t[], AlignedDelete>;
PieceBuffer piece_buffer(size_t size) {
    return PieceBuffer(static_cast<uint8_t*>(::operator new[](size, kPieceAlignment)));
}

}  // namespace

FatExtent fat_extent(const FatVolume& volume) {
    const FatLayout& layout = volume.layout();
    const uint32_t bits = layout.traits().bits_per_entry;
    const uint64_t fat_bytes = fat_bytes_of(layout);
    return {fat_bytes * 8 / bits, fat_bytes * 8 % bits != 0};
}

std::string fat_cut_short(const FatVolume& volume) {
    const FatLayout& layout = volume.layout();
    const uint64_t start = fat_copy_offset(layout, active_fat(volume).index);
    const uint64_t end = start + fat_bytes_of(layout);
    const uint64_t size = volume.source().size();
    if (size >= end) return "";
    return "the FAT is cut short: the image ends at byte " + std::to_string(size) +
           " of the FAT's " + std::to_string(start) + " to " + std::to_string(end);
}

std::string read_fat_pieces(const FatVolume& volume, const FatPieceSink& take) {
    if (std::string reason = fat_cut_short(volume); !reason.empty()) return reason;
    const FatLayout& layout = volume.layout();
    const FatTypeTraits& traits = layout.traits();
    const uint32_t bits = traits.bits_per_entry;
    const uint64_t fat_bytes = fat_bytes_of(layout);
    const uint64_t whole = fat_extent(volume).whole_entries;
    const uint64_t start = fat_copy_offset(layout, active_fat(volume).index);
    const auto piece_size = static_cast<size_t>(std::min<uint64_t>(kFatPieceBytes, fat_bytes));
    const PieceBuffer piece = piece_buffer(piece_size);
    std::vector<uint32_t> values(piece_size * 8 / bits);
    for (uint64_t done = 0; done < fat_bytes;) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(piece_size, fat_bytes - done));
        const ReadOutcome outcome = volume.source().read_at(start + done, {piece.get(), length});
        if (outcome.status == ReadStatus::IoError) {
            return "cannot read the FAT at byte " + std::to_string(start + done) + " (I/O error)";
        }
        if (!outcome.complete()) {
            // The source shrank after it was measured: a device or file cut while it is read.
            return "the FAT is cut short: the image ends at byte " +
                   std::to_string(start + done + outcome.bytes) + " of the FAT's " +
                   std::to_string(start) + " to " + std::to_string(start + fat_bytes);
        }
        const uint64_t first = done * 8 / bits;
        const uint64_t end = std::min<uint64_t>(whole, (done + length) * 8 / bits);
        const auto count = static_cast<size_t>(end - first);
        decode(traits, piece.get(), count, values.data());
        take(first, {values.data(), count});
        done += length;
    }
    return "";
}

}  // namespace zv::host

#include "host/fat/fat_pieces.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "host/fat/active_fat.h"

namespace zv::host {

namespace {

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

}  // namespace

// Out of line, with its buffers marked as not overlapping: inlined into a caller's lambda,
// the loops above lost their vector form, and a picture of 64 M clusters took a third longer.
[[gnu::noinline]] void decode_fat_entries(const FatTypeTraits& traits,
                                          const uint8_t* __restrict bytes, size_t count,
                                          uint32_t* __restrict values) {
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

namespace {

// The most entries of `traits` that one piece holds.
uint64_t entries_per_piece(const FatTypeTraits& traits) {
    return uint64_t{kFatPieceBytes} * 8 / traits.bits_per_entry;
}

}  // namespace

void PageBufferDelete::operator()(uint8_t* bytes) const {
    ::operator delete[](bytes, kPage);
}

PageBuffer page_buffer(size_t size) {
    return PageBuffer(static_cast<uint8_t*>(::operator new[](size, kPage)));
}

std::string read_fat_pieces(const FatTable& table, const FatBytesSink& take) {
    const FatTypeTraits& traits = *table.traits;
    if (table.whole_entries == 0) return "";
    const uint64_t per_piece = std::min(entries_per_piece(traits), table.whole_entries);
    // Only the bytes of whole entries are read: a partial last one shows as no entry.
    const PageBuffer piece = page_buffer(static_cast<size_t>(traits.fat_bytes(per_piece)));
    for (uint64_t first = 0; first < table.whole_entries; first += per_piece) {
        const uint64_t count = std::min(per_piece, table.whole_entries - first);
        const uint64_t from = first * traits.bits_per_entry / 8;
        const std::span<uint8_t> bytes(piece.get(), static_cast<size_t>(traits.fat_bytes(count)));
        if (std::string error = read_fat_bytes(table, from, bytes); !error.empty()) return error;
        if (!take(first, count, bytes)) return "";
    }
    return "";
}

std::string read_fat_values(const FatTable& table, const FatValueSink& take) {
    const FatTypeTraits& traits = *table.traits;
    std::vector<uint32_t> values(
        static_cast<size_t>(std::min(entries_per_piece(traits), table.whole_entries)));
    return read_fat_pieces(table,
                           [&](uint64_t first, uint64_t count, std::span<const uint8_t> bytes) {
                               const auto n = static_cast<size_t>(count);
                               decode_fat_entries(traits, bytes.data(), n, values.data());
                               take(first, {values.data(), n});
                               return true;
                           });
}

}  // namespace zv::host

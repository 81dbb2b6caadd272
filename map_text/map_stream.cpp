/*
 * Turns the raw bytes of a FAT into map text, one character per entry, without holding the whole
 * FAT. stream_map_text() gets the bytes in pieces, has class_entries() class them by FAT type,
 * lets mark_positions() lay the flags over them, and puts the result to a MapTextWriter. The
 * pieces share one character buffer, and a stop by the sink ends the reading.
 */
#include "map_text/map_stream.h"

#include <endian.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "host/fat/fat_pieces.h"
#include "map_form/map_form.h"

namespace zv::batch {

namespace {

// The character of every value of a 12- or 16-bit entry, so that classing an entry is
// one look-up.
template <size_t Size>
std::array<uint8_t, Size> class_table(const host::FatTypeTraits& traits) {
    std::array<uint8_t, Size> table{};
    for (uint32_t v = 0; v < Size; ++v) {
        table[v] = classify_entry(v, traits.bad, traits.first_end_of_chain);
    }
    return table;
}

// Two entries share three bytes, so `bytes` must start at an even entry. Bytes 34 12 AB in hex
// give 234, with the low half of the middle byte on top, and AB1, with its high half at the
// bottom.
void class_fat12(const uint8_t* bytes, uint64_t count, uint8_t* out) {
    static const auto table = class_table<4096>(host::kFat12Traits);
    uint64_t i = 0;
    for (; i + 2 <= count; i += 2, bytes += 3) {
        out[i] = table[bytes[0] | ((bytes[1] & 0x0F) << 8)];
        out[i + 1] = table[(bytes[1] >> 4) | (bytes[2] << 4)];
    }
    // An odd count leaves one entry, which takes a byte and the low half of the next.
    if (i < count) out[i] = table[bytes[0] | ((bytes[1] & 0x0F) << 8)];
}

void class_fat16(const uint8_t* bytes, uint64_t count, uint8_t* out) {
    static const auto table = class_table<65536>(host::kFat16Traits);
    for (uint64_t i = 0; i < count; ++i, bytes += 2) out[i] = table[bytes[0] | (bytes[1] << 8)];
}

void class_fat32(const uint8_t* bytes, uint64_t count, uint8_t* out) {
    constexpr uint32_t kBad = host::kFat32Traits.bad;
    for (uint64_t i = 0; i < count; ++i, bytes += 4) {
        uint32_t v;
        // Copied rather than read through a cast pointer, since `bytes` need not be aligned for a
        // 32-bit value.
        std::memcpy(&v, bytes, 4);
        v = le32toh(v) & host::kFat32Traits.entry_mask;
        // Selects rather than branches or a look-up, so that the compiler can class
        // several entries at once.
        uint8_t c = map_char::kPointing;
        c = v == 0 ? map_char::kFree : c;
        c = v == kBad ? map_char::kBad : c;
        // The end-of-chain values are those above the bad one, so one compare finds them all.
        c = v > kBad ? map_char::kEndOfChain : c;
        out[i] = c;
    }
}

void class_entries(const host::FatTypeTraits& traits, const uint8_t* bytes, uint64_t count,
                   uint8_t* out) {
    // The type is chosen once per call, which keeps the choice out of the loops over entries.
    switch (traits.type) {
        case host::FatType::Fat12:
            return class_fat12(bytes, count, out);
        case host::FatType::Fat16:
            return class_fat16(bytes, count, out);
        case host::FatType::Fat32:
            return class_fat32(bytes, count, out);
    }
}

}  // namespace

void mark_positions(const ClusterSet* highlighted, const ClusterSet* faults, uint64_t first,
                    uint64_t count, uint8_t* chars, const ClusterSet* deleted) {
    // Below the highlight, whose lower case of a free cluster is "0" still.
    if (deleted != nullptr) {
        // Flags may stop short of the piece: with `first` 100, `count` 50 and 120 flags, positions
        // 100 to 119 are looked at, as chars 0 to 19. A set that ends at or before `first` gives
        // no steps.
        const uint64_t end = std::min<uint64_t>(first + count, deleted->size());
        for (uint64_t i = first; i < end; ++i) {
            if ((*deleted)[i] && chars[i - first] == map_char::kFree &&
                !(highlighted != nullptr && i < highlighted->size() && (*highlighted)[i])) {
                chars[i - first] = map_char::kDeleted;
            }
        }
    }
    if (highlighted != nullptr) {
        const uint64_t end = std::min<uint64_t>(first + count, highlighted->size());
        for (uint64_t i = first; i < end; ++i) {
            // Adds to the class instead of replacing it, so the entry's kind still shows.
            if ((*highlighted)[i]) chars[i - first] |= map_char::kMarked;
        }
    }
    // Last, because a fault replaces the character whole, highlight included.
    if (faults != nullptr) {
        const uint64_t end = std::min<uint64_t>(first + count, faults->size());
        for (uint64_t i = first; i < end; ++i) {
            if ((*faults)[i]) chars[i - first] = map_char::kFault;
        }
    }
}

StreamedMap stream_map_text(const host::FatTable& table, const ClusterSet* highlighted,
                            const ClusterSet* faults, uint32_t first_reference, LineEnd end,
                            const TextSink& sink, const ShareDone& share_done,
                            const ClusterSet* deleted) {
    const host::FatTypeTraits& traits = *table.traits;
    if (share_done) share_done(0, table.whole_entries);
    StreamedMap streamed;
    MapTextWriter writer(table.positions(), first_reference, end, sink);
    std::vector<uint8_t> chars;
    streamed.read_error = host::read_fat_pieces(
        table, [&](uint64_t first, uint64_t count, std::span<const uint8_t> bytes) {
            // Grows to the largest piece and never shrinks, so `count` bounds the valid
            // characters, not the size of the buffer.
            chars.resize(std::max<size_t>(chars.size(), static_cast<size_t>(count)));
            class_entries(traits, bytes.data(), count, chars.data());
            mark_positions(highlighted, faults, first, count, chars.data(), deleted);
            streamed.sink_stopped = !writer.put(chars.data(), static_cast<size_t>(count));
            if (share_done) share_done(first + count, table.whole_entries);
            return !streamed.sink_stopped;
        });
    if (!streamed.read_error.empty() || streamed.sink_stopped) return streamed;
    const uint8_t no_entry = map_char::kNoEntry;
    // positions() counts the partial entry, and the writer was told that total, so its character
    // has to be put before finish().
    if (table.partial_last) writer.put(&no_entry, 1);
    streamed.sink_stopped = !writer.finish();
    return streamed;
}

}  // namespace zv::batch

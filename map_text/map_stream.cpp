#include "map_text/map_stream.h"

#include <endian.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <span>
#include <vector>

#include "map_form/map_form.h"

namespace zv::batch {

namespace {

// Entries read at a time: whole lines, and an even count, so that a FAT12 piece starts on
// a byte. A megabyte of FAT32 entries.
constexpr uint64_t kPieceEntries = 1 << 18;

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

void class_fat12(const uint8_t* bytes, uint64_t count, uint8_t* out) {
    static const auto table = class_table<4096>(host::kFat12Traits);
    uint64_t i = 0;
    for (; i + 2 <= count; i += 2, bytes += 3) {
        out[i] = table[bytes[0] | ((bytes[1] & 0x0F) << 8)];
        out[i + 1] = table[(bytes[1] >> 4) | (bytes[2] << 4)];
    }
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
        std::memcpy(&v, bytes, 4);
        v = le32toh(v) & host::kFat32Traits.entry_mask;
        // Selects rather than branches or a look-up, so that the compiler can class
        // several entries at once.
        uint8_t c = map_char::kPointing;
        c = v == 0 ? map_char::kFree : c;
        c = v == kBad ? map_char::kBad : c;
        c = v > kBad ? map_char::kEndOfChain : c;
        out[i] = c;
    }
}

void class_entries(const host::FatTypeTraits& traits, const uint8_t* bytes, uint64_t count,
                   uint8_t* out) {
    switch (traits.type) {
        case host::FatType::Fat12:
            return class_fat12(bytes, count, out);
        case host::FatType::Fat16:
            return class_fat16(bytes, count, out);
        case host::FatType::Fat32:
            return class_fat32(bytes, count, out);
    }
}

// A buffer that starts on a page: the kernel copies a read into it several times faster
// than into one that starts elsewhere within a page, where each piece of a volume's FAT
// then took longer to read than to map.
class PageAlignedBytes {
  public:
    explicit PageAlignedBytes(size_t size)
        : bytes_(static_cast<uint8_t*>(::operator new(size, kPage))), size_(size) {}
    ~PageAlignedBytes() { ::operator delete(bytes_, kPage); }
    PageAlignedBytes(const PageAlignedBytes&) = delete;
    PageAlignedBytes& operator=(const PageAlignedBytes&) = delete;
    std::span<uint8_t> first(size_t count) { return {bytes_, std::min(count, size_)}; }
    const uint8_t* data() const { return bytes_; }

  private:
    static constexpr std::align_val_t kPage{4096};
    uint8_t* bytes_;
    size_t size_;
};

void mark(const ClusterSet* highlighted, const ClusterSet* faults, uint64_t first, uint64_t count,
          uint8_t* chars) {
    if (highlighted != nullptr) {
        const uint64_t end = std::min<uint64_t>(first + count, highlighted->size());
        for (uint64_t i = first; i < end; ++i) {
            if ((*highlighted)[i]) chars[i - first] |= map_char::kMarked;
        }
    }
    if (faults != nullptr) {
        const uint64_t end = std::min<uint64_t>(first + count, faults->size());
        for (uint64_t i = first; i < end; ++i) {
            if ((*faults)[i]) chars[i - first] = map_char::kFault;
        }
    }
}

}  // namespace

StreamedMap stream_map_text(const FatTable& table, const ClusterSet* highlighted,
                            const ClusterSet* faults, uint32_t first_reference, LineEnd end,
                            const TextSink& sink) {
    const host::FatTypeTraits& traits = *table.traits;
    StreamedMap streamed;
    MapTextWriter writer(table.positions(), first_reference, end, sink);
    const uint64_t piece = std::min(kPieceEntries, table.whole_entries);
    // One byte more than the piece's entries fill: a last FAT12 entry reads a pair's byte.
    PageAlignedBytes bytes(static_cast<size_t>(traits.fat_bytes(piece) + 1));
    std::vector<uint8_t> chars(static_cast<size_t>(piece));
    for (uint64_t first = 0; first < table.whole_entries; first += piece) {
        const uint64_t count = std::min(piece, table.whole_entries - first);
        const uint64_t from = first * traits.bits_per_entry / 8;
        const uint64_t length = std::min(traits.fat_bytes(count), table.bytes - from);
        streamed.read_error = read_fat_bytes(table, from, bytes.first(static_cast<size_t>(length)));
        if (!streamed.read_error.empty()) return streamed;
        class_entries(traits, bytes.data(), count, chars.data());
        mark(highlighted, faults, first, count, chars.data());
        if (!writer.put(chars.data(), static_cast<size_t>(count))) {
            streamed.sink_stopped = true;
            return streamed;
        }
    }
    const uint8_t no_entry = map_char::kNoEntry;
    if (table.partial_last) writer.put(&no_entry, 1);
    streamed.sink_stopped = !writer.finish();
    return streamed;
}

}  // namespace zv::batch

// A FAT read a piece at a time, for readers that fold each entry into what they build as
// it comes and never hold the whole FAT: memory stays the same at any FAT size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "host/fat/fat_table.h"

namespace zv::host {

// The kernel copies a read several times faster into a buffer that starts on a page than
// into one that starts a few bytes past a page's start, as the large blocks of malloc do
// (1 GiB from the page cache: 0.08 s against 0.4 s; a start 8 or 16 bytes in is slow, 32
// bytes in is not). Every buffer that a FAT is read into from end to end is one of these.
inline constexpr std::align_val_t kPage{4096};
struct PageBufferDelete {
    void operator()(uint8_t* bytes) const;
};
using PageBuffer = std::unique_ptr<uint8_t[], PageBufferDelete>;
// `size` bytes, not cleared; throws std::bad_alloc when they cannot be had.
PageBuffer page_buffer(size_t size);

// Entries `first` to first + count - 1 of a FAT, whose bytes start at bytes[0] (a FAT12
// piece starts on a whole pair of entries). False stops the read.
using FatBytesSink =
    std::function<bool(uint64_t first, uint64_t count, std::span<const uint8_t> bytes)>;

// Reads every whole entry of `table`, in order, kFatPieceBytes at a time into one buffer,
// and hands each piece to `take` (a FAT12 entry that straddles a sector is read whole).
// Gives "" once all are taken or `take` stops; else read_fat_bytes()'s reason, after the
// pieces before it were taken.
std::string read_fat_pieces(const FatTable& table, const FatBytesSink& take);

// Entry `first` of the FAT is values[0], and so on; each value masked to the type's bits.
using FatValueSink = std::function<void(uint64_t first, std::span<const uint32_t> values)>;

// The `count` entries of a FAT of `traits` whose bytes start at `bytes` (a FAT12 run starts
// on a whole pair of entries), each masked to the type's bits, into values[0] on. Needs
// traits.fat_bytes(count) bytes and `count` values that do not overlap them.
void decode_fat_entries(const FatTypeTraits& traits, const uint8_t* bytes, size_t count,
                        uint32_t* values);

// read_fat_pieces() with each piece's entries decoded for `take`.
std::string read_fat_values(const FatTable& table, const FatValueSink& take);

}  // namespace zv::host

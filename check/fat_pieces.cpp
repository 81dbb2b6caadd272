#include "check/fat_pieces.h"

#include <algorithm>
#include <bit>
#include <new>
#include <span>

#include "check/check_fats.h"
#include "host/fat/active_fat.h"
#include "host/fat/fat_pieces.h"

namespace zv::batch {
namespace {

constexpr uint32_t kNoPiece = UINT32_MAX;

// A pass over the FAT reads each piece once, and the check makes at most three (the
// scan, the walk, the search for lost chains); reads past this many times the pieces
// mean that the links jump about.
constexpr uint64_t kPassesBeforeWhole = 4;
constexpr uint64_t kReadsBeforeWhole = 64;

}  // namespace

FatPieces::FatPieces(const host::FatVolume& volume, uint32_t copy, uint32_t entries,
                     uint32_t decoded, unsigned piece_shift, size_t max_slots)
    : volume_(volume),
      copy_(copy),
      entries_(entries),
      decoded_(std::min(decoded, entries)),
      shift_(piece_shift),
      entry_mask_((uint32_t{1} << piece_shift) - 1),
      pieces_((uint64_t{entries} >> shift_) + 1) {
    // A small FAT needs no more slots than it has pieces, nor more decoded bytes than its
    // own: a FAT12 or FAT16 piece takes two or three times its bytes once decoded, so on a
    // FAT16 volume of 65,536 clusters sixteen slots would hold the FAT twice over.
    const uint64_t fat_bytes = volume.layout().traits().fat_bytes(entries);
    const uint64_t slots_in_fat = std::max<uint64_t>(1, fat_bytes / (sizeof(uint32_t) << shift_));
    make_slots(std::min(
        {max_slots, std::bit_ceil(pieces_), static_cast<size_t>(std::bit_floor(slots_in_fat))}));
    bytes_ = host::page_buffer(size_t{4} << shift_);
}

void FatPieces::make_slots(size_t slots) {
    // The slots of pieces past the last are never written, so take no memory.
    values_ = ZeroedTable<uint32_t>(slots << shift_);
    held_.assign(slots, kNoPiece);
    slot_mask_ = slots - 1;
}

size_t FatPieces::fetch(uint32_t piece) {
    if (++reads_ > kPassesBeforeWhole * pieces_ + kReadsBeforeWhole && !holds_every_piece()) {
        try {
            make_slots(std::bit_ceil(pieces_));
        } catch (const std::bad_alloc&) {
            // Without the room, the pieces are read as often as they are asked for: slow,
            // but the check still comes to its end.
            reads_ = 0;
        }
    }
    const size_t slot = piece & slot_mask_;
    load(slot, piece);
    return slot;
}

void FatPieces::load(size_t slot, uint32_t piece) {
    const host::FatTypeTraits& traits = volume_.layout().traits();
    const uint32_t first = piece << shift_;
    const uint32_t end = static_cast<uint32_t>(
        std::min<uint64_t>(decoded_, uint64_t{first} + (uint64_t{1} << shift_)));
    const std::span<uint32_t> values(&values_[slot << shift_], size_t{1} << shift_);
    held_[slot] = piece;
    const uint32_t count = end > first ? end - first : 0;
    std::fill(values.begin() + count, values.end(), 0);
    if (count == 0) return;

    const uint64_t start = traits.entry_offset(first);
    const size_t length = static_cast<size_t>(traits.fat_bytes(end) - start);
    const uint64_t offset = host::fat_copy_offset(volume_.layout(), copy_) + start;
    const host::ReadOutcome outcome =
        volume_.source().read_at(offset, std::span(bytes_.get(), length));
    if (!outcome.complete()) {
        std::fill(values.begin(), values.end(), 0);
        if (error_.empty()) error_ = fat_read_error(copy_, outcome, offset);
        return;
    }
    host::decode_fat_entries(traits, bytes_.get(), count, values.data());
}

}  // namespace zv::batch

// The active FAT as the check's walk asks for it: entry by entry, in any order, while
// only a few pieces of it are held at a time. A walk mostly moves forward through one
// part of the FAT, so a handful of pieces, each read once with one read_at, serve almost
// every entry; memory stays the same for a FAT of any size. A FAT whose links jump
// about (a volume fragmented to pieces, or a FAT of garbage) would have its pieces read
// again and again; once the pieces have been read several times over, every piece gets
// a place of its own, so that each is read once more at most and the check never slows
// to a crawl. That takes the FAT's entries in memory, 4 bytes a cluster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "check/cluster_tables.h"
#include "host/fat/fat_pieces.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

class FatPieces {
  public:
    // 2^12 entries a piece: 16 KiB of values, and a multiple of 8 entries, so a FAT12
    // piece starts on a whole pair. Sixteen of them (256 KiB) serve a walk as well as
    // larger ones, and on a volume of a million clusters the difference shows beside
    // the owner words' 4 MB.
    static constexpr unsigned kPieceShift = 12;
    static constexpr size_t kMaxSlots = 16;

    // The entries 0 to `entries` - 1 of FAT copy `copy` (counted from 0) of `volume`;
    // those from `decoded` on read as free, for they lie past the FAT's sectors. The
    // bytes of entries below `decoded` must have been read once already. `piece_shift`
    // (3 or more) and `max_slots` (a power of 2) size the pieces and how many are held;
    // a FAT whose own bytes are fewer than the slots' gets fewer slots.
    FatPieces(const host::FatVolume& volume, uint32_t copy, uint32_t entries, uint32_t decoded,
              unsigned piece_shift = kPieceShift, size_t max_slots = kMaxSlots);

    uint32_t entries() const { return entries_; }

    // The value of entry `cluster`, masked to the type's entry bits. Needs `cluster` below
    // entries(). Where a piece cannot be read again, its entries read as free and error()
    // says why.
    uint32_t value(uint32_t cluster) {
        const uint32_t piece = cluster >> shift_;
        size_t slot = piece & slot_mask_;
        if (held_[slot] != piece) slot = fetch(piece);
        return values_[(slot << shift_) | (cluster & entry_mask_)];
    }

    // The pieces one after another, for passes over the whole FAT: piece `piece` holds
    // entries piece * piece_entries() on, and piece_values(piece) gives them, valid until
    // the next call of value() or piece_values().
    uint32_t piece_entries() const { return uint32_t{1} << shift_; }
    const uint32_t* piece_values(uint32_t piece) {
        size_t slot = piece & slot_mask_;
        if (held_[slot] != piece) slot = fetch(piece);
        return &values_[slot << shift_];
    }

    // True once every piece has a place of its own.
    bool holds_every_piece() const { return slot_mask_ + 1 >= pieces_; }

    // The first read that failed, as one line; "" while none has.
    const std::string& error() const { return error_; }

  private:
    // Reads `piece` into its slot, giving every piece a slot first when the pieces have
    // been read too often; gives the slot.
    size_t fetch(uint32_t piece);
    void make_slots(size_t slots);
    void load(size_t slot, uint32_t piece);

    const host::FatVolume& volume_;
    uint32_t copy_;
    uint32_t entries_;
    uint32_t decoded_;
    unsigned shift_;
    uint32_t entry_mask_;
    size_t slot_mask_ = 0;
    size_t pieces_;
    uint64_t reads_ = 0;            // of pieces, so far
    std::vector<uint32_t> held_;    // the piece in each slot; kNoPiece for none
    ZeroedTable<uint32_t> values_;  // each slot's entries, one after the other
    host::PageBuffer bytes_;        // one piece as the volume holds it
    std::string error_;
};

}  // namespace zv::batch

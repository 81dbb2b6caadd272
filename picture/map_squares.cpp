#include "picture/map_squares.h"

#include <algorithm>

namespace zv::batch {

namespace {

uint64_t map_rows(uint64_t positions, uint32_t per_square) {
    const uint64_t squares = (positions + per_square - 1) / per_square;
    return (squares + kSquaresPerRow - 1) / kSquaresPerRow;
}

bool in(const ClusterSet* set, uint64_t position) {
    return set != nullptr && position < set->size() && (*set)[position];
}

// What decides the class of a square of clusters: a bad one, an end of chain, one that is
// not free.
struct Tally {
    size_t count = 0;
    uint32_t free = 0;
    uint32_t bad = 0;
    uint32_t ends = 0;  // not zero when one ends a chain
    uint8_t square_class() const {
        if (bad != 0) return kBad;
        if (ends != 0) return kEnd;
        return free < count ? kPointing : kFree;
    }
};

// Three plain reductions, kRun entries at a time in loops of a fixed count, which the
// compiler keeps in registers and vectorises at -O2 as well as at -O3.
constexpr size_t kRun = 64;

Tally tally_of(const uint32_t* values, size_t count, const host::FatTypeTraits& traits) {
    const uint32_t bad = traits.bad;
    const uint32_t first_end = traits.first_end_of_chain;
    Tally tally;
    tally.count = count;
    uint32_t free = 0, bad_count = 0, ends = 0;
    const auto take = [&](uint32_t v) {
        free += v == 0 ? 1 : 0;
        bad_count += v == bad ? 1 : 0;
        ends |= v >= first_end ? 1 : 0;
    };
    size_t i = 0;
    for (; i + kRun <= count; i += kRun) {
        for (size_t k = 0; k < kRun; ++k) take(values[i + k]);
    }
    for (; i < count; ++i) take(values[i]);
    tally.free = free;
    tally.bad = bad_count;
    tally.ends = ends;
    return tally;
}

}  // namespace

uint32_t clusters_per_square(uint64_t positions, uint32_t most_rows) {
    uint32_t per_square = 1;
    while (map_rows(positions, per_square) > most_rows) per_square *= 2;
    return per_square;
}

MapSquares::MapSquares(const host::FatTypeTraits& traits, uint64_t positions, uint32_t last_cluster,
                       uint32_t most_rows, const ClusterSet* highlighted, const ClusterSet* faults)
    : traits_(traits),
      end_(std::min<uint64_t>(positions, uint64_t{last_cluster} + 1)),
      highlighted_(highlighted),
      faults_(faults) {
    const uint32_t per_square = clusters_per_square(positions, most_rows);
    while ((uint32_t{1} << shift_) < per_square) ++shift_;
    rows_ = static_cast<uint32_t>(std::max<uint64_t>(1, map_rows(positions, per_square)));
    squares_.assign(size_t{rows_} * kSquaresPerRow, kPast);
    // The two reserved entries show as such whatever they hold.
    for (uint64_t i = 0; i < std::min<uint64_t>(positions, host::kFirstDataCluster); ++i) {
        squares_[i >> shift_] = kReserved;
    }
}

void MapSquares::add(uint64_t first, std::span<const uint32_t> values) {
    const uint64_t from = std::max<uint64_t>(first, host::kFirstDataCluster);
    const uint64_t to = std::min<uint64_t>(first + values.size(), end_);
    if (from >= to) return;
    if (highlighted_ != nullptr || faults_ != nullptr) {
        add_marked(first, values, from, to);
        return;
    }
    // The common case, and the one that meets hundreds of millions of entries: a FAT alone,
    // taken a square at a time.
    uint64_t free = 0, bad = 0;
    for (uint64_t i = from; i < to;) {
        const uint64_t square = i >> shift_;
        const uint64_t block_end = std::min(to, (square + 1) << shift_);
        const Tally tally =
            tally_of(values.data() + (i - first), static_cast<size_t>(block_end - i), traits_);
        squares_[square] = std::max(squares_[square], tally.square_class());
        free += tally.free;
        bad += tally.bad;
        i = block_end;
    }
    free_ += free;
    bad_ += bad;
    used_ += (to - from) - free - bad;
}

void MapSquares::add_marked(uint64_t first, std::span<const uint32_t> values, uint64_t from,
                            uint64_t to) {
    for (uint64_t i = from; i < to; ++i) {
        const uint32_t value = values[i - first];
        SquareClass c = kPointing;
        if (traits_.is_free(value)) {
            c = kFree;
            ++free_;
        } else if (traits_.is_bad(value)) {
            c = kBad;
            ++bad_;
        } else {
            if (traits_.is_end_of_chain(value)) c = kEnd;
            ++used_;
        }
        if (in(faults_, i)) {
            c = kFault;
        } else if (in(highlighted_, i)) {
            c = kHighlighted;
        }
        uint8_t& square = squares_[i >> shift_];
        square = std::max<uint8_t>(square, c);
    }
}

}  // namespace zv::batch

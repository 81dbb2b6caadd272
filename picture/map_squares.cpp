#include "picture/map_squares.h"

#include <algorithm>
#include <array>

#include "map_form/map_form.h"

namespace zv::batch {

namespace {

uint64_t map_rows(uint64_t positions, uint32_t per_square) {
    const uint64_t squares = (positions + per_square - 1) / per_square;
    return (squares + kSquaresPerRow - 1) / kSquaresPerRow;
}

// Whether `set` (which may be null) holds a position from `from` up to `to`.
bool any_in(const ClusterSet* set, uint64_t from, uint64_t to) {
    if (set == nullptr) return false;
    const auto end = static_cast<std::ptrdiff_t>(std::min<uint64_t>(to, set->size()));
    const auto begin = static_cast<std::ptrdiff_t>(from);
    return begin < end &&
           std::find(set->begin() + begin, set->begin() + end, true) != set->begin() + end;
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
                       uint32_t most_rows, const ClusterSet* highlighted, const ClusterSet* faults,
                       const ClusterSet* deleted)
    : MapSquares(positions, last_cluster, most_rows, highlighted, faults, deleted) {
    traits_ = &traits;
}

MapSquares::MapSquares(uint64_t positions, uint32_t last_cluster, uint32_t most_rows,
                       const ClusterSet* highlighted, const ClusterSet* faults,
                       const ClusterSet* deleted)
    : traits_(nullptr),
      end_(std::min<uint64_t>(positions, uint64_t{last_cluster} + 1)),
      highlighted_(highlighted),
      faults_(faults),
      deleted_(deleted) {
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
    uint64_t free = 0, bad = 0;
    // A square at a time: the FAT's classes from a tally of its values, then a fault or a
    // highlighted cluster among its positions, which outrank them all.
    for (uint64_t i = from; i < to;) {
        const uint64_t square = i >> shift_;
        const uint64_t block_end = std::min(to, (square + 1) << shift_);
        const Tally tally =
            tally_of(values.data() + (i - first), static_cast<size_t>(block_end - i), *traits_);
        const uint8_t c = marked_class(i, block_end, tally.square_class());
        squares_[square] = std::max(squares_[square], c);
        free += tally.free;
        bad += tally.bad;
        i = block_end;
    }
    if (from < to) {
        free_ += free;
        bad_ += bad;
        used_ += (to - from) - free - bad;
    }
}

uint8_t MapSquares::marked_class(uint64_t from, uint64_t to, uint8_t c) const {
    // Above free only: a square that holds a used cluster too shows that one.
    if (c == kFree && any_in(deleted_, from, to)) c = kDeleted;
    if (any_in(faults_, from, to)) return kFault;
    if (any_in(highlighted_, from, to)) return kHighlighted;
    return c;
}

void MapSquares::add_chars(uint64_t first, std::span<const uint8_t> chars) {
    // The characters' classes rank as the squares' do: where a square holds several, the
    // highest shows.
    static const auto class_of = [] {
        std::array<uint8_t, 256> table{};
        table.fill(kPast);
        table[map_char::kReserved] = kReserved;
        table[map_char::kFree] = kFree;
        table[map_char::kPointing] = kPointing;
        table[map_char::kEndOfChain] = kEnd;
        table[map_char::kBad] = kBad;
        return table;
    }();
    const uint64_t from = std::max<uint64_t>(first, host::kFirstDataCluster);
    const uint64_t to = std::min<uint64_t>(first + chars.size(), end_);
    for (uint64_t i = from; i < to;) {
        const uint64_t square = i >> shift_;
        const uint64_t block_end = std::min(to, (square + 1) << shift_);
        uint8_t c = kPast;
        for (uint64_t k = i; k < block_end; ++k) {
            const uint8_t k_class = class_of[chars[k - first]];
            c = std::max(c, k_class);
            free_ += k_class == kFree ? 1 : 0;
            bad_ += k_class == kBad ? 1 : 0;
            used_ += k_class == kPointing || k_class == kEnd ? 1 : 0;
        }
        squares_[square] = std::max(squares_[square], marked_class(i, block_end, c));
        i = block_end;
    }
}

}  // namespace zv::batch

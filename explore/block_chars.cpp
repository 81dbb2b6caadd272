#include "explore/block_chars.h"

#include <algorithm>

#include "map_form/map_form.h"

namespace zv::explore {
namespace {

// The plain characters by strength, weakest first.
constexpr uint8_t kCharOfRank[] = {map_char::kFree, map_char::kPointing, map_char::kEndOfChain,
                                   map_char::kReserved, map_char::kBad};
constexpr uint8_t kReservedRank = 3;
constexpr uint32_t kBlock = uint32_t{1} << kMapBlockShift;

}  // namespace

BlockChars::BlockChars(uint32_t entries, uint32_t bad, uint32_t first_end_of_chain)
    : entries_(entries),
      bad_(bad),
      first_end_(first_end_of_chain),
      ranks_((uint64_t{entries} + kBlock - 1) / kBlock, 0) {}

uint8_t BlockChars::rank_of(uint32_t value) const {
    // Without branches, so that the compiler can fold a block in vector steps.
    const uint8_t used = value != 0;
    const uint8_t ends = value >= first_end_;
    const uint8_t bad = value == bad_;
    return static_cast<uint8_t>(used + ends + 3 * bad);  // a bad value is below the end ones
}

void BlockChars::add(uint64_t first, std::span<const uint32_t> values) {
    if (first != next_ || broken_) {
        broken_ = true;
        return;
    }
    const uint64_t end = std::min<uint64_t>(first + values.size(), entries_);
    next_ = end;
    uint64_t e = first;
    // The ragged head and tail of the piece entry by entry; the whole blocks between at
    // once, where most of a volume is free or plainly used.
    const auto one = [&](uint64_t entry) {
        uint8_t& slot = ranks_[entry >> kMapBlockShift];
        const uint8_t rank =
            entry < kReservedEntries ? kReservedRank : rank_of(values[entry - first]);
        slot = std::max(slot, rank);
    };
    for (; e < end && (e % kBlock != 0 || e < kReservedEntries); ++e) one(e);
    for (; e + kBlock <= end; e += kBlock) {
        const uint32_t* block = &values[e - first];
        uint32_t any = 0;
        for (uint32_t i = 0; i < kBlock; ++i) any |= block[i];
        if (any == 0) continue;  // all free, which the slot already says
        uint8_t strongest = 0;
        for (uint32_t i = 0; i < kBlock; ++i) strongest = std::max(strongest, rank_of(block[i]));
        uint8_t& slot = ranks_[e >> kMapBlockShift];
        slot = std::max(slot, strongest);
    }
    for (; e < end; ++e) one(e);
}

std::vector<uint8_t> BlockChars::take() {
    std::vector<uint8_t> chars = std::move(ranks_);
    ranks_ = {};
    if (broken_ || next_ < entries_) return {};
    for (uint8_t& c : chars) c = kCharOfRank[c];
    return chars;
}

}  // namespace zv::explore

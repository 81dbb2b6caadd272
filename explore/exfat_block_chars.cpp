#include "explore/exfat_block_chars.h"

#include <algorithm>

#include "explore/volume_view.h"
#include "map_form/map_form.h"

namespace zv::explore {
namespace {

// The plain characters by strength, weakest first.
constexpr uint8_t kCharOfRank[] = {map_char::kFree, map_char::kPointing, map_char::kEndOfChain,
                                   map_char::kReserved, map_char::kBad};
constexpr uint8_t kPointingRank = 1;
constexpr uint8_t kEndRank = 2;
constexpr uint8_t kReservedRank = 3;
constexpr uint8_t kBadRank = 4;
constexpr uint32_t kBlock = uint32_t{1} << kMapBlockShift;

uint8_t rank_of_char(uint8_t c) {
    switch (c) {
        case map_char::kPointing:
            return kPointingRank;
        case map_char::kEndOfChain:
            return kEndRank;
        case map_char::kReserved:
            return kReservedRank;
        case map_char::kBad:
            return kBadRank;
        default:
            return 0;
    }
}

// Selects, not branches, so that the compiler can class a block in vector steps.
inline uint8_t used_rank(uint32_t v, uint32_t cluster_count) {
    const uint8_t r = v - host::kExfatFirstCluster < cluster_count ? kPointingRank : kEndRank;
    return v == host::kExfatBadCluster ? kBadRank : r;
}

inline uint8_t cluster_rank(uint32_t v, bool used, uint32_t cluster_count) {
    const uint8_t r = used ? used_rank(v, cluster_count) : 0;
    return v == host::kExfatBadCluster ? kBadRank : r;
}

// Bits `at` to at + 63 of `bitmap`, bit k being bit k % 8 of byte k / 8.
uint64_t bits_at(std::span<const uint8_t> bitmap, uint64_t at) {
    const uint64_t byte = at / 8;
    const unsigned shift = at % 8;
    uint64_t word = 0;
    for (unsigned i = 0; i < 8; ++i) word |= uint64_t{bitmap[byte + i]} << (8 * i);
    if (shift != 0) word = word >> shift | uint64_t{bitmap[byte + 8]} << (64 - shift);
    return word;
}

uint8_t block_rank(const uint32_t* values, uint64_t bits, bool any_bad, uint32_t cluster_count) {
    uint8_t strongest = 0;
    if (bits == 0 && !any_bad) return 0;
    if (bits == 0) {
        // Free, but for a bad value.
        uint32_t bad = 0;
        for (uint32_t i = 0; i < kBlock; ++i) bad |= values[i] == host::kExfatBadCluster;
        return bad != 0 ? kBadRank : 0;
    }
    if (bits == ~uint64_t{0}) {
        for (uint32_t i = 0; i < kBlock; ++i)
            strongest = std::max(strongest, used_rank(values[i], cluster_count));
        return strongest;
    }
    for (uint32_t i = 0; i < kBlock; ++i)
        strongest =
            std::max(strongest, cluster_rank(values[i], (bits >> i & 1) != 0, cluster_count));
    return strongest;
}

struct Span {
    uint64_t first = 0;
    uint64_t end = 0;
};

}  // namespace

ExfatBlockChars::ExfatBlockChars(uint32_t cluster_count)
    : cluster_count_(cluster_count),
      entries_(uint64_t{cluster_count} + host::kExfatFirstCluster),
      next_(host::kExfatFirstCluster),
      ranks_((entries_ + kBlock - 1) / kBlock, 0) {
    ranks_[0] = kReservedRank;  // entries 0 and 1
}

void ExfatBlockChars::add(uint64_t first, std::span<const uint32_t> values,
                          std::span<const uint8_t> bitmap, bool any_bad) {
    if (first != next_ || broken_ || bitmap.size() < (values.size() + 7) / 8) {
        broken_ = true;
        return;
    }
    const uint64_t end = std::min<uint64_t>(first + values.size(), entries_);
    next_ = end;
    const auto one = [&](uint64_t cluster) {
        const uint64_t i = cluster - first;
        uint8_t& slot = ranks_[cluster / kBlock];
        slot = std::max(
            slot, cluster_rank(values[i], (bitmap[i / 8] >> (i % 8) & 1) != 0, cluster_count_));
    };
    // The ragged head and tail of the piece cluster by cluster, the whole blocks between
    // at once.
    uint64_t c = first;
    for (; c < end && c % kBlock != 0; ++c) one(c);
    for (; c + kBlock <= end; c += kBlock) {
        const uint8_t rank =
            block_rank(&values[c - first], bits_at(bitmap, c - first), any_bad, cluster_count_);
        uint8_t& slot = ranks_[c / kBlock];
        slot = std::max(slot, rank);
    }
    for (; c < end; ++c) one(c);
}

std::vector<uint8_t> ExfatBlockChars::take(const batch::ExfatHolders& holders,
                                           batch::ExfatMapReader& reader) {
    std::vector<uint8_t> ranks = std::move(ranks_);
    ranks_ = {};
    if (broken_ || next_ < entries_) return {};
    const uint64_t blocks = ranks.size();
    const auto block_end = [&](uint64_t block) {
        return std::min<uint64_t>((block + 1) * kBlock, entries_);
    };

    // Where runs without a FAT chain lie, as spans that neither meet nor touch. A block
    // that one covers whole is "P" along them, "E" where one of them ends, "B" where the FAT
    // holds the bad value, whatever the FAT and the bitmap say of its clusters otherwise;
    // a block that one covers in part is read again.
    std::vector<Span> covered;
    for (const host::ClusterRun& run : holders.contiguous) {
        if (run.count == 0) continue;
        const uint64_t end = std::min<uint64_t>(uint64_t{run.first} + run.count, entries_);
        if (!covered.empty() && run.first <= covered.back().end) {
            covered.back().end = std::max(covered.back().end, end);
        } else {
            covered.push_back({run.first, end});
        }
    }
    std::vector<uint64_t> again;  // blocks to read again
    const auto wholly = [&](uint64_t block, const Span& span) {
        return span.first <= block * kBlock && span.end >= block_end(block);
    };
    for (const Span& span : covered) {
        const uint64_t first_block = span.first / kBlock;
        const uint64_t last_block = (span.end - 1) / kBlock;
        for (uint64_t b = first_block; b <= last_block; ++b) {
            if (!wholly(b, span)) {
                again.push_back(b);
                continue;
            }
            ranks[b] = ranks[b] == kBadRank ? kBadRank : kPointingRank;
        }
    }
    const auto covering = [&](uint64_t cluster) -> const Span* {
        auto at = std::upper_bound(covered.begin(), covered.end(), cluster,
                                   [](uint64_t c, const Span& s) { return c < s.first; });
        if (at == covered.begin()) return nullptr;
        --at;
        return cluster < at->end ? &*at : nullptr;
    };
    for (const host::ClusterRun& run : holders.contiguous) {
        if (run.count == 0) continue;
        const uint64_t last = uint64_t{run.first} + run.count - 1;
        if (last >= entries_) continue;
        const Span* span = covering(last);
        if (span != nullptr && wholly(last / kBlock, *span))
            ranks[last / kBlock] = std::max(ranks[last / kBlock], kEndRank);
    }
    // A held cluster that the bitmap marks free shows by its FAT value, unless a run
    // without a FAT chain covers its block.
    for (const host::ClusterRun& run : holders.held_free) {
        if (run.count == 0 || run.first >= entries_) continue;
        const uint64_t last = std::min<uint64_t>(uint64_t{run.first} + run.count, entries_) - 1;
        for (uint64_t b = run.first / kBlock; b <= last / kBlock; ++b) {
            const Span* span = covering(b * kBlock);
            if (span == nullptr || !wholly(b, *span)) again.push_back(b);
        }
    }
    std::sort(again.begin(), again.end());
    again.erase(std::unique(again.begin(), again.end()), again.end());

    // The blocks to read again, a stretch at a time: those a few blocks apart share one
    // read, which costs less than a read each.
    constexpr uint64_t kNearBlocks = 16;
    constexpr uint64_t kStretchBlocks = (uint64_t{1} << 14) / kBlock;
    std::vector<uint8_t> chars;
    for (size_t i = 0; i < again.size();) {
        const uint64_t from = again[i];
        uint64_t to = from;
        for (++i;
             i < again.size() && again[i] - to <= kNearBlocks && again[i] - from < kStretchBlocks;
             ++i) {
            to = again[i];
        }
        const uint64_t first = from * kBlock;
        chars.resize(block_end(to) - first);
        if (!reader.read(first, chars).empty()) return {};
        for (uint64_t b = from; b <= to && b < blocks; ++b) {
            uint8_t strongest = 0;
            for (uint64_t c = b * kBlock; c < block_end(b); ++c)
                strongest = std::max(strongest, rank_of_char(chars[c - first]));
            ranks[b] = strongest;
        }
    }
    for (uint8_t& r : ranks) r = kCharOfRank[r];
    return ranks;
}

}  // namespace zv::explore

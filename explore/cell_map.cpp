/*
 * Answers which character a map cell of 2^k FAT entries shows, the strongest mark among its
 * entries winning. The CellMap constructor folds the entries into one mark per block, lays the
 * fault runs over them and halves the list level by level, so that a coarse cell costs one lookup.
 * Cells finer than a block are read from the view on demand. cell_char then applies the highlight
 * and deleted runs, which stay outside the pyramid so that a new highlight needs no rebuild.
 */
#include "explore/cell_map.h"

#include <algorithm>
#include <array>

#include "map_form/map_form.h"

namespace zv::explore {
namespace {

// The numeric order of Mark is its strength. The pyramid and fixed_mark take maxima over it, so
// reordering the enumerators changes which mark wins.
uint8_t rank(Mark mark) {
    return static_cast<uint8_t>(mark);
}

uint8_t char_of_mark(Mark mark) {
    switch (mark) {
        case Mark::Free:
            return map_char::kFree;
        case Mark::Deleted:
            return 'd';
        case Mark::Pointing:
        case Mark::Highlighted:
            return map_char::kPointing;
        case Mark::End:
            return map_char::kEndOfChain;
        case Mark::Reserved:
            return map_char::kReserved;
        case Mark::Bad:
            return map_char::kBad;
        case Mark::Fault:
            return map_char::kFault;
    }
    return map_char::kPointing;
}

// Entries read from the view at a time by the plain pass over the map.
constexpr uint32_t kBuildChunk = uint32_t{1} << 16;

}  // namespace

// The span given to take points into one buffer that the next chunk overwrites, so a sink that
// keeps characters must copy them.
void VolumeView::each_entry_char(const CharSink& take) {
    const uint32_t entries = summary().entries;
    std::vector<uint8_t> chars(kBuildChunk);
    for (uint64_t first = 0; first < entries;) {
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kBuildChunk, entries - first));
        entry_chars(static_cast<uint32_t>(first), count, chars.data());
        take(static_cast<uint32_t>(first), std::span<const uint8_t>(chars.data(), count));
        first += count;
    }
}

// Unknown characters count as Pointing. Deleted, Highlighted and Fault never come from here, since
// those states are kept as run lists.
Mark mark_of_char(uint8_t c) {
    switch (c) {
        case map_char::kFree:
            return Mark::Free;
        case map_char::kEndOfChain:
            return Mark::End;
        case map_char::kReserved:
            return Mark::Reserved;
        case map_char::kBad:
            return Mark::Bad;
        default:
            return Mark::Pointing;
    }
}

// Joins runs that overlap or touch: 10-12 and 5-9 become 5-12. The result is sorted and disjoint,
// so its ends ascend as well as its starts, which the binary search in runs_meet needs.
std::vector<EntryRun> merged_runs(std::vector<EntryRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const EntryRun& a, const EntryRun& b) { return a.first < b.first; });
    std::vector<EntryRun> merged;
    for (const EntryRun& run : runs) {
        // The sum is taken in 64 bits because a last entry of FFFFFFFFh would otherwise wrap to 0.
        if (!merged.empty() && uint64_t{run.first} <= uint64_t{merged.back().last} + 1) {
            merged.back().last = std::max(merged.back().last, run.last);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

bool runs_meet(const std::vector<EntryRun>& runs, uint32_t first, uint32_t last) {
    // The first run that ends at or after `first`; it meets the span when it starts by `last`.
    const auto found =
        std::lower_bound(runs.begin(), runs.end(), first,
                         [](const EntryRun& run, uint32_t entry) { return run.last < entry; });
    return found != runs.end() && found->first <= last;
}

CellMap::CellMap(VolumeView& view, const std::function<void(uint64_t, uint64_t)>& progress)
    : view_(view), entries_(view.summary().entries) {
    std::vector<EntryRun> faults;
    for (const FaultSpot& fault : view.faults()) {
        faults.insert(faults.end(), fault.clusters.begin(), fault.clusters.end());
    }
    faults_ = merged_runs(std::move(faults));
    deleted_ = merged_runs(view.deleted());

    const uint64_t block = uint64_t{1} << kBlockShift;
    const size_t blocks = static_cast<size_t>((entries_ + block - 1) / block);
    // A mark's rank for each character, so that the one pass over the map costs a
    // lookup and a max per entry.
    std::array<uint8_t, 256> ranks{};
    for (int c = 0; c < 256; ++c) ranks[c] = rank(mark_of_char(static_cast<uint8_t>(c)));
    std::vector<uint8_t> base = view.take_block_chars();
    // Characters already folded per block are used only when their count fits this map; otherwise
    // the whole map is read here.
    if (base.size() == blocks) {
        for (uint8_t& slot : base) slot = ranks[slot];
        if (progress) progress(entries_, entries_);
    } else {
        base.assign(blocks, 0);
        view.each_entry_char([&](uint32_t first, std::span<const uint8_t> chars) {
            const uint64_t end = std::min<uint64_t>(uint64_t{first} + chars.size(), entries_);
            for (uint64_t e = first; e < end; ++e) {
                uint8_t& slot = base[e >> kBlockShift];
                slot = std::max(slot, ranks[chars[e - first]]);
            }
            if (progress) progress(end, entries_);
        });
    }
    for (const EntryRun& run : faults_) {
        for (uint64_t b = run.first >> kBlockShift; b <= (run.last >> kBlockShift); ++b) {
            base[b] = rank(Mark::Fault);
        }
    }
    levels_.push_back(std::move(base));
    // Each level covers twice the entries of the one below, and an odd last slot passes up alone:
    // 5 blocks give levels of 5, 3, 2 and 1.
    while (levels_.back().size() > 1) {
        const std::vector<uint8_t>& below = levels_.back();
        std::vector<uint8_t> above((below.size() + 1) / 2);
        for (size_t i = 0; i < above.size(); ++i) {
            above[i] = below[2 * i];
            if (2 * i + 1 < below.size()) above[i] = std::max(above[i], below[2 * i + 1]);
        }
        // This must follow the last use of below, which refers into levels_ and may dangle once
        // the vector grows.
        levels_.push_back(std::move(above));
    }
}

// For k of a block or more, last is ignored and first is shifted to a slot number, so first must
// be a multiple of 2^k. A k beyond the top level uses the top level.
Mark CellMap::fixed_mark(uint32_t first, uint32_t last, unsigned k) const {
    if (k >= kBlockShift) {
        const unsigned level =
            std::min<unsigned>(k - kBlockShift, static_cast<unsigned>(levels_.size() - 1));
        const std::vector<uint8_t>& blocks = levels_[level];
        const uint64_t index = uint64_t{first} >> (kBlockShift + level);
        return index < blocks.size() ? static_cast<Mark>(blocks[index]) : Mark::Free;
    }
    // Fault runs are tested first because the entry characters cannot express a fault.
    if (runs_meet(faults_, first, last)) return Mark::Fault;
    // The buffer holds one block, so the span must not be longer than that; cell_char ensures it
    // for k below kBlockShift.
    std::array<uint8_t, uint32_t{1} << kBlockShift> chars{};
    const uint32_t count = last - first + 1;
    view_.entry_chars(first, count, chars.data());
    Mark strongest = Mark::Free;
    for (uint32_t i = 0; i < count; ++i) strongest = std::max(strongest, mark_of_char(chars[i]));
    return strongest;
}

uint8_t CellMap::cell_char(uint32_t first, unsigned k) const {
    if (first >= entries_) return ' ';
    const uint64_t end = std::min<uint64_t>(uint64_t{first} + (uint64_t{1} << k), entries_);
    const uint32_t last = static_cast<uint32_t>(end - 1);
    const Mark fixed = fixed_mark(first, last, k);
    // Marks at or above Highlighted in strength keep their own character even inside the
    // highlight.
    if (fixed < Mark::Highlighted && runs_meet(highlight_, first, last)) {
        if (first == last) {
            uint8_t c = 0;
            view_.entry_chars(first, 1, &c);
            return static_cast<uint8_t>(c | 0x20);  // its own character, in lower case
        }
        // Finds the first chain end at or after the cell's start. With an end at 70, the cell
        // 64-71 shows 'e' and the cell 72-79 shows 'p'.
        const auto end_at = std::lower_bound(highlight_ends_.begin(), highlight_ends_.end(), first);
        const bool holds_end = end_at != highlight_ends_.end() && *end_at <= last;
        return holds_end ? 'e' : 'p';
    }
    // Deleted runs show only where every entry of the cell is free, as one stronger mark already
    // makes fixed differ from Free.
    if (fixed == Mark::Free && deleted_shown_ && runs_meet(deleted_, first, last)) return 'd';
    return char_of_mark(fixed);
}

// Fragments must come in chain order, because the last one is taken to hold the chain's final
// cluster. Sorting is done on the clipped copy only, so that order survives for the test below.
void CellMap::set_highlight(const std::vector<EntryRun>& fragments) {
    highlight_.clear();
    highlight_ends_.clear();
    for (const EntryRun& run : fragments) {
        if (run.first >= entries_) continue;
        highlight_.push_back({run.first, std::min(run.last, entries_ - 1)});
    }
    highlight_ = merged_runs(std::move(highlight_));
    // Only the last cluster of a chain can end it.
    if (!fragments.empty() && fragments.back().last < entries_) {
        uint8_t c = 0;
        view_.entry_chars(fragments.back().last, 1, &c);
        if (c == map_char::kEndOfChain) highlight_ends_.push_back(fragments.back().last);
    }
}

// Each slot takes one byte, so the level sizes add up to bytes; spare vector capacity is not
// counted.
size_t CellMap::pyramid_bytes() const {
    size_t bytes = 0;
    for (const auto& level : levels_) bytes += level.size();
    return bytes;
}

}  // namespace zv::explore

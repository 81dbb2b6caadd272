#include "map_text/batch_map.h"

#include "map_form/map_form.h"

namespace zv::batch {

namespace {

bool in(const ClusterSet* set, size_t position) {
    return set != nullptr && position < set->size() && (*set)[position];
}

// The PC program's HighLight: one pass in entry order, following the chain only while
// each link points past the cluster that holds it.
uint32_t forward_pass_count(const FatEntries& entries, uint32_t start_cluster) {
    const host::FatTypeTraits& traits = *entries.traits;
    uint32_t marked = 0;
    uint32_t cursor = 0;
    bool started = false;
    for (size_t n = 0; n < entries.values.size() && n <= entries.last_cluster; ++n) {
        const uint32_t value = entries.values[n];
        if (!started) {
            if (n != start_cluster) continue;
            started = true;
        } else if (cursor == 0 || cursor >= traits.bad || n != cursor) {
            continue;
        }
        cursor = value;
        ++marked;
    }
    return marked;
}

}  // namespace

WholeChain whole_chain(const FatEntries& entries, uint32_t start_cluster) {
    const host::FatTypeTraits& traits = *entries.traits;
    WholeChain chain;
    const size_t size = entries.values.size();
    if (start_cluster < host::kFirstDataCluster) return chain;
    // The FAT's sectors may hold entries past the last cluster; they are no clusters, and
    // the check stops a chain there too.
    if (start_cluster > entries.last_cluster) {
        chain.leaves_volume = WholeChain::Exit{std::nullopt, start_cluster};
        return chain;
    }
    if (start_cluster >= size) return chain;  // a FAT too short for its volume
    chain.marked.assign(size, false);
    uint32_t cluster = start_cluster;
    // Each step marks an entry not marked before, so the walk ends within `size` steps.
    while (!chain.marked[cluster]) {
        chain.marked[cluster] = true;
        ++chain.count;
        const uint32_t next = entries.values[cluster];
        if (traits.is_free(next) || traits.is_bad(next) || traits.is_end_of_chain(next)) break;
        if (next < host::kFirstDataCluster) break;
        if (next > entries.last_cluster) {
            chain.leaves_volume = WholeChain::Exit{cluster, next};
            break;
        }
        if (next >= size) break;  // a FAT too short for its volume
        if (next <= cluster && !chain.turns_back_at) chain.turns_back_at = cluster;
        cluster = next;
    }
    chain.forward_pass = forward_pass_count(entries, start_cluster);
    return chain;
}

std::vector<uint8_t> map_characters(const FatEntries& entries, const ClusterSet* highlighted,
                                    const ClusterSet* faults) {
    const host::FatTypeTraits& traits = *entries.traits;
    std::vector<uint8_t> chars(entries.positions(), map_char::kNoEntry);
    for (size_t i = 0; i < entries.values.size(); ++i) {
        if (in(faults, i)) {
            chars[i] = map_char::kFault;
            continue;
        }
        uint8_t c = classify_entry(entries.values[i], traits.bad, traits.first_end_of_chain);
        if (in(highlighted, i)) c |= map_char::kMarked;
        chars[i] = c;
    }
    return chars;
}

}  // namespace zv::batch

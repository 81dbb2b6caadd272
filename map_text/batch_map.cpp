#include "map_text/batch_map.h"

#include <functional>

#include "map_form/map_form.h"

namespace zv::batch {

namespace {

bool in(const ClusterSet* set, size_t position) {
    return set != nullptr && position < set->size() && (*set)[position];
}

// Marks the chain from `start_cluster` among `size` entries of a volume whose last cluster
// is `last_cluster`, taking each entry from `entry_of` (nothing when it cannot be read,
// which ends the walk with `error`). The FAT's sectors may hold entries past the last
// cluster; they are no clusters, and the walk stops at a link to one, as the check does.
// The PC program's HighLight makes one pass in entry order and follows the chain only
// while each link points past the cluster that holds it, so it marks the chain up to and
// with the first cluster whose link turns back.
template <typename EntryOf>
WholeChain walk_chain(const host::FatTypeTraits& traits, uint64_t size, uint32_t last_cluster,
                      uint32_t start_cluster, EntryOf&& entry_of,
                      const std::function<std::string()>& error) {
    WholeChain chain;
    if (start_cluster < host::kFirstDataCluster) return chain;
    if (start_cluster > last_cluster) {
        chain.leaves_volume = WholeChain::Exit{std::nullopt, start_cluster};
        return chain;
    }
    if (start_cluster >= size) return chain;  // a FAT too short for its volume
    chain.marked.assign(static_cast<size_t>(size), false);
    uint32_t cluster = start_cluster;
    // Each step marks an entry not marked before, so the walk ends within `size` steps.
    while (!chain.marked[cluster]) {
        chain.marked[cluster] = true;
        ++chain.count;
        const std::optional<uint32_t> value = entry_of(cluster);
        if (!value) {
            chain.error = error();
            break;
        }
        const uint32_t next = *value;
        if (traits.is_free(next) || traits.is_bad(next) || traits.is_end_of_chain(next)) break;
        if (next < host::kFirstDataCluster) break;
        if (next > last_cluster) {
            chain.leaves_volume = WholeChain::Exit{cluster, next};
            break;
        }
        if (next >= size) break;  // a FAT too short for its volume
        if (next <= cluster && !chain.turns_back_at) {
            chain.turns_back_at = cluster;
            chain.forward_pass = chain.count;
        }
        cluster = next;
    }
    if (!chain.turns_back_at) chain.forward_pass = chain.count;
    return chain;
}

}  // namespace

WholeChain whole_chain(const FatEntries& entries, uint32_t start_cluster) {
    return walk_chain(
        *entries.traits, entries.values.size(), entries.last_cluster, start_cluster,
        [&](uint32_t cluster) { return std::optional<uint32_t>(entries.values[cluster]); },
        [] { return std::string(); });
}

WholeChain whole_chain(const FatTable& table, uint32_t start_cluster) {
    FatEntryReader reader(table);
    return walk_chain(
        *table.traits, table.whole_entries, table.last_cluster, start_cluster,
        [&](uint32_t cluster) { return reader.entry(cluster); }, [&] { return reader.error(); });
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

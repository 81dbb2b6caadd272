#include "check/copy_owners.h"

#include <algorithm>
#include <unordered_set>

#include "check/check_fats.h"
#include "check/check_lost.h"

namespace zv::batch {
namespace {

using Kind = CopyOwner::Kind;

// What a cluster that nothing holds is, by its value in one copy.
CopyOwner by_value(const host::FatTypeTraits& traits, uint32_t value) {
    CopyOwner owner;
    if (traits.is_free(value)) {
        owner.kind = Kind::Free;
    } else if (traits.is_bad(value)) {
        owner.kind = Kind::Bad;
    } else if (value == kReservedValue) {
        owner.kind = Kind::Unclaimed;
    } else {
        owner.kind = Kind::LostChain;
    }
    return owner;
}

CopyOwner held_by(const std::vector<uint32_t>& nodes,
                  std::unordered_map<uint32_t, std::string>& paths, const WalkOwners& walk) {
    CopyOwner owner;
    owner.kind = Kind::Held;
    for (const uint32_t node : nodes) {
        auto known = paths.find(node);
        if (known == paths.end()) known = paths.emplace(node, walk.path_of(node)).first;
        owner.paths.push_back(known->second);
    }
    return owner;
}

}  // namespace

void name_copy_owners(const WalkOwners& walk, const std::vector<DifferingReach>& reaches,
                      std::vector<Fault>& faults) {
    const host::FatLayout& layout = walk.layout;
    const host::FatTypeTraits& traits = layout.traits();
    const uint32_t entries = walk.fat.entries();
    // Each differing entry by its cluster.
    std::unordered_map<uint32_t, size_t> differing;
    size_t copies = 0;
    for (size_t i = 0; i < faults.size(); ++i) {
        if (faults[i].kind != FaultKind::CopiesDiffer || !faults[i].from) continue;
        differing.emplace(*faults[i].from, i);
        copies = std::max(copies, faults[i].values.size());
    }
    if (differing.empty()) return;
    // A chain followed again mostly passes entries that agree: a bit for each cluster
    // tells those apart without a lookup.
    ClusterBits is_differing(entries);
    for (const auto& [cluster, at] : differing) {
        if (cluster < entries) is_differing.set(cluster);
    }
    std::unordered_map<uint32_t, std::string> paths;

    // Under each copy, the active one too: every chain that met a differing entry, from
    // there on. Under the active FAT this finds what the walk's owner words say, and also
    // the chains that run into a cluster whose entry is free or bad, which the walk does
    // not let claim it.
    std::vector<std::unordered_map<uint32_t, std::vector<uint32_t>>> copy_holders(copies);
    std::vector<bool> followed(copies, true);
    for (size_t k = 0; k < copies; ++k) {
        uint64_t budget = 4 * uint64_t{entries} + (uint64_t{1} << 16);
        auto value_in_copy = [&](uint32_t cluster) -> uint32_t {
            if (!is_differing.test(cluster)) return walk.fat.value(cluster);
            if (const auto found = differing.find(cluster); found != differing.end()) {
                const std::vector<uint64_t>& values = faults[found->second].values;
                if (k < values.size()) return static_cast<uint32_t>(values[k]);
            }
            return walk.fat.value(cluster);
        };
        for (const DifferingReach& reach : reaches) {
            std::unordered_set<uint32_t> met;  // the differing entries met on this chain
            bool spent = false;
            // A chain that turns back through no differing entry is caught where it meets
            // the cluster last saved, saved again at each power of two steps (Brent's way),
            // within a few rounds of its loop: what lies on a loop without differing
            // entries adds nothing.
            uint32_t saved = reach.cluster;
            uint64_t next_save = 1;
            uint32_t cluster = reach.cluster;
            for (uint64_t steps = 0; steps <= entries; ++steps) {
                if (steps > 0 && cluster == saved) break;
                if (steps == next_save) {
                    saved = cluster;
                    next_save *= 2;
                }
                if (budget == 0) {
                    spent = true;
                    break;
                }
                --budget;
                const uint32_t value = value_in_copy(cluster);
                if (is_differing.test(cluster)) {
                    if (!met.insert(cluster).second) break;  // the chain turns back
                    copy_holders[k][cluster].push_back(reach.node);
                }
                // A chain ends in a cluster whose entry is free or bad, as it does on an
                // end of chain: it leads there, and no further.
                if (traits.is_free(value) || traits.is_bad(value) || value == kReservedValue ||
                    traits.is_end_of_chain(value) || !layout.is_data_cluster(value) ||
                    value >= entries) {
                    break;
                }
                cluster = value;
            }
            if (spent) {
                followed[k] = false;
                break;
            }
        }
    }

    for (const auto& [cluster, at] : differing) {
        Fault& fault = faults[at];
        fault.owners.assign(fault.values.size(), CopyOwner{});
        for (size_t k = 0; k < fault.values.size(); ++k) {
            CopyOwner& owner = fault.owners[k];
            if (!layout.is_data_cluster(cluster)) {
                owner.kind = Kind::Reserved;
                continue;
            }
            const auto value = static_cast<uint32_t>(fault.values[k]);
            if (!followed[k]) {
                owner.kind = Kind::NotFollowed;
            } else if (const auto held = copy_holders[k].find(cluster);
                       held != copy_holders[k].end()) {
                owner = held_by(held->second, paths, walk);
            } else if (const uint32_t id = walk.owner[cluster];
                       k == walk.active_fat && id >= walk.first_lost_id) {
                owner.kind = Kind::LostChain;
                if (const auto first = walk.lost_chain_first.find(id);
                    first != walk.lost_chain_first.end()) {
                    owner.lost_chain = first->second;
                }
            } else {
                owner = by_value(traits, value);
            }
        }
    }
}

}  // namespace zv::batch

#include "check/check_lost.h"

#include "check/check_fats.h"
#include "check/check_runs.h"

namespace zv::batch {
namespace {

// Progress is told once every this many clusters, plus one.
constexpr uint32_t kProgressEvery = (1u << 16) - 1;

}  // namespace

std::vector<Fault> find_lost_chains(const host::FatLayout& layout, FatPieces& fat,
                                    ZeroedTable<uint32_t>& owner, uint32_t first_id,
                                    const CheckProgress& progress,
                                    std::vector<LostChainHead>* heads) {
    const host::FatTypeTraits& traits = layout.traits();
    const uint32_t entries = fat.entries();
    auto in_range = [&](uint32_t value) { return layout.is_data_cluster(value); };
    // Used clusters only: an entry that holds the reserved value is that fault alone, and
    // a lost chain that runs into one ends before it.
    auto lost_candidate = [&](uint32_t c) {
        if (owner[c] != kNobody) return false;
        const uint32_t value = fat.value(c);
        return !traits.is_free(value) && !traits.is_bad(value) && value != kReservedValue;
    };
    std::vector<Fault> faults;
    // The owner table says which clusters the walk left; a first pass over it alone
    // passes by the claimed ones without reading their entries.
    ClusterBits linked_to(entries);
    bool any_lost = false;
    for (uint32_t c = host::kFirstDataCluster; c < entries; ++c) {
        if (progress && (c & kProgressEvery) == 0) progress(CheckPhase::LostChains, c, entries);
        if (!lost_candidate(c)) continue;
        any_lost = true;
        const uint32_t value = fat.value(c);
        if (in_range(value) && lost_candidate(value)) linked_to.set(value);
    }
    if (!any_lost) return faults;
    uint32_t chain_id = first_id;
    auto claim_from = [&](uint32_t head) {
        const uint32_t id = chain_id++;
        std::vector<ClusterRun> runs;
        uint32_t c = head;
        for (;;) {
            owner[c] = id;
            add_to_runs(runs, c);
            const uint32_t value = fat.value(c);
            if (!in_range(value) || !lost_candidate(value)) {
                if (in_range(value) && owner[value] == id) {
                    Fault loop;
                    loop.kind = FaultKind::Loop;
                    loop.from = c;
                    loop.to = value;
                    loop.clusters = {{c, c}};
                    faults.push_back(std::move(loop));
                }
                break;
            }
            c = value;
        }
        Fault fault;
        fault.kind = FaultKind::LostChain;
        fault.clusters = runs_of_runs(runs);
        uint64_t count = 0;
        for (const ClusterRun& run : fault.clusters) count += uint64_t{run.last} - run.first + 1;
        fault.values = {count};
        if (heads) heads->push_back({faults.size(), head, id});
        faults.push_back(std::move(fault));
    };
    for (uint32_t c = host::kFirstDataCluster; c < entries; ++c) {
        if (lost_candidate(c) && !linked_to.test(c)) claim_from(c);
    }
    for (uint32_t c = host::kFirstDataCluster; c < entries; ++c) {
        if (lost_candidate(c)) claim_from(c);
    }
    return faults;
}

}  // namespace zv::batch

/*
 * The states, verdicts and first-letter cases get their fixed report words here, and the runs a
 * recovery would take are summed up as a cluster count, a list of holders and a verdict. The sums
 * look at nothing but the runs, so they mean something only once a scanner has filled those in.
 * Nothing is cached: each call goes through the runs again.
 */
#include "check/deleted_entries.h"

#include <algorithm>

namespace zv::batch {

const char* taken_state_name(TakenState state) {
    switch (state) {
        case TakenState::Free:
            return "free";
        case TakenState::Held:
            return "held";
        case TakenState::Used:
            return "used";
        case TakenState::Bad:
            return "bad";
    }
    return "";
}

const char* verdict_name(DeletedVerdict verdict) {
    switch (verdict) {
        case DeletedVerdict::Recoverable:
            return "recoverable";
        case DeletedVerdict::PartlyOverwritten:
            return "partly overwritten";
        case DeletedVerdict::Overwritten:
            return "overwritten";
        case DeletedVerdict::NoStartCluster:
            return "no start cluster";
    }
    return "";
}

const char* first_letter_name(FirstLetter letter) {
    switch (letter) {
        case FirstLetter::Kept:
            return "kept";
        case FirstLetter::Restored:
            return "restored";
        case FirstLetter::Lost:
            return "lost";
    }
    return "";
}

uint64_t DeletedEntry::taken_count() const {
    uint64_t count = 0;
    // Both ends belong to the run, so 5-9 counts 5; widening first keeps the sum out of 32-bit
    // arithmetic.
    for (const TakenRun& run : taken) count += uint64_t{run.clusters.last} - run.clusters.first + 1;
    return count;
}

std::vector<std::string> DeletedEntry::holders() const {
    std::vector<std::string> list;
    for (const TakenRun& run : taken) {
        if (run.state == TakenState::Held &&
            std::find(list.begin(), list.end(), run.holder) == list.end()) {
            // Added at its first appearance, so a holder that returns after a free run is still
            // named once, in recovery order.
            list.push_back(run.holder);
        }
    }
    return list;
}

// An empty list gives Recoverable, as no run contradicts it. Free with held gives
// PartlyOverwritten, held with used gives Overwritten. NoStartCluster never comes from here: the
// caller has to set it.
DeletedVerdict verdict_of(const std::vector<TakenRun>& taken) {
    bool all_free = true;
    bool any_free_or_bad = false;
    for (const TakenRun& run : taken) {
        if (run.state != TakenState::Free) all_free = false;
        if (run.state == TakenState::Free || run.state == TakenState::Bad) any_free_or_bad = true;
    }
    if (all_free) return DeletedVerdict::Recoverable;
    // A bad cluster is read as it stands: what it holds may be the file's or may be lost.
    return any_free_or_bad ? DeletedVerdict::PartlyOverwritten : DeletedVerdict::Overwritten;
}

}  // namespace zv::batch

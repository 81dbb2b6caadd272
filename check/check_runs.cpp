/*
 * Turns cluster numbers into runs, prints runs as text and gives each kind of fault its name.
 * Clusters in any order go into one flat list, which is sorted, rid of repeats and then joined by
 * add_to_runs, the only step that makes a run. Runs that may overlap are first spread back into
 * single clusters, so time and memory grow with the clusters covered, not with the number of runs.
 */
#include "check/check_runs.h"

#include <algorithm>
#include <limits>
#include <string>

namespace zv::batch {
namespace {

void append_clusters(std::vector<uint32_t>& clusters, const std::vector<ClusterRun>& runs) {
    for (const ClusterRun& run : runs) {
        // Counted wide, so that a run that ends on the last cluster number still ends.
        for (uint64_t c = run.first; c <= run.last; ++c) {
            clusters.push_back(static_cast<uint32_t>(c));
        }
    }
}

// std::unique drops only equal neighbours, so the sort must come first: 7 5 7 becomes 5 7 7 and
// then 5 7.
void sort_unique(std::vector<uint32_t>& clusters) {
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
}

}  // namespace

void add_to_runs(std::vector<ClusterRun>& runs, uint32_t cluster) {
    // The largest number is ruled out before 1 is added, since the sum would wrap to 0 and join
    // cluster 0 to that run. A repeat or a step back starts a new run: 8, 9, 9 gives 8-9 and 9-9.
    if (!runs.empty() && runs.back().last != std::numeric_limits<uint32_t>::max() &&
        runs.back().last + 1 == cluster) {
        runs.back().last = cluster;
    } else {
        runs.push_back({cluster, cluster});
    }
}

std::vector<ClusterRun> runs_of_clusters(std::vector<uint32_t> clusters) {
    sort_unique(clusters);
    std::vector<ClusterRun> runs;
    for (const uint32_t c : clusters) add_to_runs(runs, c);
    return runs;
}

// Overlaps vanish in the flat list: 4-6 and 5-8 become 4 5 6 5 6 7 8, and come back as 4-8.
std::vector<ClusterRun> runs_of_runs(const std::vector<ClusterRun>& runs) {
    std::vector<uint32_t> clusters;
    append_clusters(clusters, runs);
    return runs_of_clusters(std::move(clusters));
}

const char* fault_name(FaultKind kind) {
    switch (kind) {
        case FaultKind::CrossLink:
            return "cross-link";
        case FaultKind::Loop:
            return "loop";
        case FaultKind::RunsIntoFree:
            return "runs into a free cluster";
        case FaultKind::RunsIntoBad:
            return "runs into a bad cluster";
        case FaultKind::OutOfRange:
            return "out of range";
        case FaultKind::ChainTooLong:
            return "chain too long";
        case FaultKind::ChainTooShort:
            return "chain too short";
        case FaultKind::LostChain:
            return "lost chain";
        case FaultKind::ReservedValue:
            return "reserved value";
        case FaultKind::CopiesDiffer:
            return "FAT copies differ";
        case FaultKind::DirectoryLoop:
            return "directory holds an ancestor";
        case FaultKind::NoActiveFat:
            return "no such active FAT";
        case FaultKind::FreeInBitmap:
            return "free in the bitmap";
        case FaultKind::LostClusters:
            return "lost clusters";
        case FaultKind::BadBootRegion:
            return "bad boot region";
        case FaultKind::BadMediaEntries:
            return "bad media entries";
        case FaultKind::BadBitmap:
            return "bad allocation bitmap";
        case FaultKind::BadUpCaseTable:
            return "bad up-case table";
        case FaultKind::BadUpCaseChecksum:
            return "bad up-case checksum";
        case FaultKind::BrokenEntrySet:
            return "broken entry set";
        case FaultKind::BadSetChecksum:
            return "bad SetChecksum";
        case FaultKind::BadNameHash:
            return "bad name hash";
        case FaultKind::ValidDataLength:
            return "ValidDataLength above DataLength";
        case FaultKind::Unreadable:
            return "unreadable";
    }
    // The switch has no default, so a kind without a case of its own ends here.
    return "fault";
}

std::vector<uint32_t> fault_clusters(const std::vector<Fault>& faults) {
    std::vector<uint32_t> clusters;
    for (const Fault& fault : faults) append_clusters(clusters, fault.clusters);
    sort_unique(clusters);
    return clusters;
}

std::string format_runs(const std::vector<ClusterRun>& runs) {
    std::string text;
    for (const ClusterRun& run : runs) {
        if (!text.empty()) text += ' ';
        text += std::to_string(run.first);
        // A run of one cluster is a single number: {4, 13} and {17, 17} give "4-13 17".
        if (run.last != run.first) text += '-' + std::to_string(run.last);
    }
    return text;
}

}  // namespace zv::batch

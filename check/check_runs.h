// Cluster runs as the check builds them: a chain's fragments as the walk meets its
// clusters, and the clusters a fault names, ascending and each once. Here too are the
// faults as the reports write them: their names and their runs (declared with the check).
#pragma once

#include <cstdint>
#include <vector>

#include "check/volume_check.h"

namespace zv::batch {

// Adds `cluster` to `runs`: it lengthens the last run when it follows that run's last
// cluster, and starts a run of its own otherwise. Keeps the order of the calls.
void add_to_runs(std::vector<ClusterRun>& runs, uint32_t cluster);

// `clusters`, in any order and with repeats, as ascending runs that hold each once.
std::vector<ClusterRun> runs_of_clusters(std::vector<uint32_t> clusters);

// The clusters of `runs`, in any order and overlapping, as ascending runs that hold each
// once.
std::vector<ClusterRun> runs_of_runs(const std::vector<ClusterRun>& runs);

}  // namespace zv::batch

/*
 * Words who holds a cluster and which faults name it: the place and the fault names are worked out
 * first, then either joined into one string for the status line or appended as separate lines for
 * the details panel, where holders likewise take precedence over the state.
 */
#include "explore/volume_view.h"

#include <algorithm>

#include "explore/cell_map.h"
#include "host/cp437/printable.h"

namespace zv::explore {

std::string place_text(bool directory, uint64_t size, uint64_t place, uint64_t cluster_bytes) {
    const uint64_t first = place * cluster_bytes;
    std::string text = "place " + std::to_string(place + 1);
    if (directory) {
        return text + ", bytes " + std::to_string(first) + "-" +
               std::to_string(first + cluster_bytes - 1);
    }
    // Must precede the subtraction below: with size 0 the minimum would be 0 and `last` would wrap
    // to the largest uint64_t.
    if (first >= size) return text + ", past its size";
    // Size 5000 with 2048-byte clusters at place 2: first is 4096, last is min(6144, 5000) - 1 =
    // 4999.
    const uint64_t last = std::min<uint64_t>(first + cluster_bytes, size) - 1;
    return text + ", bytes " + std::to_string(first) + "-" + std::to_string(last);
}

std::vector<std::string> fault_names_at(const std::vector<FaultSpot>& faults, uint32_t cluster) {
    std::vector<std::string> names;
    for (const FaultSpot& fault : faults) {
        if (!runs_meet(fault.clusters, cluster, cluster)) continue;
        // Searching the result itself drops repeated names yet keeps the order of first
        // appearance.
        if (std::find(names.begin(), names.end(), fault.name) == names.end()) {
            names.push_back(fault.name);
        }
    }
    return names;
}

std::string holding_text(const std::vector<HolderText>& held, const std::string& state,
                         const std::vector<std::string>& faults) {
    std::string text;
    if (!held.empty()) {
        text += "  ";
        for (size_t i = 0; i < held.size(); ++i) {
            if (i > 0) text += "; ";
            text += host::printable(held[i].path) + ", " + held[i].where;
        }
    } else if (!state.empty()) {
        text += "  " + state;
    }
    // Two spaces set off the first fault; with no holder, state or fault the text stays empty.
    for (size_t i = 0; i < faults.size(); ++i) text += (i == 0 ? "  " : ", ") + faults[i];
    return text;
}

void add_holding_lines(std::vector<std::string>& lines, const std::vector<HolderText>& held,
                       const std::string& state, const std::vector<std::string>& faults) {
    for (const HolderText& holder : held) {
        lines.push_back("Held by " + host::printable(holder.path) + ", " + holder.where);
    }
    if (held.empty()) {
        lines.push_back(state.empty() ? "Held by nothing" : "Held by nothing: " + state);
    }
    for (const std::string& name : faults) lines.push_back("Fault: " + name);
}

}  // namespace zv::explore

/*
 * Turns a cluster of an exFAT holder into its place in that holder's walk, by a binary search over
 * the holder's runs, which are indexed on first use.
 */
#include "check/exfat_places.h"

#include <algorithm>

namespace zv::batch {

uint64_t ExfatPlaces::place_in(uint32_t id, uint32_t cluster) {
    auto [it, made] = index_.try_emplace(id);
    std::vector<Piece>& pieces = it->second;
    if (made) {
        uint64_t place = 0;
        for (const ClusterRun& run : owners_.holders[id].runs) {
            pieces.push_back({run.first, place});
            // `last` is inclusive: runs 10-12 and 5-6 get places 0 and 3, so cluster 6 is place 4.
            place += uint64_t{run.last} - run.first + 1;
        }
        std::sort(pieces.begin(), pieces.end(),
                  [](const Piece& a, const Piece& b) { return a.first < b.first; });
    }
    auto at = std::upper_bound(pieces.begin(), pieces.end(), cluster,
                               [](uint32_t c, const Piece& p) { return c < p.first; });
    if (at == pieces.begin()) return 0;
    --at;
    return at->place + (cluster - at->first);
}

}  // namespace zv::batch

#include "map_text/exfat_map.h"

#include <set>

#include "map_form/map_form.h"

namespace zv::batch {
namespace {

using host::ClusterWalk;
using host::ExfatVolume;

class HolderMap {
  public:
    explicit HolderMap(const ExfatVolume& volume)
        : volume_(volume), chars_(size_t{volume.geometry().last_cluster()} + 1, 0) {}

    // Gives the clusters of `walk` their characters.
    void hold(const ClusterWalk& walk, bool no_fat_chain) {
        const auto& g = volume_.geometry();
        const uint64_t total = walk.cluster_total();
        uint64_t index = 0;
        for (const host::ClusterRun& run : walk.runs) {
            for (uint32_t i = 0; i < run.count; ++i, ++index) {
                const uint32_t cluster = run.first + i;
                const bool last = index + 1 == total;
                uint8_t c = last ? map_char::kEndOfChain : map_char::kPointing;
                if (!no_fat_chain) {
                    const auto value = volume_.fat_entry(cluster);
                    c = value && g.is_heap_cluster(*value) ? map_char::kPointing
                                                           : map_char::kEndOfChain;
                }
                chars_[cluster] = c;
            }
        }
    }

    void walk_tree() {
        std::vector<host::ExfatDirectory> pending{volume_.root()};
        std::set<uint32_t> entered;
        hold(volume_.clusters_of(volume_.root().first_cluster, std::nullopt, false), false);
        while (!pending.empty()) {
            const host::ExfatDirectory directory = pending.back();
            pending.pop_back();
            if (!entered.insert(directory.first_cluster).second) continue;
            for (const host::ExfatEntry& entry : volume_.list(directory).entries) {
                if (!entry.in_use) continue;
                hold(volume_.clusters_of(entry), entry.no_fat_chain);
                if (entry.is_directory() && entry.first_cluster != 0)
                    pending.push_back(ExfatVolume::directory_of(entry));
            }
        }
    }

    std::vector<uint8_t> finish(const ClusterSet* highlighted, const ClusterSet* faults) {
        const auto& g = volume_.geometry();
        for (uint32_t cluster = 0; cluster < chars_.size(); ++cluster) {
            uint8_t& c = chars_[cluster];
            if (cluster < host::kExfatFirstCluster) {
                c = map_char::kReserved;
                continue;
            }
            const auto value = volume_.fat_entry(cluster);
            if (value == host::kExfatBadCluster) {
                c = map_char::kBad;
            } else if (c == 0) {
                if (!volume_.is_allocated(cluster)) {
                    c = map_char::kFree;
                } else {
                    c = value && g.is_heap_cluster(*value) ? map_char::kPointing
                                                           : map_char::kEndOfChain;
                }
            }
            if (highlighted != nullptr && cluster < highlighted->size() && (*highlighted)[cluster])
                c |= map_char::kMarked;
            if (faults != nullptr && cluster < faults->size() && (*faults)[cluster])
                c = map_char::kFault;
        }
        return std::move(chars_);
    }

  private:
    const ExfatVolume& volume_;
    std::vector<uint8_t> chars_;  // 0 while no holder has set one
};

}  // namespace

std::vector<uint8_t> exfat_map_characters(const ExfatVolume& volume, const ClusterSet* highlighted,
                                          const ClusterSet* faults) {
    HolderMap map(volume);
    map.hold(volume.bitmap_clusters(), false);
    map.hold(volume.up_case_clusters(), false);
    map.walk_tree();
    return map.finish(highlighted, faults);
}

ExfatHighlight exfat_highlight(const ExfatVolume& volume, const std::string& path) {
    ExfatHighlight result;
    const host::ExfatFound found = volume.find(path);
    ClusterWalk walk;
    if (found.is_root) {
        walk = volume.clusters_of(volume.root().first_cluster, std::nullopt, false);
    } else if (found.entry) {
        walk = volume.clusters_of(*found.entry);
    } else {
        result.error = found.error;
        return result;
    }
    result.marked.assign(size_t{volume.geometry().last_cluster()} + 1, false);
    for (const host::ClusterRun& run : walk.runs)
        for (uint32_t i = 0; i < run.count; ++i) result.marked[run.first + i] = true;
    return result;
}

}  // namespace zv::batch

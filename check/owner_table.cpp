/*
 * Answers, from the tables a finished walk of a FAT volume leaves behind, which node holds a
 * cluster, at which place on its chain, and under which path. adopt() must come first, since the
 * other methods read the FAT copy, the owner ids and the node list it takes over. An owner id of 0
 * means that nothing claimed the cluster; other ids name either a node or a lost chain. Later
 * claims on an already owned cluster sit in a separate sorted list. Paths are not stored with the
 * nodes: they are read back from the volume's directories on demand, and those of directories are
 * kept between calls.
 */
#include "check/owner_table.h"

#include <algorithm>

#include "check/check_directory.h"

namespace zv::batch {
namespace {

// Parent links lead up to this node, whose path is "/"; a parent of 0 means there is none.
constexpr uint32_t kRootNode = 1;

}  // namespace

// Takes the tables over by move but keeps only a pointer to `volume`, which must outlive the calls
// to paths().
void OwnerTable::adopt(const host::FatVolume& volume, FatPieces&& fat,
                       ZeroedTable<uint32_t>&& owner, std::vector<OwnerNode> nodes,
                       std::vector<SharedCluster> shared) {
    volume_ = &volume;
    fat_.emplace(std::move(fat));
    owner_ = std::move(owner);
    nodes_ = std::move(nodes);
    shared_ = std::move(shared);
    // holders() finds a cluster's further claims by binary search, so they must be in cluster
    // order; the order by place makes the output steady.
    std::sort(shared_.begin(), shared_.end(), [](const SharedCluster& a, const SharedCluster& b) {
        return a.cluster != b.cluster ? a.cluster < b.cluster : a.place < b.place;
    });
    // The kept paths are keyed by node id, and ids mean something else once the node list is
    // replaced.
    directory_paths_.clear();
}

// Ownership is tested first, so the FAT value decides only for clusters nobody claimed: one that
// is neither free nor bad there is Unclaimed.
ClusterState OwnerTable::state(uint32_t cluster) const {
    const uint32_t id = owner_[cluster];
    if (id != 0) return is_lost_id(id) ? ClusterState::LostChain : ClusterState::Held;
    const host::FatTypeTraits& traits = layout().traits();
    const uint32_t value = fat_->value(cluster);
    if (traits.is_free(value)) return ClusterState::Free;
    if (traits.is_bad(value)) return ClusterState::Bad;
    return ClusterState::Unclaimed;
}

// Gives one list per entry of `clusters`, in the same order; it stays empty where no node holds
// the cluster. The first claimer comes first, then the further claims by place.
std::vector<std::vector<Holding>> OwnerTable::holders(std::span<const uint32_t> clusters) const {
    std::vector<std::vector<Holding>> result(clusters.size());
    // Which of `clusters` each first claimer must find on its chain.
    std::unordered_map<uint32_t, size_t> wanted;
    std::unordered_map<uint32_t, uint64_t> remaining;
    for (size_t i = 0; i < clusters.size(); ++i) {
        const uint32_t id = owner_[clusters[i]];
        if (id == 0 || is_lost_id(id)) continue;
        wanted.emplace(clusters[i], i);
        ++remaining[id];
        // The place is not known yet; the walk below fills it in through front(), so this must be
        // pushed before any shared claim.
        result[i].push_back({id, 0});
    }
    // A node claimed its clusters one after another from its first, so its first
    // `clusters` links stay among its own.
    for (auto& [id, left] : remaining) {
        const OwnerNode& n = nodes_[id];
        uint32_t c = n.first_cluster;
        // Stops as soon as this node's wanted clusters are found. With the chain 10, 11, 20 and
        // only 20 wanted, it is found at place 2.
        for (uint64_t place = 0; place < n.clusters && left > 0; ++place) {
            if (const auto found = wanted.find(c); found != wanted.end() && owner_[c] == id) {
                result[found->second].front().place = place;
                --left;
            }
            // The link of the last claimed cluster is not followed, as it may be an end mark or
            // lead into another node's chain.
            if (place + 1 < n.clusters) c = fat_->value(c);
        }
    }
    for (size_t i = 0; i < clusters.size(); ++i) {
        auto from = std::lower_bound(
            shared_.begin(), shared_.end(), clusters[i],
            [](const SharedCluster& s, uint32_t cluster) { return s.cluster < cluster; });
        for (; from != shared_.end() && from->cluster == clusters[i]; ++from) {
            result[i].push_back({from->node, from->place});
        }
    }
    return result;
}

// Goes over the whole FAT twice however few clusters are asked for, so one call with many clusters
// costs far less than many calls.
std::vector<uint32_t> OwnerTable::lost_chain_heads(std::span<const uint32_t> clusters) const {
    std::unordered_map<uint32_t, uint32_t> head_of;  // lost id -> its first cluster
    for (const uint32_t c : clusters) head_of.emplace(owner_[c], 0);
    // A chain starts where no cluster of its own links in; one that only loops starts at
    // its lowest cluster, where the search for lost chains met it first.
    const host::FatLayout& l = layout();
    const uint32_t entries = fat_->entries();
    std::vector<bool> linked_to(entries, false);
    for (uint32_t c = host::kFirstDataCluster; c < entries; ++c) {
        if (head_of.count(owner_[c]) == 0) continue;
        const uint32_t value = fat_->value(c);
        // Only links within the same id count. For 9 -> 5 -> 7, clusters 5 and 7 are linked to and
        // 9 is the head; in the loop 5 -> 7 -> 5 both are, so the lowest, 5, is taken.
        if (l.is_data_cluster(value) && value < entries && owner_[value] == owner_[c]) {
            linked_to[value] = true;
        }
    }
    std::unordered_map<uint32_t, uint32_t> lowest;
    for (uint32_t c = host::kFirstDataCluster; c < entries; ++c) {
        const auto found = head_of.find(owner_[c]);
        if (found == head_of.end()) continue;
        // Clusters are visited in ascending order and emplace keeps the first value, which is thus
        // the lowest.
        lowest.emplace(found->first, c);
        if (!linked_to[c] && found->second == 0) found->second = c;
    }
    std::vector<uint32_t> heads;
    heads.reserve(clusters.size());
    for (const uint32_t c : clusters) {
        const uint32_t id = owner_[c];
        heads.push_back(head_of[id] != 0 ? head_of[id] : lowest[id]);
    }
    return heads;
}

// Works down from the nearest ancestors with known paths. For /A/B/C.TXT with nothing kept, the
// first round names A, the second B and the third C.TXT. A node whose name can't be found gets
// "?".
std::unordered_map<uint32_t, std::string> OwnerTable::paths(std::span<const uint32_t> nodes) {
    std::unordered_map<uint32_t, std::string> named;  // this call's answers, ancestors too
    auto known = [&](uint32_t id) -> const std::string* {
        if (id == kRootNode) {
            static const std::string root(1, '/');
            return &root;
        }
        if (const auto found = named.find(id); found != named.end()) return &found->second;
        if (const auto found = directory_paths_.find(id); found != directory_paths_.end()) {
            return &found->second;
        }
        return nullptr;
    };
    // Every node still to be named, with the ancestors whose names it needs. A parent is
    // created before its children, so each walk up ends.
    std::vector<uint32_t> pending;
    std::unordered_map<uint32_t, bool> queued;
    for (uint32_t id : nodes) {
        // Climbing stops at a node already queued, because its ancestors were queued with it.
        for (uint32_t n = id; n != 0 && n < nodes_.size() && !known(n) && !queued[n];
             n = nodes_[n].parent) {
            queued[n] = true;
            pending.push_back(n);
        }
    }
    // Each round names the nodes whose parent has a path, reading each such parent once.
    while (!pending.empty()) {
        std::unordered_map<uint32_t, std::unordered_map<uint32_t, uint32_t>> by_parent;
        std::vector<uint32_t> later;
        for (const uint32_t id : pending) {
            const uint32_t parent = nodes_[id].parent;
            if (parent == 0 || parent >= nodes_.size()) {
                named[id] = "?";
            } else if (known(parent)) {
                // Grouped by the entry's index in the parent, so that one reading of a directory
                // names all its wanted children.
                by_parent[parent][nodes_[id].entry_index] = id;
            } else if (queued[parent]) {
                later.push_back(id);
            } else {
                named[id] = "?";
            }
        }
        // Nothing can be named in this round, so a further one would change nothing and the loop
        // would not end.
        if (by_parent.empty() && later.size() == pending.size()) {
            for (const uint32_t id : later) named[id] = "?";
            break;
        }
        // Not a structured binding: clang 14 lets no lambda capture one.
        for (auto& entry : by_parent) {
            const uint32_t parent = entry.first;
            std::unordered_map<uint32_t, uint32_t>& slots = entry.second;
            const std::string parent_path = *known(parent);
            size_t left = slots.size();
            const DirectoryVisit visit = [&](uint32_t slot, const host::NamedEntry& entry) {
                const auto found = slots.find(slot);
                if (found == slots.end()) return true;
                const std::string& name =
                    entry.long_name.empty() ? entry.short_name : entry.long_name;
                named[found->second] = parent_path == "/" ? "/" + name : parent_path + "/" + name;
                // Returning false ends the reading once the last wanted entry is named.
                return --left > 0;
            };
            // On FAT12 and FAT16 the root is a fixed area outside the clusters, with no chain to
            // follow; on FAT32 it is read like other directories.
            if (parent == kRootNode && layout().type != host::FatType::Fat32) {
                read_fixed_root(*volume_, visit);
            } else {
                const OwnerNode& p = nodes_[parent];
                read_directory(
                    *volume_, [&](uint32_t c) { return fat_->value(c); }, p.first_cluster,
                    p.clusters, [&](uint32_t c) { return owner_[c] == parent; }, visit);
            }
            // emplace leaves the names just found alone and marks only entries the reading did not
            // meet.
            for (const auto& [slot, id] : slots) named.emplace(id, "?");
        }
        pending = std::move(later);
    }
    std::unordered_map<uint32_t, std::string> result;
    for (const uint32_t id : nodes) {
        const std::string* path = known(id);
        result[id] = path ? *path : "?";
    }
    // Only directories are kept for later calls, so the store grows with their number and not with
    // that of the files.
    for (const auto& [id, path] : named) {
        if (id < nodes_.size() && nodes_[id].directory) directory_paths_[id] = path;
    }
    return result;
}

}  // namespace zv::batch

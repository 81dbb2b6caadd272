// Who holds each cluster of a volume, as the check's walk claimed them: one owner word per
// cluster, the files and directories behind the words, and a short list for the clusters
// that a second chain runs into (cross-links). The check fills it once, at the end of its
// walk; every answer about an owner (a cluster, a bad sector, a FAT entry that differs)
// is read from here, so it costs no second walk of the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "check/cluster_tables.h"
#include "check/fat_pieces.h"
#include "host/fat/fat_layout.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// A file or directory that claimed clusters. Ids count from 1, the root first; 0 is nobody.
struct OwnerNode {
    uint32_t parent = 0;       // the directory that holds it; 0 for the root
    uint32_t entry_index = 0;  // its short entry's slot in that directory
    uint32_t first_cluster = 0;
    bool directory = false;
    uint32_t clusters = 0;  // the clusters of its chain that it claimed, from the first on
    uint32_t size = 0;      // as its entry records it; 0 for directories
};

// A cluster that another file or directory claimed first, and that `node`'s chain runs
// into at `place` (counted from 0).
struct SharedCluster {
    uint32_t cluster = 0;
    uint32_t node = 0;
    uint64_t place = 0;
};

// One holder of a cluster: a file or directory and the cluster's place in its chain.
struct Holding {
    uint32_t node = 0;
    uint64_t place = 0;  // from 0
    bool operator==(const Holding&) const = default;
};

// What a data cluster is, by the owner table and the active FAT.
enum class ClusterState {
    Held,       // by one file or directory, or several (a cross-link)
    LostChain,  // used, but no file or directory reaches it
    Free,
    Bad,
    Unclaimed,  // any other value that nothing claimed
};

class OwnerTable {
  public:
    // Called by the check once its walk is over. `fat` is the active FAT as the walk read
    // it, and `owner` the claimer of each cluster (entries 0 to the last cluster): a node
    // id below nodes.size(), a lost chain's id from there on, or 0. `shared` lists the
    // cross-links by cluster in any order. `volume` must outlive the table.
    void adopt(const host::FatVolume& volume, FatPieces&& fat, ZeroedTable<uint32_t>&& owner,
               std::vector<OwnerNode> nodes, std::vector<SharedCluster> shared);

    bool ready() const { return volume_ != nullptr; }
    const host::FatLayout& layout() const { return volume_->layout(); }
    const OwnerNode& node(uint32_t id) const { return nodes_[id]; }
    uint32_t fat_value(uint32_t cluster) const { return fat_->value(cluster); }

    // The first read of the FAT that failed since adopt(), as one line; "" while none
    // has. The answers read a failed piece's entries as free.
    const std::string& fat_error() const { return fat_->error(); }

    // `cluster` must be a data cluster.
    ClusterState state(uint32_t cluster) const;

    // Every holder of each cluster of `clusters` (data clusters, ascending, each once), in
    // the same order: the first claimer, then those that a cross-link runs through, by
    // their place. One walk of each holder's chain, which stops once it has found its
    // clusters among `clusters`.
    std::vector<std::vector<Holding>> holders(std::span<const uint32_t> clusters) const;

    // The first cluster of the lost chain that holds each of `clusters` (data clusters
    // whose state is LostChain), in the same order. One pass over the FAT.
    std::vector<uint32_t> lost_chain_heads(std::span<const uint32_t> clusters) const;

    // The path of each node of `nodes`, such as "/DOCS/Long name.txt" ("/" for the root),
    // read from the directories that hold them: each of those is read once for them all.
    // A node whose entry cannot be read again is named "?". Directories' paths are kept
    // for the later calls.
    std::unordered_map<uint32_t, std::string> paths(std::span<const uint32_t> nodes);

  private:
    bool is_lost_id(uint32_t id) const { return id != 0 && id >= nodes_.size(); }

    const host::FatVolume* volume_ = nullptr;
    // Read in pieces as the answers ask, like the walk did: holding a piece is no change
    // to what the table says, so the const questions may read one in.
    mutable std::optional<FatPieces> fat_;
    ZeroedTable<uint32_t> owner_;
    std::vector<OwnerNode> nodes_;
    std::vector<SharedCluster> shared_;  // ascending by cluster, then place
    std::unordered_map<uint32_t, std::string> directory_paths_;
};

}  // namespace zv::batch

/*
 * Finds the lost chains that start with a directory, reads their entries, and judges for each
 * entry how much of its chain is still there. The first pass reads the directories into their
 * faults and gathers the first clusters that the entries name; the second follows those chains
 * with one shared ChainFollower. The passes cannot be merged: the follower must know every start
 * before its first walk, or it could not note the length of a start that it passes on the way.
 */
#include "check/lost_directories.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "check/check_directory.h"

namespace zv::batch {
namespace {

namespace dir_entry = host::dir_entry;

// True when `entry` is a directory entry named "." (`dots` 1) or ".." (`dots` 2).
bool is_dots(const host::DirectoryEntry& entry, size_t dots) {
    if (!entry.is_directory()) return false;
    // The name field is padded with spaces, so the bytes after the dots are tested too, and a name
    // such as ".A" is turned away.
    for (size_t i = 0; i < 11; ++i) {
        if (entry.raw[dir_entry::kName + i] != (i < dots ? '.' : ' ')) return false;
    }
    return true;
}

struct ChainLength {
    uint64_t clusters = 0;
    bool ends = false;  // on an end of chain, within the clusters of one lost chain
};

// Follows the chains that lost directories' entries name. A chain is followed through
// the clusters of whatever claimed its first cluster: those run one after another from
// where the claim began, so two starts on one of them share its tail, and the tail is
// walked once for both.
class ChainFollower {
  public:
    ChainFollower(const host::FatLayout& layout, FatPieces& fat, const ZeroedTable<uint32_t>& owner,
                  uint32_t first_lost_id, std::unordered_set<uint32_t> starts)
        : layout_(layout),
          fat_(fat),
          owner_(owner),
          first_lost_id_(first_lost_id),
          starts_(std::move(starts)),
          visited_(fat.entries()) {}

    // Gives the clusters from `start` on and whether they reach a proper end. A start that is no
    // data cluster, lies past the FAT's entries or is claimed by nobody gives 0 clusters and no
    // end. Each result is kept in known_, so a start named by many entries is walked once.
    ChainLength follow(uint32_t start) {
        if (!layout_.is_data_cluster(start) || start >= fat_.entries()) return {};
        if (const auto known = known_.find(start); known != known_.end()) return known->second;
        const uint32_t claimer = owner_[start];
        if (claimer == kNobody) return known_[start] = {};
        const host::FatTypeTraits& traits = layout_.traits();
        std::vector<std::pair<uint32_t, uint64_t>> passed;  // other starts, by their place
        ChainLength length;
        for (uint32_t c = start;;) {
            if (visited_.test(c)) {
                // Met before: the start of an earlier chain, whose tail this one shares;
                // else this chain turned back into itself.
                if (const auto known = known_.find(c); known != known_.end()) {
                    length.clusters += known->second.clusters;
                    length.ends = known->second.ends;
                }
                break;
            }
            visited_.set(c);
            // With the chain 5, 6, 7 and starts 5 and 7, the walk from 5 passes 7 at place 2 and
            // counts 3 clusters in all, so 7 is noted below with 3 - 2 = 1 cluster.
            if (c != start && starts_.count(c) != 0) passed.push_back({c, length.clusters});
            ++length.clusters;
            const uint32_t value = fat_.value(c);
            if (traits.is_end_of_chain(value)) {
                // An end inside clusters that a lower id claims does not count, for something
                // other than a lost chain holds them.
                length.ends = claimer >= first_lost_id_;
                break;
            }
            // These tests also keep the next round's fat_.value() and owner_ lookups within their
            // tables. A link that fails them stops the walk with `ends` still false.
            if (!layout_.is_data_cluster(value) || value >= fat_.entries() ||
                owner_[value] != claimer) {
                break;
            }
            c = value;
        }
        for (const auto& [cluster, place] : passed) {
            known_[cluster] = {length.clusters - place, length.ends};
        }
        return known_[start] = length;
    }

  private:
    const host::FatLayout& layout_;
    FatPieces& fat_;
    const ZeroedTable<uint32_t>& owner_;
    uint32_t first_lost_id_;
    std::unordered_set<uint32_t> starts_;
    ClusterBits visited_;
    std::unordered_map<uint32_t, ChainLength> known_;
};

// The directory that starts lost chain `head`, or nothing.
std::optional<LostDirectory> read_lost_directory(const host::FatVolume& volume, FatPieces& fat,
                                                 const ZeroedTable<uint32_t>& owner,
                                                 const LostChainHead& head, uint64_t clusters) {
    const host::FatLayout& layout = volume.layout();
    std::vector<uint8_t> first(static_cast<size_t>(layout.cluster_bytes()));
    // Both dot entries must fit in the first cluster before they are copied out of it.
    if (first.size() < 2 * host::kDirectoryEntrySize ||
        !volume.source().read_at(layout.cluster_offset(head.first), first).complete()) {
        return std::nullopt;
    }
    host::DirectoryEntry dot, dotdot;
    std::copy_n(first.begin(), host::kDirectoryEntrySize, dot.raw.begin());
    std::copy_n(first.begin() + host::kDirectoryEntrySize, host::kDirectoryEntrySize,
                dotdot.raw.begin());
    // The "." entry must name the very cluster it stands in, which tells a directory from data
    // that merely begins with a dot. A bad ".." only leaves the parent unset.
    if (!is_dots(dot, 1) || dot.first_cluster(layout.type) != head.first) return std::nullopt;
    LostDirectory directory;
    directory.first_cluster = head.first;
    if (is_dots(dotdot, 2)) directory.parent_cluster = dotdot.first_cluster(layout.type);
    read_directory(
        volume, [&](uint32_t c) { return fat.value(c); }, head.first,
        static_cast<uint32_t>(std::min<uint64_t>(clusters, UINT32_MAX)),
        [&](uint32_t c) { return owner[c] == head.id; },
        [&](uint32_t, const host::NamedEntry& named) {
            LostDirectoryEntry entry;
            entry.long_name = named.long_name;
            entry.short_name = named.short_name;
            entry.directory = named.entry.is_directory();
            entry.size = named.entry.size();
            entry.first_cluster = named.entry.first_cluster(layout.type);
            directory.entries.push_back(std::move(entry));
            return true;
        });
    return directory;
}

}  // namespace

void describe_lost_directories(const host::FatVolume& volume, FatPieces& fat,
                               const ZeroedTable<uint32_t>& owner, uint32_t first_lost_id,
                               const std::vector<LostChainHead>& heads,
                               const DirectoryStartingAt& directory_at,
                               std::vector<Fault>& faults) {
    const host::FatLayout& layout = volume.layout();
    std::unordered_set<uint32_t> lost_firsts;
    for (const LostChainHead& head : heads) lost_firsts.insert(head.first);
    std::vector<size_t> found;  // the faults that hold a lost directory
    std::unordered_set<uint32_t> starts;
    for (const LostChainHead& head : heads) {
        Fault& fault = faults[head.fault];
        const uint64_t clusters = fault.values.empty() ? 0 : fault.values[0];
        std::optional<LostDirectory> directory =
            read_lost_directory(volume, fat, owner, head, clusters);
        if (!directory) continue;
        if (const std::optional<uint32_t> parent = directory->parent_cluster) {
            // In FAT a ".." entry names the root as cluster 0, even on FAT32 where the root has a
            // cluster number; that number is taken for the root as well.
            const bool root = *parent == 0 || (layout.type == host::FatType::Fat32 &&
                                               *parent == layout.root_cluster);
            if (root) {
                directory->parent_path.assign(1, '/');
            } else if (std::optional<std::string> path = directory_at(*parent)) {
                directory->parent_path = std::move(*path);
            }
            directory->parent_lost = lost_firsts.count(*parent) != 0;
        }
        for (const LostDirectoryEntry& entry : directory->entries)
            starts.insert(entry.first_cluster);
        fault.lost_directory = std::move(directory);
        found.push_back(head.fault);
    }
    // Without a lost directory there is nothing to follow, and the follower's bitmap is not set
    // up.
    if (found.empty()) return;
    ChainFollower chains(layout, fat, owner, first_lost_id, std::move(starts));
    const uint64_t cluster_bytes = layout.cluster_bytes();
    for (const size_t at : found) {
        for (LostDirectoryEntry& entry : faults[at].lost_directory->entries) {
            const ChainLength length = chains.follow(entry.first_cluster);
            entry.clusters = length.clusters;
            // Rounds up: 5000 bytes in clusters of 4096 need 2.
            const uint64_t needed = (uint64_t{entry.size} + cluster_bytes - 1) / cluster_bytes;
            // First cluster 0 means that no data was allotted, which is right only for an empty
            // file.
            if (entry.first_cluster == 0) {
                entry.whole = !entry.directory && entry.size == 0;
            } else {
                // A directory needs only a proper end, because FAT keeps no length in a
                // directory's entry to compare with.
                entry.whole = length.ends && (entry.directory || length.clusters == needed);
            }
        }
    }
}

}  // namespace zv::batch

#include "check/volume_check.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "check/check_directory.h"
#include "check/check_fats.h"
#include "check/check_lost.h"
#include "check/check_runs.h"
#include "check/cluster_tables.h"
#include "check/copy_owners.h"
#include "check/fat_pieces.h"
#include "check/lost_directories.h"
#include "check/owner_table.h"
#include "host/fat/long_names.h"

namespace zv::batch {
namespace {

using host::FatLayout;
using host::FatTypeTraits;

constexpr uint32_t kRootNode = 1;

// Progress is told once every this many clusters of a chain, plus one.
constexpr uint64_t kProgressEvery = (uint64_t{1} << 16) - 1;

// The FAT copies are compared a piece of each at a time: pieces of a few hundred KiB cost
// no more time than larger ones, and on a small FAT an eighth of it is piece enough, so
// that the comparison never holds more than the walk's pieces later do. A multiple of 12
// bytes, so that a piece ends on a whole FAT12 pair and a whole FAT32 entry.
constexpr size_t kComparedPieceUnit = 3 << 12;
constexpr size_t kMostComparedPieceBytes = 3 << 16;

size_t compared_piece_bytes(const FatLayout& layout) {
    const uint64_t fat_bytes =
        std::min(layout.traits().fat_bytes(uint64_t{layout.last_cluster()} + 1),
                 uint64_t{layout.sectors_per_fat} * layout.bytes_per_sector);
    const uint64_t eighth = fat_bytes / 8 / kComparedPieceUnit * kComparedPieceUnit;
    return static_cast<size_t>(
        std::clamp<uint64_t>(eighth, kComparedPieceUnit, kMostComparedPieceBytes));
}

constexpr const char* kOutOfMemory = "the check needs more memory than the process may have";

// The files and directories that claimed clusters are the owner table's nodes.
using Node = OwnerNode;

// A directory waiting for its entries to be read.
struct PendingDirectory {
    uint32_t node = 0;
    std::string path;
};

// How a chain walk ended.
enum class ChainEnd {
    EndOfChain,  // an end-of-chain value: the chain is whole
    Broken,      // a fault stopped it
};

struct ChainWalk {
    uint64_t count = 0;
    std::vector<ClusterRun> fragments;
    uint32_t last = 0;
    ChainEnd end = ChainEnd::EndOfChain;
};

Fault fault_of(FaultKind kind) {
    Fault fault;
    fault.kind = kind;
    return fault;
}

class Checker {
  public:
    Checker(const host::FatVolume& volume, CheckListener* listener, OwnerTable* owners,
            const CheckProgress& progress)
        : volume_(volume),
          layout_(volume.layout()),
          traits_(layout_.traits()),
          listener_(listener),
          progress_(progress),
          owners_(owners) {}

    CheckResult run() {
        result_.facts.layout = layout_;
        try {
            check();
        } catch (const std::bad_alloc&) {
            // The tables grow with the volume, never past what its image holds; a volume
            // too large for the memory that the process may have ends the check here.
            result_.error = kOutOfMemory;
            if (!told_volume_ && listener_) listener_->on_volume(result_.facts);
        }
        return std::move(result_);
    }

  private:
    void check() {
        // A FAT that cannot be read whole still gives the boot sector's facts, and counts
        // over the entries that were read; no chain is followed through it.
        const bool fats_read = read_fats();
        scan_fat();
        told_volume_ = true;
        if (listener_) listener_->on_volume(result_.facts);
        if (!fats_read) return;
        // The FAT is there in the image whole, so these grow with the image, never with
        // a boot sector's claim alone.
        owner_ = ZeroedTable<uint32_t>(fat_->entries());
        value_faults_ = ClusterBits(fat_->entries());
        for (const auto& [cluster, fault] : value_fault_at_) value_faults_.set(cluster);
        // The walk notes where chains meet an entry that differs between the copies, so that
        // those chains can be followed again through the other copies.
        for (const Fault& fault : result_.faults) {
            if (fault.kind != FaultKind::CopiesDiffer || !fault.from) continue;
            if (*fault.from >= fat_->entries()) continue;
            differing_.insert(*fault.from);
            value_faults_.set(*fault.from);
        }
        walk_tree();
        if (result_.error.empty()) {
            find_lost_chains();
            name_copy_owners();
            name_other_owners();
        }
        if (result_.error.empty() && !fat_->error().empty()) result_.error = fat_->error();
        // The table keeps the walk's own pieces and owner words, so --owner holds no
        // more than the check did.
        if (result_.error.empty() && owners_) {
            owners_->adopt(volume_, std::move(*fat_), std::move(owner_), std::move(nodes_),
                           std::move(shared_));
        }
    }

    bool in_range(uint32_t value) const { return layout_.is_data_cluster(value); }

    uint32_t next(uint32_t cluster) { return fat_->value(cluster); }

    // The walk's share done: the used clusters that it has claimed.
    void tell_walk() {
        if (progress_) progress_(CheckPhase::WalkingTree, claimed_used_, result_.facts.used);
    }

    // --- The FATs -----------------------------------------------------------------------

    // False, with the error set, when a FAT cannot be read.
    bool read_fats() {
        FatReading reading =
            batch::read_fats(volume_, compared_piece_bytes(volume_.layout()), progress_);
        VolumeFacts& facts = result_.facts;
        facts.active_fat = reading.active_fat;
        facts.comparison = reading.comparison;
        result_.faults = std::move(reading.faults);
        result_.error = std::move(reading.error);
        fat_.emplace(volume_, reading.active_fat, reading.entries, reading.decoded);
        return result_.error.empty();
    }

    // The walk later names the file that runs through each value fault, so each is found
    // again by its entry.
    void scan_fat() {
        FatValues scan = scan_fat_values(layout_, *fat_, progress_, listener_);
        VolumeFacts& facts = result_.facts;
        facts.free = scan.free;
        facts.used = scan.used;
        facts.bad = scan.bad;
        facts.reserved = scan.reserved;
        result_.contiguity.free_runs = scan.free_runs.runs;
        result_.contiguity.largest_free_run = scan.free_runs.largest;
        result_.contiguity.largest_free_run_first = scan.free_runs.largest_first;
        for (Fault& fault : scan.faults) {
            value_fault_at_[*fault.from] = result_.faults.size();
            result_.faults.push_back(std::move(fault));
        }
    }

    // --- Chains -------------------------------------------------------------------------

    // A fault of the start cluster itself, before any cluster is claimed.
    std::optional<Fault> start_fault(uint32_t start) {
        std::optional<FaultKind> kind;
        if (!in_range(start)) {
            kind = FaultKind::OutOfRange;
        } else if (traits_.is_free(next(start))) {
            kind = FaultKind::RunsIntoFree;
        } else if (traits_.is_bad(next(start))) {
            kind = FaultKind::RunsIntoBad;
        }
        if (!kind) return std::nullopt;
        Fault fault = fault_of(*kind);
        fault.to = start;
        if (in_range(start)) fault.clusters = {{start, start}};
        return fault;
    }

    // Claims the chain of `node` from `start` until it ends or meets a fault. `path` names
    // it in the faults that the walk finds.
    ChainWalk walk_chain(uint32_t node, uint32_t start, const std::string& path) {
        tell_walk();
        ChainWalk walk;
        if (std::optional<Fault> fault = start_fault(start)) {
            if (in_range(start) && value_faults_.test(start)) note_differing(node, start, 0);
            fault->paths = {path};
            result_.faults.push_back(std::move(*fault));
            walk.end = ChainEnd::Broken;
            return walk;
        }
        if (owner_[start] != kNobody) {
            cross_link(start, std::nullopt, path);
            record_shared(node, start, 0);
            walk.end = ChainEnd::Broken;
            return walk;
        }
        uint32_t cluster = start;
        for (;;) {
            owner_[cluster] = node;
            ++walk.count;
            add_to_runs(walk.fragments, cluster);
            walk.last = cluster;
            if (value_faults_.test(cluster)) flagged(node, cluster, walk.count - 1, path);
            const uint32_t value = next(cluster);
            if (value != kReservedValue && (++claimed_used_ & kProgressEvery) == 0) tell_walk();
            if (traits_.is_end_of_chain(value)) return walk;
            walk.end = ChainEnd::Broken;
            // Reserved values, links out of range and links into free or bad clusters are
            // the FAT scan's faults, already named with this path above.
            if (!in_range(value)) return walk;
            if (const uint32_t after = next(value);
                traits_.is_free(after) || traits_.is_bad(after)) {
                // Not claimed, for its entry says it is in no chain; another copy may differ.
                if (value_faults_.test(value)) note_differing(node, value, walk.count);
                return walk;
            }
            if (owner_[value] == node) {
                Fault fault = fault_of(FaultKind::Loop);
                fault.from = cluster;
                fault.to = value;
                fault.clusters = {{cluster, cluster}};
                fault.paths = {path};
                result_.faults.push_back(std::move(fault));
                return walk;
            }
            if (owner_[value] != kNobody) {
                cross_link(value, cluster, path);
                record_shared(node, value, walk.count);
                return walk;
            }
            walk.end = ChainEnd::EndOfChain;
            cluster = value;
        }
    }

    // A cluster of `node`'s chain, at `place`, whose entry holds a fault of its own or
    // differs between the copies.
    void flagged(uint32_t node, uint32_t cluster, uint64_t place, const std::string& path) {
        if (const auto at = value_fault_at_.find(cluster); at != value_fault_at_.end()) {
            result_.faults[at->second].paths = {path};
        }
        note_differing(node, cluster, place);
    }

    // Keeps the first entry that differs between the copies on the chain of `node`.
    void note_differing(uint32_t node, uint32_t cluster, uint64_t place) {
        if (differing_.count(cluster) == 0) return;
        if (reached_differing(node)) return;
        reaches_.push_back({node, cluster, place});
    }

    // A node's chain is walked all at once, so its note, if any, is the last one.
    bool reached_differing(uint32_t node) const {
        return !reaches_.empty() && reaches_.back().node == node;
    }

    // A chain of `path` that runs (from `from`, or from its start) into `target`, which
    // another file or directory holds: the clusters they share from there on.
    void cross_link(uint32_t target, std::optional<uint32_t> from, const std::string& path) {
        const uint32_t other = owner_[target];
        Fault fault = fault_of(FaultKind::CrossLink);
        fault.from = from;
        fault.to = target;
        std::vector<uint32_t> shared;
        std::unordered_set<uint32_t> seen;
        for (uint32_t c = target; in_range(c) && owner_[c] == other && seen.insert(c).second;
             c = next(c)) {
            shared.push_back(c);
        }
        fault.clusters = runs_of_clusters(std::move(shared));
        fault.paths = {std::string(), path};  // the other's path is found after the walk
        other_owner_of_.push_back({result_.faults.size(), other});
        result_.faults.push_back(std::move(fault));
    }

    // Where the chain of `node` runs from `target` on, at `place`, through clusters that
    // others claimed: each of those is held by `node` too.
    void record_shared(uint32_t node, uint32_t target, uint64_t place) {
        std::unordered_set<uint32_t> seen;
        for (uint32_t c = target;
             in_range(c) && owner_[c] != kNobody && owner_[c] != node && seen.insert(c).second;
             c = next(c), ++place) {
            shared_.push_back({c, node, place});
            if (value_faults_.test(c)) note_differing(node, c, place);
            if (traits_.is_end_of_chain(next(c))) break;
        }
    }

    // The size checks of a file whose chain is whole.
    void check_size(const CheckedEntry& entry, const ChainWalk& walk) {
        const uint64_t needed =
            (uint64_t{entry.size} + layout_.cluster_bytes() - 1) / layout_.cluster_bytes();
        if (walk.count == needed) return;
        Fault fault =
            fault_of(walk.count > needed ? FaultKind::ChainTooLong : FaultKind::ChainTooShort);
        fault.values = {entry.size, needed, walk.count};
        fault.paths = {entry.path};
        if (walk.count > needed) {
            // The chain is whole, so following it again stays within its own clusters.
            uint32_t c = entry.first_cluster;
            std::vector<ClusterRun> past;
            for (uint64_t i = 0; i < walk.count; ++i, c = next(c)) {
                if (i >= needed) add_to_runs(past, c);
            }
            fault.clusters = runs_of_runs(past);
        } else if (walk.count > 0) {
            fault.clusters = {{walk.last, walk.last}};
        }
        result_.faults.push_back(std::move(fault));
    }

    // --- The directory tree -------------------------------------------------------------

    uint32_t new_node(const Node& node) {
        nodes_.push_back(node);
        return static_cast<uint32_t>(nodes_.size() - 1);
    }

    void walk_tree() {
        nodes_.assign(1, Node{});  // node 0 stands for nobody
        CheckedEntry root;
        // Not `= "/"`: GCC 12 with the sanitizers warns falsely (-Wrestrict) on that one here.
        root.path.assign(1, '/');
        root.directory = true;
        std::vector<PendingDirectory> pending;
        if (layout_.type == host::FatType::Fat32) {
            root.first_cluster = layout_.root_cluster;
            new_node({0, 0, layout_.root_cluster, true});
            ChainWalk walk = walk_chain(kRootNode, layout_.root_cluster, root.path);
            nodes_[kRootNode].clusters = static_cast<uint32_t>(walk.count);
            root.cluster_count = walk.count;
            root.fragments = std::move(walk.fragments);
            if (walk.count > 0) pending.push_back({kRootNode, root.path});
        } else {
            new_node({0, 0, 0, true});
            pending.push_back({kRootNode, root.path});
        }
        if (listener_) listener_->on_entry(root);

        while (!pending.empty() && result_.error.empty()) {
            PendingDirectory directory = std::move(pending.back());
            pending.pop_back();
            std::vector<PendingDirectory> below;
            const bool read =
                scan_directory(directory.node, [&](uint32_t slot, const host::NamedEntry& named) {
                    visit_entry(directory, slot, named, below);
                    return true;
                });
            if (!read) {
                result_.error = "directory " + directory.path + ": " + scan_error_;
                return;
            }
            std::move(below.rbegin(), below.rend(), std::back_inserter(pending));
        }
    }

    // A directory entry of `directory`, at its `slot`, that is a file or a directory.
    void visit_entry(const PendingDirectory& directory, uint32_t slot,
                     const host::NamedEntry& named, std::vector<PendingDirectory>& below) {
        const host::DirectoryEntry& raw = named.entry;
        CheckedEntry entry;
        entry.long_name = named.long_name;
        entry.short_name = named.short_name;
        const std::string& name = entry.long_name.empty() ? entry.short_name : entry.long_name;
        entry.path = directory.path == "/" ? "/" + name : directory.path + "/" + name;
        entry.directory = raw.is_directory();
        entry.size = raw.size();
        entry.first_cluster = raw.first_cluster(layout_.type);

        const uint32_t start = entry.first_cluster;
        if (start == 0) {
            // No chain: right for an empty file, a fault for a directory or a file with data.
            if (entry.directory || entry.size > 0) {
                Fault fault = fault_of(FaultKind::ChainTooShort);
                if (!entry.directory) {
                    fault.values = {
                        entry.size,
                        (entry.size + layout_.cluster_bytes() - 1) / layout_.cluster_bytes(), 0};
                }
                fault.paths = {entry.path};
                result_.faults.push_back(std::move(fault));
            }
            if (listener_) listener_->on_entry(entry);
            return;
        }
        if (entry.directory && holds_ancestor(directory.node, start)) {
            Fault fault = fault_of(FaultKind::DirectoryLoop);
            fault.to = start;
            fault.clusters = {{start, start}};
            fault.paths = {entry.path};
            result_.faults.push_back(std::move(fault));
            if (listener_) listener_->on_entry(entry);
            return;
        }
        const uint32_t node = new_node({directory.node, slot, start, entry.directory});
        nodes_[node].size = entry.size;
        ChainWalk walk = walk_chain(node, start, entry.path);
        nodes_[node].clusters = static_cast<uint32_t>(walk.count);
        entry.cluster_count = walk.count;
        entry.fragments = std::move(walk.fragments);  // the size check needs only the count
        // Nothing names it later unless its chain ran into another's clusters.
        const bool shares = !shared_.empty() && shared_.back().node == node;
        if (walk.count == 0 && !shares && !reached_differing(node)) nodes_.pop_back();
        if (!entry.directory && entry.fragments.size() > 1) ++result_.contiguity.fragmented_files;
        if (!entry.directory && walk.end == ChainEnd::EndOfChain) check_size(entry, walk);
        if (listener_) listener_->on_entry(entry);
        if (entry.directory && walk.count > 0) below.push_back({node, entry.path});
    }

    // True when `start` is the first cluster of directory `node` or of one of its
    // ancestors: an entry there would make the tree a loop. Such a cluster is already
    // claimed by that directory, so only a claimed start needs the walk up the tree.
    bool holds_ancestor(uint32_t node, uint32_t start) const {
        if (!in_range(start)) return false;  // the walk names it out of range
        const uint32_t holder = owner_[start];
        if (holder == kNobody || holder >= nodes_.size()) return false;
        if (!nodes_[holder].directory || nodes_[holder].first_cluster != start) return false;
        for (uint32_t n = node; n != kNobody; n = nodes_[n].parent) {
            if (n == holder) return true;
        }
        return false;
    }

    // Reads directory `node` through the clusters that the walk gave it. False, with
    // scan_error_ set, when a read fails.
    bool scan_directory(uint32_t node, const DirectoryVisit& visit) {
        if (node == kRootNode && layout_.type != host::FatType::Fat32) {
            scan_error_ = read_fixed_root(volume_, visit);
        } else {
            // The walk claimed the directory's clusters one after another from its start and
            // stopped where the chain turned back into them, so they are the first of the
            // chain. Counting them, not only asking whose each one is, ends the reading of a
            // directory whose chain loops and whose slots leave no end marker to stop at.
            scan_error_ = read_directory(
                volume_, [&](uint32_t c) { return next(c); }, nodes_[node].first_cluster,
                nodes_[node].clusters, [&](uint32_t c) { return owner_[c] == node; }, visit);
        }
        return scan_error_.empty();
    }

    // --- After the walk -----------------------------------------------------------------

    void find_lost_chains() {
        // Every used cluster is claimed: nothing is lost, and the search, a pass over the
        // whole FAT, is not needed.
        if (claimed_used_ == result_.facts.used) return;
        // Lost chains take ids past every node's, so that a directory read after them
        // still follows only its own clusters.
        const auto first_lost_id = static_cast<uint32_t>(nodes_.size());
        std::vector<LostChainHead> heads;
        std::vector<Fault> lost =
            batch::find_lost_chains(layout_, *fat_, owner_, first_lost_id, progress_, &heads);
        describe_lost_directories(
            volume_, *fat_, owner_, first_lost_id, heads,
            [&](uint32_t cluster) { return directory_starting_at(cluster); }, lost);
        for (const LostChainHead& head : heads) lost_chain_first_.emplace(head.id, head.first);
        std::move(lost.begin(), lost.end(), std::back_inserter(result_.faults));
    }

    // The path of the directory that the walk reached and that starts at `cluster`.
    std::optional<std::string> directory_starting_at(uint32_t cluster) {
        if (!in_range(cluster)) return std::nullopt;
        const uint32_t node = owner_[cluster];
        if (node == kNobody || node >= nodes_.size()) return std::nullopt;
        if (!nodes_[node].directory || nodes_[node].first_cluster != cluster) return std::nullopt;
        return path_of(node);
    }

    void name_copy_owners() {
        if (differing_.empty()) return;
        const WalkOwners walk{layout_,
                              *fat_,
                              result_.facts.active_fat,
                              owner_,
                              static_cast<uint32_t>(nodes_.size()),
                              lost_chain_first_,
                              [&](uint32_t node) { return path_of(node).value_or("?"); }};
        batch::name_copy_owners(walk, reaches_, result_.faults);
    }

    // Cross-links name the file or directory that held the cluster first; only its node
    // was known then. Reading its directory again gives its path.
    void name_other_owners() {
        for (const auto& [fault, node] : other_owner_of_) {
            std::optional<std::string> path = path_of(node);
            result_.faults[fault].paths[0] = path ? *path : "?";
        }
    }

    // The path of `node`, read from its directory and theirs up to the root; the paths of
    // directories are kept, since cross-links tend to come in groups.
    std::optional<std::string> path_of(uint32_t node) {
        if (node == kNobody || node >= nodes_.size()) return std::nullopt;
        std::vector<uint32_t> unnamed;  // `node` and those of its ancestors not yet named
        std::string path = "/";
        for (uint32_t n = node; n != kRootNode; n = nodes_[n].parent) {
            if (n == kNobody || unnamed.size() > nodes_.size()) return std::nullopt;
            if (const auto known = known_paths_.find(n); known != known_paths_.end()) {
                path = known->second;
                break;
            }
            unnamed.push_back(n);
        }
        for (auto n = unnamed.rbegin(); n != unnamed.rend(); ++n) {
            const Node& wanted = nodes_[*n];
            std::optional<std::string> name;
            scan_directory(wanted.parent, [&](uint32_t slot, const host::NamedEntry& named) {
                if (slot != wanted.entry_index) return slot < wanted.entry_index;
                name = named.long_name.empty() ? named.short_name : named.long_name;
                return false;
            });
            if (!name) return std::nullopt;
            path = path == "/" ? "/" + *name : path + "/" + *name;
            if (wanted.directory) known_paths_[*n] = path;
        }
        return path;
    }

    const host::FatVolume& volume_;
    const FatLayout& layout_;
    const FatTypeTraits& traits_;
    CheckListener* listener_;
    const CheckProgress& progress_;
    CheckResult result_;

    bool told_volume_ = false;  // the listener has had the facts

    // Per cluster, all that the walk keeps: the node (or lost chain) that claimed it, and
    // whether the FAT scan found a fault in its entry. The FAT itself is read in pieces.
    std::optional<FatPieces> fat_;  // the active FAT, entries 0 to the last cluster
    ZeroedTable<uint32_t> owner_;
    ClusterBits value_faults_;
    uint64_t claimed_used_ = 0;  // claimed clusters whose entry is a used value
    std::unordered_map<uint32_t, size_t> value_fault_at_;  // each value fault by its entry
    std::vector<Node> nodes_;  // files and directories that claimed clusters
    std::vector<std::pair<size_t, uint32_t>> other_owner_of_;
    std::unordered_map<uint32_t, std::string> known_paths_;
    std::vector<SharedCluster> shared_;  // clusters that a second chain runs into
    // The entries that differ between the copies, and the first of them that each chain
    // meets.
    std::unordered_set<uint32_t> differing_;
    std::vector<DifferingReach> reaches_;
    std::unordered_map<uint32_t, uint32_t> lost_chain_first_;  // lost id -> first cluster
    OwnerTable* owners_;
    std::string scan_error_;
};

}  // namespace

const char* phase_name(CheckPhase phase) {
    switch (phase) {
        case CheckPhase::ReadingFats:
            return "reading the FATs";
        case CheckPhase::ScanningFat:
            return "checking the FAT's entries";
        case CheckPhase::WalkingTree:
            return "walking the directories";
        case CheckPhase::LostChains:
            return "looking for lost chains";
    }
    return "checking";
}

CheckResult check_volume(const host::FatVolume& volume, CheckListener* listener, OwnerTable* owners,
                         const CheckProgress& progress) {
    return Checker(volume, listener, owners, progress).run();
}

}  // namespace zv::batch

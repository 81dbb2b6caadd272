#include "batch/volume_check.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "batch/check_names.h"

namespace zv::batch {
namespace {

using host::FatLayout;
using host::FatTypeTraits;
using host::kDirectoryEntrySize;
using host::kFirstDataCluster;
namespace dir_entry = host::dir_entry;

// BPB_ExtFlags of FAT32: bits 0-3 the active FAT, bit 7 set when only that one is kept up.
constexpr size_t kExtFlags = 0x28;
constexpr uint16_t kMirroringOff = 0x80;
constexpr uint16_t kActiveFatMask = 0x0F;

constexpr uint32_t kReservedValue = 1;
constexpr uint32_t kNobody = 0;
constexpr uint32_t kRootNode = 1;

// FAT bytes read at a time: a multiple of 3 and of 4, so that a piece always ends on a whole
// FAT12 pair and a whole FAT32 entry.
constexpr size_t kFatPiece = 3 << 18;

// Per-cluster marks beside the owner array.
constexpr uint8_t kValueFault = 0x01;  // the FAT scan found a fault in this entry

struct Node {
    uint32_t parent = 0;       // the directory that holds it; 0 for the root
    uint32_t entry_index = 0;  // its short entry's slot in that directory
    uint32_t first_cluster = 0;
    bool directory = false;
    uint32_t clusters = 0;  // those its chain walk claimed; none for a fixed root
};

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

void add_to_runs(std::vector<ClusterRun>& runs, uint32_t cluster) {
    if (!runs.empty() && runs.back().last != std::numeric_limits<uint32_t>::max() &&
        runs.back().last + 1 == cluster) {
        runs.back().last = cluster;
    } else {
        runs.push_back({cluster, cluster});
    }
}

std::vector<ClusterRun> runs_of_sorted(std::vector<uint32_t> clusters) {
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    std::vector<ClusterRun> runs;
    for (const uint32_t c : clusters) add_to_runs(runs, c);
    return runs;
}

Fault fault_of(FaultKind kind) {
    Fault fault;
    fault.kind = kind;
    return fault;
}

class Checker {
  public:
    Checker(const host::FatVolume& volume, CheckListener* listener)
        : volume_(volume),
          layout_(volume.layout()),
          traits_(layout_.traits()),
          listener_(listener) {}

    CheckResult run() {
        result_.facts.layout = layout_;
        choose_active_fat();
        if (!read_fats()) return std::move(result_);
        scan_fat();
        if (listener_) listener_->on_volume(result_.facts);
        walk_tree();
        if (result_.error.empty()) {
            find_lost_chains();
            name_other_owners();
        }
        return std::move(result_);
    }

  private:
    // --- The FATs -----------------------------------------------------------------------

    void choose_active_fat() {
        VolumeFacts& facts = result_.facts;
        facts.active_fat = 0;
        facts.comparison = layout_.fat_count > 1 ? FatComparison::Agree : FatComparison::OneFat;
        if (layout_.type != host::FatType::Fat32) return;
        const uint16_t flags = host::read_le16(volume_.boot_sector(), kExtFlags);
        if ((flags & kMirroringOff) == 0) return;
        facts.comparison = FatComparison::MirroringOff;
        const uint32_t active = flags & kActiveFatMask;
        if (active < layout_.fat_count) {
            facts.active_fat = active;
        } else {
            Fault fault = fault_of(FaultKind::NoActiveFat);
            fault.values = {active, layout_.fat_count};
            result_.faults.push_back(std::move(fault));
        }
    }

    // Reads the active FAT whole into `fat_` and holds every other copy against it, one
    // piece of each at a time. False, with the error set, when a FAT cannot be read.
    // `fat_` grows as the pieces are read, not to the size the boot sector claims: a boot
    // sector on a short image may claim a FAT of a gigabyte.
    bool read_fats() {
        const uint32_t entries = layout_.last_cluster() + 1;
        fat_.clear();
        const uint64_t fat_size = uint64_t{layout_.sectors_per_fat} * layout_.bytes_per_sector;
        const uint64_t needed = std::min(traits_.fat_bytes(entries), fat_size);
        const bool compare = result_.facts.comparison == FatComparison::Agree;
        std::vector<uint32_t> copies;
        for (uint32_t i = 0; i < layout_.fat_count; ++i) {
            if (i == result_.facts.active_fat || compare) copies.push_back(i);
        }
        std::vector<std::vector<uint8_t>> pieces(copies.size());
        std::vector<uint64_t> values(layout_.fat_count);

        for (uint64_t start = 0; start < needed; start += kFatPiece) {
            const size_t length =
                static_cast<size_t>(std::min<uint64_t>(kFatPiece, needed - start));
            for (size_t k = 0; k < copies.size(); ++k) {
                // Room for the last FAT12 entry's second byte, which may lie past `needed`.
                pieces[k].assign(length + 4, 0);
                const uint64_t offset = layout_.fat_offset() + copies[k] * fat_size + start;
                const host::ReadOutcome outcome =
                    volume_.source().read_at(offset, std::span(pieces[k]).first(length));
                if (!outcome.complete()) {
                    result_.error = "FAT " + std::to_string(copies[k] + 1) +
                                    (outcome.status == host::ReadStatus::IoError
                                         ? " cannot be read (I/O error at byte "
                                         : " is cut short (the image ends before byte ") +
                                    std::to_string(offset + outcome.bytes) + ")";
                    return false;
                }
            }
            const uint64_t first = start * 8 / traits_.bits_per_entry;
            const uint64_t end =
                std::min<uint64_t>(entries, (start + length) * 8 / traits_.bits_per_entry);
            fat_.resize(static_cast<size_t>(end));
            for (uint64_t c = first; c < end; ++c) {
                const auto cluster = static_cast<uint32_t>(c);
                const size_t at = static_cast<size_t>(traits_.entry_offset(cluster) - start);
                bool differ = false;
                for (size_t k = 0; k < copies.size(); ++k) {
                    const uint32_t value =
                        traits_.read_entry(cluster, std::span(pieces[k]).subspan(at));
                    values[copies[k]] = value;
                    if (copies[k] == result_.facts.active_fat) fat_[cluster] = value;
                }
                for (const uint32_t k : copies) {
                    differ = differ || values[k] != values[result_.facts.active_fat];
                }
                if (differ) {
                    Fault fault = fault_of(FaultKind::CopiesDiffer);
                    fault.from = cluster;
                    fault.clusters = {{cluster, cluster}};
                    fault.values.assign(values.begin(), values.end());
                    result_.faults.push_back(std::move(fault));
                    result_.facts.comparison = FatComparison::Differ;
                }
            }
        }
        // Entries beyond what the FAT's sectors hold read as free.
        fat_.resize(entries);
        return true;
    }

    bool in_range(uint32_t value) const { return layout_.is_data_cluster(value); }

    // Counts the clusters and finds the faults that lie in single entries: reserved
    // values, links out of range and links into free or bad clusters. Each entry gives at
    // most one; the walk later names the file that runs through it.
    void scan_fat() {
        VolumeFacts& facts = result_.facts;
        owner_.assign(fat_.size(), kNobody);
        marks_.assign(fat_.size(), 0);
        for (uint32_t c = kFirstDataCluster; c < fat_.size(); ++c) {
            const uint32_t value = fat_[c];
            if (traits_.is_free(value)) {
                ++facts.free;
                continue;
            }
            if (traits_.is_bad(value)) {
                ++facts.bad;
                continue;
            }
            if (value == kReservedValue) {
                ++facts.reserved;
                Fault fault = fault_of(FaultKind::ReservedValue);
                fault.from = c;
                fault.clusters = {{c, c}};
                record_value_fault(c, std::move(fault));
                continue;
            }
            ++facts.used;
            if (traits_.is_end_of_chain(value)) continue;
            std::optional<FaultKind> kind;
            if (!in_range(value)) {
                kind = FaultKind::OutOfRange;
            } else if (traits_.is_free(fat_[value])) {
                kind = FaultKind::RunsIntoFree;
            } else if (traits_.is_bad(fat_[value])) {
                kind = FaultKind::RunsIntoBad;
            }
            if (!kind) continue;
            Fault fault = fault_of(*kind);
            fault.from = c;
            fault.to = value;
            fault.clusters = in_range(value) ? runs_of_sorted({c, value}) : runs_of_sorted({c});
            record_value_fault(c, std::move(fault));
        }
    }

    void record_value_fault(uint32_t cluster, Fault fault) {
        marks_[cluster] |= kValueFault;
        value_fault_at_[cluster] = result_.faults.size();
        result_.faults.push_back(std::move(fault));
    }

    // --- Chains -------------------------------------------------------------------------

    // A fault of the start cluster itself, before any cluster is claimed.
    std::optional<Fault> start_fault(uint32_t start) const {
        std::optional<FaultKind> kind;
        if (!in_range(start)) {
            kind = FaultKind::OutOfRange;
        } else if (traits_.is_free(fat_[start])) {
            kind = FaultKind::RunsIntoFree;
        } else if (traits_.is_bad(fat_[start])) {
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
        ChainWalk walk;
        if (std::optional<Fault> fault = start_fault(start)) {
            fault->paths = {path};
            result_.faults.push_back(std::move(*fault));
            walk.end = ChainEnd::Broken;
            return walk;
        }
        if (owner_[start] != kNobody) {
            cross_link(start, std::nullopt, path);
            walk.end = ChainEnd::Broken;
            return walk;
        }
        uint32_t cluster = start;
        for (;;) {
            owner_[cluster] = node;
            ++walk.count;
            add_to_runs(walk.fragments, cluster);
            walk.last = cluster;
            if (marks_[cluster] & kValueFault) {
                result_.faults[value_fault_at_.at(cluster)].paths = {path};
            }
            const uint32_t value = fat_[cluster];
            if (traits_.is_end_of_chain(value)) return walk;
            walk.end = ChainEnd::Broken;
            // Reserved values, links out of range and links into free or bad clusters are
            // the FAT scan's faults, already named with this path above.
            if (!in_range(value) || traits_.is_free(fat_[value]) || traits_.is_bad(fat_[value])) {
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
                return walk;
            }
            walk.end = ChainEnd::EndOfChain;
            cluster = value;
        }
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
             c = fat_[c]) {
            shared.push_back(c);
        }
        fault.clusters = runs_of_sorted(std::move(shared));
        fault.paths = {std::string(), path};  // the other's path is found after the walk
        other_owner_of_.push_back({result_.faults.size(), other});
        result_.faults.push_back(std::move(fault));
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
            for (uint64_t i = 0; i < walk.count; ++i, c = fat_[c]) {
                if (i >= needed) add_to_runs(past, c);
            }
            fault.clusters = runs_of_sorted_runs(past);
        } else if (walk.count > 0) {
            fault.clusters = {{walk.last, walk.last}};
        }
        result_.faults.push_back(std::move(fault));
    }

    static std::vector<ClusterRun> runs_of_sorted_runs(const std::vector<ClusterRun>& runs) {
        std::vector<uint32_t> clusters;
        for (const ClusterRun& run : runs) {
            for (uint64_t c = run.first; c <= run.last; ++c) {
                clusters.push_back(static_cast<uint32_t>(c));
            }
        }
        return runs_of_sorted(std::move(clusters));
    }

    // --- The directory tree -------------------------------------------------------------

    uint32_t new_node(const Node& node) {
        nodes_.push_back(node);
        return static_cast<uint32_t>(nodes_.size() - 1);
    }

    void walk_tree() {
        nodes_.assign(1, Node{});  // node 0 stands for nobody
        CheckedEntry root;
        root.path = "/";
        root.directory = true;
        std::vector<PendingDirectory> pending;
        if (layout_.type == host::FatType::Fat32) {
            root.first_cluster = layout_.root_cluster;
            new_node({0, 0, layout_.root_cluster, true});
            const ChainWalk walk = walk_chain(kRootNode, layout_.root_cluster, root.path);
            nodes_[kRootNode].clusters = static_cast<uint32_t>(walk.count);
            root.cluster_count = walk.count;
            root.fragments = walk.fragments;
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
                scan_directory(directory.node, [&](uint32_t slot, const NamedEntry& named) {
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
    void visit_entry(const PendingDirectory& directory, uint32_t slot, const NamedEntry& named,
                     std::vector<PendingDirectory>& below) {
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
        const ChainWalk walk = walk_chain(node, start, entry.path);
        nodes_[node].clusters = static_cast<uint32_t>(walk.count);
        entry.cluster_count = walk.count;
        entry.fragments = walk.fragments;
        if (walk.count == 0) nodes_.pop_back();  // nothing names it later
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

    // Calls `visit(slot, entry)` for every file and directory entry of directory `node`
    // (not ".", "..", labels, long-name pieces or deleted entries), in order, through the
    // clusters that the walk gave it. False, with scan_error_ set, when a read fails.
    template <typename Visit>
    bool scan_directory(uint32_t node, Visit&& visit) {
        LongNameCollector names;
        uint32_t slot = 0;
        bool ended = false;
        auto scan = [&](std::span<const uint8_t> bytes) {
            for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size() && !ended;
                 at += kDirectoryEntrySize, ++slot) {
                host::DirectoryEntry entry;
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kDirectoryEntrySize,
                            entry.raw.begin());
                const uint8_t first = entry.raw[dir_entry::kName];
                if (first == dir_entry::kEndMarker) {
                    ended = true;
                    break;
                }
                std::optional<NamedEntry> named = names.take(entry);
                if (!named || entry.is_dot_entry()) continue;
                if (!visit(slot, *named)) ended = true;
            }
        };

        std::vector<uint8_t> buffer;
        if (node == kRootNode && layout_.type != host::FatType::Fat32) {
            buffer.resize(uint64_t{layout_.root_directory_sectors} * layout_.bytes_per_sector);
            if (!read(layout_.first_root_directory_sector * layout_.bytes_per_sector, buffer)) {
                return false;
            }
            scan(buffer);
            return true;
        }
        buffer.resize(static_cast<size_t>(layout_.cluster_bytes()));
        // The walk claimed the directory's clusters one after another from its start and
        // stopped where the chain turned back into them, so they are the first of the chain.
        // Counting them, not only asking whose each one is, ends the scan of a directory
        // whose chain loops and whose slots leave no end marker to stop at.
        uint32_t scanned = 0;
        for (uint32_t c = nodes_[node].first_cluster;
             !ended && scanned < nodes_[node].clusters && in_range(c) && owner_[c] == node;
             c = fat_[c], ++scanned) {
            if (!read(layout_.cluster_offset(c), buffer)) return false;
            scan(buffer);
            if (traits_.is_end_of_chain(fat_[c])) break;
        }
        return true;
    }

    bool read(uint64_t offset, std::span<uint8_t> buffer) {
        const host::ReadOutcome outcome = volume_.source().read_at(offset, buffer);
        if (outcome.complete()) return true;
        scan_error_ = outcome.status == host::ReadStatus::IoError
                          ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
                          : "the image ends at byte " + std::to_string(offset + outcome.bytes);
        return false;
    }

    // --- After the walk -----------------------------------------------------------------

    bool lost_candidate(uint32_t c) const {
        return owner_[c] == kNobody && !traits_.is_free(fat_[c]) && !traits_.is_bad(fat_[c]);
    }

    // Used clusters that no walk claimed, as chains: first those that start where no other
    // lost cluster links in, then what is left, which can only be loops.
    void find_lost_chains() {
        std::vector<bool> linked_to(fat_.size(), false);
        for (uint32_t c = kFirstDataCluster; c < fat_.size(); ++c) {
            if (!lost_candidate(c)) continue;
            const uint32_t value = fat_[c];
            if (in_range(value) && lost_candidate(value)) linked_to[value] = true;
        }
        uint32_t chain_id = static_cast<uint32_t>(nodes_.size());
        auto claim_from = [&](uint32_t head) {
            const uint32_t id = chain_id++;
            std::vector<ClusterRun> runs;
            uint32_t c = head;
            for (;;) {
                owner_[c] = id;
                add_to_runs(runs, c);
                const uint32_t value = fat_[c];
                if (!in_range(value) || !lost_candidate(value)) {
                    if (in_range(value) && owner_[value] == id) {
                        Fault loop = fault_of(FaultKind::Loop);
                        loop.from = c;
                        loop.to = value;
                        loop.clusters = {{c, c}};
                        result_.faults.push_back(std::move(loop));
                    }
                    break;
                }
                c = value;
            }
            Fault fault = fault_of(FaultKind::LostChain);
            fault.clusters = runs_of_sorted_runs(runs);
            uint64_t count = 0;
            for (const ClusterRun& run : fault.clusters)
                count += uint64_t{run.last} - run.first + 1;
            fault.values = {count};
            result_.faults.push_back(std::move(fault));
        };
        for (uint32_t c = kFirstDataCluster; c < fat_.size(); ++c) {
            if (lost_candidate(c) && !linked_to[c]) claim_from(c);
        }
        for (uint32_t c = kFirstDataCluster; c < fat_.size(); ++c) {
            if (lost_candidate(c)) claim_from(c);
        }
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
            scan_directory(wanted.parent, [&](uint32_t slot, const NamedEntry& named) {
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
    CheckResult result_;

    std::vector<uint32_t> fat_;    // the active FAT, entries 0 to the last cluster
    std::vector<uint32_t> owner_;  // the node (or lost chain) that claimed each cluster
    std::vector<uint8_t> marks_;
    std::unordered_map<uint32_t, size_t> value_fault_at_;
    std::vector<Node> nodes_;  // files and directories that claimed clusters
    std::vector<std::pair<size_t, uint32_t>> other_owner_of_;
    std::unordered_map<uint32_t, std::string> known_paths_;
    std::string scan_error_;
};

}  // namespace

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
    }
    return "fault";
}

CheckResult check_volume(const host::FatVolume& volume, CheckListener* listener) {
    return Checker(volume, listener).run();
}

std::vector<uint32_t> fault_clusters(const std::vector<Fault>& faults) {
    std::vector<uint32_t> clusters;
    for (const Fault& fault : faults) {
        for (const ClusterRun& run : fault.clusters) {
            for (uint64_t c = run.first; c <= run.last; ++c) {
                clusters.push_back(static_cast<uint32_t>(c));
            }
        }
    }
    std::sort(clusters.begin(), clusters.end());
    clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
    return clusters;
}

std::string format_runs(const std::vector<ClusterRun>& runs) {
    std::string text;
    for (const ClusterRun& run : runs) {
        if (!text.empty()) text += ' ';
        text += std::to_string(run.first);
        if (run.last != run.first) text += '-' + std::to_string(run.last);
    }
    return text;
}

}  // namespace zv::batch

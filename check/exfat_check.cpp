#include "check/exfat_check.h"

#include <algorithm>
#include <deque>
#include <string_view>

#include "check/check_runs.h"
#include "check/free_runs.h"

namespace zv::batch {
namespace {

using host::ExfatFault;
using host::ExfatFaultKind;

FaultKind kind_of(ExfatFaultKind kind) {
    switch (kind) {
        case ExfatFaultKind::BootRegion:
            return FaultKind::BadBootRegion;
        case ExfatFaultKind::FatMediaEntry:
            return FaultKind::BadMediaEntries;
        case ExfatFaultKind::Bitmap:
            return FaultKind::BadBitmap;
        case ExfatFaultKind::UpCaseChecksum:
            return FaultKind::BadUpCaseChecksum;
        case ExfatFaultKind::UpCase:
            return FaultKind::BadUpCaseTable;
        case ExfatFaultKind::EntrySet:
            return FaultKind::BrokenEntrySet;
        case ExfatFaultKind::SetChecksum:
            return FaultKind::BadSetChecksum;
        case ExfatFaultKind::NameHash:
            return FaultKind::BadNameHash;
        case ExfatFaultKind::ValidDataLength:
            return FaultKind::ValidDataLength;
        case ExfatFaultKind::FreeInBitmap:
            return FaultKind::FreeInBitmap;
        case ExfatFaultKind::PastHeap:
            return FaultKind::OutOfRange;
        case ExfatFaultKind::ChainToFree:
            return FaultKind::RunsIntoFree;
        case ExfatFaultKind::ChainToBad:
            return FaultKind::RunsIntoBad;
        case ExfatFaultKind::ChainLoop:
            return FaultKind::Loop;
        case ExfatFaultKind::ChainShort:
            return FaultKind::ChainTooShort;
        case ExfatFaultKind::ChainLong:
            return FaultKind::ChainTooLong;
        case ExfatFaultKind::Unreadable:
            return FaultKind::Unreadable;
    }
    return FaultKind::Unreadable;
}

class Walker {
  public:
    Walker(const host::ExfatVolume& volume, CheckListener* listener, ExfatOwners* owners,
           const CheckProgress& progress)
        : volume_(volume),
          g_(volume.geometry()),
          listener_(listener),
          owners_(owners),
          progress_(progress),
          owner_(size_t{g_.last_cluster()} + 1),
          names_(1) {
        if (owners_ != nullptr) holders_.resize(1);
    }

    CheckResult run() {
        const ExfatFacts facts = count_clusters();
        if (listener_ != nullptr) listener_->on_exfat_volume(facts);
        for (const ExfatFault& f : volume_.faults()) add(f, {});

        // The system files claim first: the root's entries name them before any file.
        claim_system("$Bitmap", volume_.bitmap_clusters());
        claim_system("$UpCase", volume_.up_case_clusters());
        walk_tree();
        find_lost();
        if (owners_ != nullptr) {
            std::sort(shared_.begin(), shared_.end(), [](const auto& a, const auto& b) {
                return a.cluster != b.cluster ? a.cluster < b.cluster : a.place < b.place;
            });
            owners_->owner = std::move(owner_);
            owners_->holders = std::move(holders_);
            owners_->shared = std::move(shared_);
        }
        return std::move(result_);
    }

  private:
    struct Claimed {
        std::vector<ClusterRun> fragments;
        uint64_t count = 0;
        bool first_is_own = false;  // the walk's first cluster was claimed by this holder
    };

    // One pass over the FAT and the bitmap, a piece of each at a time: the bad clusters,
    // the free ones (free in the bitmap and not bad) and the runs that they make.
    ExfatFacts count_clusters() {
        ExfatFacts facts;
        facts.geometry = g_;
        facts.uses_backup_boot = volume_.uses_backup_boot();
        facts.bitmap = runs_of(volume_.bitmap_clusters().runs);
        facts.up_case = runs_of(volume_.up_case_clusters().runs);
        // A multiple of 8, so that every piece starts on a byte of the bitmap.
        constexpr uint32_t kPiece = 16 * 1024;
        std::vector<uint32_t> fat(kPiece);
        std::vector<uint8_t> bits(kPiece / 8);
        FreeRunTally free_runs;
        uint64_t free = 0;
        const uint32_t last = g_.last_cluster();
        for (uint64_t first = host::kExfatFirstCluster; first <= last; first += kPiece) {
            const auto count = static_cast<uint32_t>(std::min<uint64_t>(kPiece, last - first + 1));
            const auto base = static_cast<uint32_t>(first);
            const std::span<uint32_t> values(fat.data(), count);
            const std::span<uint8_t> bytes(bits.data(), (count + 7) / 8);
            // A piece that the image cannot give whole is asked a cluster at a time, as
            // far as it can be read.
            const bool fat_read = volume_.read_fat(base, values);
            const bool bits_read =
                volume_.read_bitmap((first - host::kExfatFirstCluster) / 8, bytes);
            if (progress_)
                progress_(CheckPhase::ScanningFat, first - host::kExfatFirstCluster,
                          g_.cluster_count);
            const bool any_bad = !fat_read || std::find(values.begin(), values.end(),
                                                        host::kExfatBadCluster) != values.end();
            if (listener_ != nullptr && fat_read && bits_read)
                listener_->on_exfat_piece(base, values, bytes, any_bad);
            for (uint32_t i = 0; i < count;) {
                // A whole byte of the bitmap with no bad cluster under it passes at once.
                if (!any_bad && bits_read && i % 8 == 0 && count - i >= 8 &&
                    (bytes[i / 8] == 0 || bytes[i / 8] == 0xFF)) {
                    if (bytes[i / 8] == 0) {
                        free += 8;
                        free_runs.add(base + i, 8);
                    }
                    i += 8;
                    continue;
                }
                const uint32_t c = base + i;
                const bool bad = fat_read ? values[i] == host::kExfatBadCluster
                                          : volume_.fat_entry(c) == host::kExfatBadCluster;
                const bool used =
                    bits_read ? (bytes[i / 8] >> (i % 8) & 1) != 0 : volume_.is_allocated(c);
                if (bad) {
                    ++facts.bad;
                } else if (!used) {
                    ++free;
                    free_runs.add(c, 1);
                }
                ++i;
            }
        }
        if (progress_) progress_(CheckPhase::ScanningFat, g_.cluster_count, g_.cluster_count);
        facts.free = free;
        facts.used = g_.cluster_count - free - facts.bad;
        used_ = facts.used;
        bad_ = facts.bad;
        const FreeRuns runs = free_runs.finish();
        result_.contiguity.free_runs = runs.runs;
        result_.contiguity.largest_free_run = runs.largest;
        result_.contiguity.largest_free_run_first = runs.largest_first;
        return facts;
    }

    static std::vector<ClusterRun> runs_of(const std::vector<host::ClusterRun>& runs) {
        std::vector<ClusterRun> out;
        for (const host::ClusterRun& r : runs)
            if (r.count > 0) out.push_back({r.first, r.first + r.count - 1});
        return out;
    }

    // A new holder, `name` within holder `parent` (0 for the root and the system files,
    // whose `name` is their whole path). Only --owner keeps every holder's path and runs;
    // the check keeps the name and the parent, which give a path where a fault needs it.
    uint32_t new_holder(std::string_view name, uint32_t parent, bool directory, bool system,
                        uint64_t size = 0) {
        names_.push_back(keep_name(name, parent));
        const auto id = static_cast<uint32_t>(names_.size() - 1);
        if (owners_ != nullptr) {
            ExfatHolder holder;
            // The parent's path is already made: a name below it costs one copy, not a
            // walk up the tree for each holder.
            if (parent == 0 || names_[parent].parent == 0) {
                holder.path = path_of(id);
            } else {
                holder.path.reserve(holders_[parent].path.size() + 1 + name.size());
                holder.path.append(holders_[parent].path).append("/").append(name);
            }
            holder.directory = directory;
            holder.system = system;
            holder.size = size;
            holders_.push_back(std::move(holder));
        }
        return id;
    }

    // The path of holder `id`: "$Bitmap", "/", "/DIR/name".
    std::string path_of(uint32_t id) const {
        if (names_[id].parent == 0) return std::string(name_of(names_[id]));
        std::vector<uint32_t> chain;
        for (uint32_t at = id; names_[at].parent != 0; at = names_[at].parent) chain.push_back(at);
        std::string path;
        for (auto at = chain.rbegin(); at != chain.rend(); ++at)
            path.append("/").append(name_of(names_[*at]));
        return path;
    }

    // The names are kept one after another in pieces of 64 KiB, which never move: ten
    // thousand holders take their names' bytes and 16 bytes each, and no copy of them
    // is made as they grow.
    struct Name {
        uint32_t parent = 0;  // the directory's holder; 0 where the name is the whole path
        uint32_t piece = 0;
        uint32_t at = 0;
        uint32_t length = 0;
    };

    Name keep_name(std::string_view name, uint32_t parent) {
        constexpr size_t kPieceBytes = size_t{64} << 10;
        if (name_pieces_.empty() ||
            name_pieces_.back().capacity() - name_pieces_.back().size() < name.size()) {
            name_pieces_.emplace_back();
            name_pieces_.back().reserve(std::max(kPieceBytes, name.size()));
        }
        std::string& piece = name_pieces_.back();
        const Name kept{parent, static_cast<uint32_t>(name_pieces_.size() - 1),
                        static_cast<uint32_t>(piece.size()), static_cast<uint32_t>(name.size())};
        piece += name;
        return kept;
    }

    std::string_view name_of(const Name& name) const {
        if (name.length == 0) return {};
        return std::string_view(name_pieces_[name.piece]).substr(name.at, name.length);
    }

    void claim_system(const char* name, const host::ClusterWalk& walk) {
        const uint32_t id =
            new_holder(name, 0, false, true, walk.cluster_total() * g_.cluster_bytes());
        if (owners_ != nullptr) holders_[id].runs = runs_of(walk.runs);
        claim(walk.runs, id, true);
    }

    // The heap cluster that holds byte `offset` of the volume, or 0 outside the heap.
    uint32_t cluster_at(uint64_t offset) const {
        const uint64_t heap = uint64_t{g_.heap_offset} * g_.bytes_per_sector;
        if (offset < heap) return 0;
        const uint64_t cluster = (offset - heap) / g_.cluster_bytes() + host::kExfatFirstCluster;
        return cluster <= g_.last_cluster() ? static_cast<uint32_t>(cluster) : 0;
    }

    // The reader's fault `f` as one of the check's, about `path` (none when empty).
    void add(const ExfatFault& f, const std::string& path) {
        Fault fault;
        fault.kind = kind_of(f.kind);
        fault.note = f.text;
        if (!path.empty()) fault.paths.push_back(path);
        if (f.entry_offset != 0) fault.entry_offset = f.entry_offset;
        if (g_.is_heap_cluster(f.cluster)) {
            fault.clusters = {{f.cluster, f.cluster}};
        } else if (f.entry_offset != 0) {
            // The directory cluster that holds the entry set is where the fault lies.
            if (const uint32_t c = cluster_at(f.entry_offset); c != 0) fault.clusters = {{c, c}};
        }
        if (f.kind == ExfatFaultKind::ChainLoop) fault.to = f.cluster;
        if (f.kind == ExfatFaultKind::ChainToFree || f.kind == ExfatFaultKind::ChainToBad ||
            f.kind == ExfatFaultKind::PastHeap) {
            if (g_.is_heap_cluster(f.cluster)) {
                fault.from = f.cluster;
                if (const auto next = volume_.fat_entry(f.cluster)) fault.to = *next;
            }
        }
        result_.faults.push_back(std::move(fault));
    }

    // Claims the clusters of `runs` (a walk in file order) for holder `id`, up to the first
    // that another holder claimed: that one and those after it that the same holder has
    // make a cross-link. `in_use` clusters are held against the bitmap.
    Claimed claim(const std::vector<host::ClusterRun>& runs, uint32_t id, bool check_bitmap) {
        Claimed claimed;
        claimed.fragments = std::move(spare_fragments_);
        claimed.fragments.clear();
        std::vector<ClusterRun> free_runs;
        std::optional<uint32_t> previous;
        uint64_t place = 0;
        for (const host::ClusterRun& run : runs) {
            for (uint32_t i = 0; i < run.count; ++i, ++place) {
                const uint32_t c = run.first + i;
                // The reader ends a loop a little past where it turns back; its fault
                // names the loop, so the walk's second visit is no cross-link.
                if (owner_[c] != 0) {
                    if (owner_[c] != id) cross_link(runs, id, place, previous);
                    finish_claim(claimed, free_runs, id);
                    return claimed;
                }
                owner_[c] = id;
                if (place == 0) claimed.first_is_own = true;
                add_to_runs(claimed.fragments, c);
                ++claimed.count;
                if (!volume_.is_allocated(c)) {
                    if (check_bitmap) add_to_runs(free_runs, c);
                } else {
                    ++claimed_used_;
                }
                previous = c;
            }
        }
        finish_claim(claimed, free_runs, id);
        return claimed;
    }

    void finish_claim(const Claimed& claimed, const std::vector<ClusterRun>& free_runs,
                      uint32_t id) {
        if (owners_ != nullptr) holders_[id].claimed = claimed.count;
        for (const ClusterRun& run : free_runs) {
            const std::string path = path_of(id);
            Fault fault;
            fault.kind = FaultKind::FreeInBitmap;
            fault.clusters = {run};
            fault.paths = {path};
            fault.entry_offset = entry_offset_;
            fault.note = "cluster" + std::string(run.first == run.last ? " " : "s ") +
                         format_runs({run}) + " of " + path +
                         (run.first == run.last ? " is" : " are") + " free in the bitmap";
            result_.faults.push_back(std::move(fault));
        }
    }

    void cross_link(const std::vector<host::ClusterRun>& runs, uint32_t id, uint64_t from_place,
                    std::optional<uint32_t> previous) {
        // The clusters from `from_place` on that the same other holder claimed.
        uint64_t place = 0;
        uint32_t other = 0;
        std::vector<uint32_t> shared;
        bool ended = false;
        for (const host::ClusterRun& run : runs) {
            for (uint32_t i = 0; i < run.count && !ended; ++i, ++place) {
                if (place < from_place) continue;
                const uint32_t c = run.first + i;
                if (other == 0) other = owner_[c];
                ended = owner_[c] != other;
                if (ended) break;
                shared.push_back(c);
                shared_.push_back({c, id, place});
            }
            if (ended) break;
        }
        Fault fault;
        fault.kind = FaultKind::CrossLink;
        fault.clusters = runs_of_clusters(shared);
        fault.paths = {path_of(other), path_of(id)};
        fault.from = previous;
        fault.to = shared.front();
        fault.entry_offset = entry_offset_;
        result_.faults.push_back(std::move(fault));
    }

    // Whether `f`, a fault of a directory's listing, is one of its chain's, which the
    // directory's own walk has already reported.
    static bool from_chain(const ExfatFault& f, const std::vector<ExfatFault>& chain) {
        return std::any_of(chain.begin(), chain.end(), [&](const ExfatFault& c) {
            return c.kind == f.kind && c.cluster == f.cluster && c.text == f.text;
        });
    }

    void walk_tree() {
        struct Pending {
            host::ExfatDirectory directory;
            std::string path;
            uint32_t id = 0;
        };
        const host::ExfatDirectory root = volume_.root();
        const host::ClusterWalk root_walk =
            volume_.clusters_of(root.first_cluster, std::nullopt, false);
        const uint64_t root_size = root_walk.cluster_total() * g_.cluster_bytes();
        const uint32_t root_id = new_holder("/", 0, true, false, root_size);
        entry_offset_.reset();
        const Claimed root_claim = claim(root_walk.runs, root_id, true);
        if (owners_ != nullptr) holders_[root_id].runs = runs_of(root_walk.runs);
        for (const ExfatFault& f : root_walk.faults) add(f, "/");
        CheckedEntry root_entry;
        root_entry.path = "/";
        root_entry.directory = true;
        root_entry.first_cluster = root.first_cluster;
        root_entry.size = root_size;
        root_entry.cluster_count = root_claim.count;
        root_entry.fragments = root_claim.fragments;
        if (listener_ != nullptr) listener_->on_entry(root_entry);

        std::vector<Pending> pending;
        if (root_claim.first_is_own) pending.push_back({root, "", root_id});
        while (!pending.empty()) {
            const Pending here = std::move(pending.back());
            pending.pop_back();
            const host::ExfatListing listing = volume_.list(here.directory);
            if (owners_ != nullptr && owners_->keep_listed) keep_listed(here.directory, listing);
            const host::ClusterWalk own =
                volume_.clusters_of(here.directory.first_cluster, here.directory.data_length,
                                    here.directory.no_fat_chain);
            for (const ExfatFault& f : listing.faults) {
                if (f.entry_offset == 0 && from_chain(f, own.faults)) continue;
                std::string path = here.path.empty() ? "/" : here.path;
                if (f.entry_offset != 0) {
                    for (const host::ExfatEntry& e : listing.entries)
                        if (e.offset == f.entry_offset) path = here.path + "/" + e.name;
                }
                add(f, path);
            }
            std::vector<Pending> below;
            // One entry and one walk, reused: a directory of thousands of files makes no
            // strings or vectors of its own for each.
            CheckedEntry& entry = entry_;
            std::vector<host::ClusterRun>& runs = runs_;
            for (const host::ExfatEntry& e : listing.entries) {
                if (!e.in_use) continue;
                entry.path.assign(here.path).append("/").append(e.name);
                runs.clear();
                const std::vector<ExfatFault> faults = volume_.walk_runs(
                    e.first_cluster, e.data_length, e.no_fat_chain,
                    [&runs](const host::ClusterRun& run) { runs.push_back(run); });
                const uint32_t id =
                    new_holder(e.name, here.id, e.is_directory(), false, e.data_length);
                entry_offset_ = e.offset;
                Claimed claimed = claim(runs, id, true);
                if (owners_ != nullptr) {
                    holders_[id].runs = runs_of(runs);
                    holders_[id].no_fat_chain = e.no_fat_chain;
                }
                for (ExfatFault f : faults) {
                    f.entry_offset = e.offset;
                    add(f, entry.path);
                }
                entry.long_name = e.name;
                entry.directory = e.is_directory();
                entry.size = e.data_length;
                entry.first_cluster = e.first_cluster;
                entry.cluster_count = claimed.count;
                // The entry's last fragments become the next claim's room.
                std::swap(entry.fragments, claimed.fragments);
                spare_fragments_ = std::move(claimed.fragments);
                if (listener_ != nullptr) listener_->on_entry(entry);
                walked_ += claimed.count;
                if (!entry.directory && entry.fragments.size() > 1)
                    ++result_.contiguity.fragmented_files;
                if (e.is_directory() && claimed.first_is_own)
                    below.push_back({host::ExfatVolume::directory_of(e), entry.path, id});
            }
            if (progress_) progress_(CheckPhase::WalkingTree, std::min(walked_, used_), used_);
            // The first subdirectory is walked next, as the listing names them.
            pending.insert(pending.end(), std::make_move_iterator(below.rbegin()),
                           std::make_move_iterator(below.rend()));
        }
    }

    void keep_listed(const host::ExfatDirectory& directory, const host::ExfatListing& listing) {
        const auto wanted = [](const host::ExfatEntry& e) { return !e.in_use || e.is_directory(); };
        std::vector<host::ExfatEntry>& kept = owners_->listed[directory.first_cluster];
        // Room for exactly those, as a directory's few would leave half a vector unused.
        kept.reserve(static_cast<size_t>(
            std::count_if(listing.entries.begin(), listing.entries.end(), wanted)));
        for (const host::ExfatEntry& e : listing.entries)
            if (wanted(e)) kept.push_back(e);
    }

    void find_lost() {
        // Every cluster the bitmap marks used was claimed, and none is bad: nothing is
        // lost, and the pass over every cluster can be spared.
        if (bad_ == 0 && claimed_used_ == used_) {
            if (progress_) progress_(CheckPhase::LostChains, 1, 1);
            return;
        }
        const uint32_t last = g_.last_cluster();
        std::vector<ClusterRun> lost;
        for (uint32_t c = host::kExfatFirstCluster; c <= last; ++c) {
            if (owner_[c] != 0 || !volume_.is_allocated(c)) continue;
            if (volume_.fat_entry(c) == host::kExfatBadCluster) continue;
            add_to_runs(lost, c);
        }
        for (const ClusterRun& run : lost) {
            Fault fault;
            fault.kind = FaultKind::LostClusters;
            fault.clusters = {run};
            fault.values = {uint64_t{run.last} - run.first + 1};
            fault.note = "used in the bitmap, held by nothing";
            result_.faults.push_back(std::move(fault));
        }
        if (progress_) progress_(CheckPhase::LostChains, 1, 1);
    }

    const host::ExfatVolume& volume_;
    const host::ExfatGeometry& g_;
    CheckListener* listener_;
    ExfatOwners* owners_;
    const CheckProgress& progress_;
    ZeroedTable<uint32_t> owner_;
    std::deque<Name> names_;  // by holder id; names_[0] is nobody
    std::deque<std::string> name_pieces_;
    std::vector<ExfatHolder> holders_;  // the same, whole, for --owner only
    CheckedEntry entry_;
    std::vector<host::ClusterRun> runs_;
    std::vector<ClusterRun> spare_fragments_;
    std::vector<ExfatOwners::Shared> shared_;
    std::optional<uint64_t> entry_offset_;  // the entry set of the holder being claimed
    uint64_t used_ = 0;                     // not bad, and used in the bitmap
    uint64_t bad_ = 0;
    uint64_t claimed_used_ = 0;  // claimed clusters that the bitmap marks used
    uint64_t walked_ = 0;
    CheckResult result_;
};

}  // namespace

CheckResult check_exfat(const host::ExfatVolume& volume, CheckListener* listener,
                        ExfatOwners* owners, const CheckProgress& progress) {
    return Walker(volume, listener, owners, progress).run();
}

}  // namespace zv::batch

#include "check/exfat_deleted_scan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

#include "host/fat/fat_layout.h"

namespace zv::batch {
namespace {

using host::ExfatEntry;
using RunList = std::vector<host::ClusterRun>;
constexpr size_t kEntryBytes = host::kExfatEntrySize;

// The most that a directory may hold on exFAT, and so what a deleted one may span.
constexpr uint64_t kMostDirectoryBytes = uint64_t{256} << 20;
// A deleted directory's clusters are judged a piece at a time: a cluster may be 32 MiB, and
// most of a directory's is never used.
constexpr uint64_t kPieceBytes = uint64_t{64} << 10;

// Timestamps of a File entry: a DOS date in the high half, a DOS time in the low one.
constexpr size_t kCreated = 8;
constexpr size_t kModified = 12;
constexpr size_t kAccessed = 16;
constexpr size_t kCreated10ms = 20;
constexpr size_t kModified10ms = 21;

std::string stamp_text(uint32_t stamp, uint8_t ten_ms) {
    if (stamp == 0) return {};
    const uint32_t date = stamp >> 16;
    const uint32_t time = stamp & 0xFFFF;
    // "YYYY-MM-DD hh:mm:ss", written by hand: every field is below 100 but the year, which
    // is 1980 to 2107, and snprintf cost more than the rest of a deleted entry.
    std::string text = "0000-00-00 00:00:00";
    const auto two = [&](size_t at, uint32_t value) {
        text[at] = static_cast<char>('0' + value / 10);
        text[at + 1] = static_cast<char>('0' + value % 10);
    };
    const uint32_t year = 1980u + (date >> 9);
    two(0, year / 100);
    two(2, year % 100);
    two(5, (date >> 5) & 15u);
    two(8, date & 31u);
    two(11, time >> 11);
    two(14, (time >> 5) & 63u);
    two(17, (time & 31u) * 2 + std::min<unsigned>(ten_ms, 199) / 100);
    return text;
}

// Whether a directory may hold an entry of `type`, in use or not: file, stream extension,
// file name, GUID, padding and the vendor entries. The root's own (bitmap, up-case table,
// label) stand in no other directory.
bool is_directory_slot(uint8_t type) {
    switch (type & 0x7F) {
        case 0x05:
        case 0x20:
        case 0x21:
        case 0x40:
        case 0x41:
        case 0x60:
        case 0x61:
            return true;
        default:
            return false;
    }
}

bool is_file_entry(uint8_t type) {
    return (type & 0x7F) == (host::exfat_entry::kFile & 0x7F);
}

std::string child_path(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

void append_cluster(RunList& runs, uint32_t cluster) {
    if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
        ++runs.back().count;
    } else {
        runs.push_back({cluster, 1});
    }
}

// A directory waiting to be read: a live one where it lies, or a deleted one by the
// clusters that still hold its entry sets and how many of their bytes lead up to its end.
struct PendingDirectory {
    std::string path;
    bool deleted = false;
    host::ExfatDirectory live;
    RunList held;
    uint64_t held_bytes = 0;
};

class ExfatDeletedScanner {
  public:
    ExfatDeletedScanner(const host::ExfatVolume& volume, const ExfatOwners& owners,
                        const DeletedVisit& visit)
        : volume_(volume), g_(volume.geometry()), owners_(owners), visit_(visit) {}

    void run() {
        std::vector<PendingDirectory> pending;
        pending.push_back({"/", false, volume_.root(), {}, 0});
        visited_.insert(g_.root_cluster);
        while (!pending.empty() && !stopped_) {
            const PendingDirectory directory = std::move(pending.back());
            pending.pop_back();
            below_.clear();
            if (directory.deleted) {
                read_deleted(directory);
            } else {
                read_live(directory);
            }
            std::move(below_.rbegin(), below_.rend(), std::back_inserter(pending));
        }
    }

  private:
    struct ClusterNow {
        TakenState state = TakenState::Free;
        uint32_t holder = 0;  // Held: the id in the owner table
    };

    ClusterNow now(uint32_t cluster) const {
        const uint32_t id = cluster < owners_.owner.size() ? owners_.owner[cluster] : 0;
        if (id != 0) return {TakenState::Held, id};
        if (volume_.fat_entry(cluster) == host::kExfatBadCluster) return {TakenState::Bad, 0};
        if (volume_.is_allocated(cluster)) return {TakenState::Used, 0};
        return {TakenState::Free, 0};
    }

    // --- Directories ----------------------------------------------------------------------

    void read_live(const PendingDirectory& directory) {
        // What the check's walk kept of the listing, else the listing read again.
        const auto kept = owners_.listed.find(directory.live.first_cluster);
        host::ExfatListing listing;
        if (kept == owners_.listed.end()) listing = volume_.list(directory.live);
        const std::vector<ExfatEntry>& entries =
            kept != owners_.listed.end() ? kept->second : listing.entries;
        for (const ExfatEntry& entry : entries) {
            if (stopped_) return;
            const std::string path = child_path(directory.path, entry.name);
            if (entry.in_use) {
                if (entry.is_directory() && walked_directory(entry, path))
                    below_.push_back({path, false, host::ExfatVolume::directory_of(entry), {}, 0});
                continue;
            }
            std::array<uint8_t, kEntryBytes> file_entry{};
            const bool dated = volume_.source().read_at(entry.offset, file_entry).complete();
            add(entry, path, dated ? std::span<const uint8_t>(file_entry) : std::span<uint8_t>());
        }
    }

    // Whether the check's walk entered the live directory `entry` at `path` (its first
    // cluster is that directory's own), and this scan has not: that keeps out an entry that
    // leads back to an ancestor, or to a directory that another entry names too.
    bool walked_directory(const ExfatEntry& entry, const std::string& path) {
        if (!g_.is_heap_cluster(entry.first_cluster) || entry.first_cluster >= owners_.owner.size())
            return false;
        const uint32_t id = owners_.owner[entry.first_cluster];
        if (id == 0 || id >= owners_.holders.size()) return false;
        const ExfatHolder& holder = owners_.holders[id];
        return holder.directory && !holder.system && holder.path == path &&
               visited_.insert(entry.first_cluster).second;
    }

    void read_deleted(const PendingDirectory& directory) {
        std::vector<uint8_t> bytes(static_cast<size_t>(directory.held_bytes));
        uint64_t at = 0;
        for (const host::ClusterRun& run : directory.held) {
            const uint64_t piece =
                std::min(uint64_t{run.count} * g_.cluster_bytes(), bytes.size() - at);
            // They read well when they were judged; one that fails now ends the listing.
            if (!volume_.source()
                     .read_at(g_.cluster_offset(run.first),
                              std::span(bytes.data() + at, static_cast<size_t>(piece)))
                     .complete()) {
                bytes.resize(static_cast<size_t>(at));
                break;
            }
            at += piece;
        }
        const std::span<const uint8_t> all(bytes);
        for (size_t slot = 0; slot + kEntryBytes <= all.size() && !stopped_;) {
            if (is_file_entry(all[slot])) {
                const host::ParsedEntrySet parsed =
                    host::parse_entry_set(all.subspan(slot), 0, volume_.up_case());
                if (parsed.entry) {
                    // What stood in a deleted directory is as gone as the directory.
                    add(*parsed.entry, child_path(directory.path, parsed.entry->name),
                        all.subspan(slot, kEntryBytes));
                    slot += size_t{parsed.entries} * kEntryBytes;
                    continue;
                }
            }
            slot += kEntryBytes;
        }
    }

    struct HeldSets {
        RunList runs;
        uint64_t bytes = 0;  // up to the end-of-directory entry
    };

    // The clusters of `taken`, from the first on, that still hold a deleted directory's
    // entry sets: each is free, never read for another deleted directory, and every entry
    // up to the end-of-directory entry is one that a directory holds, the first a File
    // entry. A first cluster that begins with the end is an empty directory's.
    HeldSets held_sets(const RunList& taken) {
        HeldSets held;
        const uint64_t cluster_bytes = g_.cluster_bytes();
        const uint64_t piece_bytes = std::min(cluster_bytes, kPieceBytes);
        std::vector<uint8_t> piece(static_cast<size_t>(piece_bytes));
        for (const host::ClusterRun& run : taken) {
            for (uint32_t i = 0; i < run.count; ++i) {
                const uint32_t c = run.first + i;
                const bool first = held.runs.empty();
                if (held.bytes + cluster_bytes > kMostDirectoryBytes) return held;
                if (now(c).state != TakenState::Free || read_as_directory_.count(c) != 0)
                    return held;
                std::optional<uint64_t> end;
                for (uint64_t within = 0; within < cluster_bytes && !end; within += piece_bytes) {
                    if (!volume_.source().read_at(g_.cluster_offset(c) + within, piece).complete())
                        return held;
                    for (size_t slot = 0; slot < piece.size(); slot += kEntryBytes) {
                        const uint8_t type = piece[slot];
                        if (type == host::exfat_entry::kEndOfDirectory) {
                            end = within + slot;
                            break;
                        }
                        if (first && within == 0 && slot == 0 && !is_file_entry(type)) return held;
                        if (!is_directory_slot(type)) return held;
                    }
                }
                // A later cluster that begins with the end holds nothing of the directory.
                if (end == uint64_t{0} && !first) return held;
                read_as_directory_.insert(c);
                append_cluster(held.runs, c);
                held.bytes += end.value_or(cluster_bytes);
                if (end) return held;
            }
        }
        return held;
    }

    // --- Deleted entries ------------------------------------------------------------------

    void add(const ExfatEntry& entry, const std::string& path,
             std::span<const uint8_t> file_entry) {
        DeletedEntry found;
        found.path = path;
        found.long_name = entry.name;
        found.first_letter = FirstLetter::Kept;
        found.directory = entry.is_directory();
        found.size = entry.data_length;
        found.valid_data_length = entry.valid_data_length;
        found.start_cluster = entry.first_cluster;
        if (file_entry.size() == kEntryBytes) {
            found.modified =
                stamp_text(host::read_le32(file_entry, kModified), file_entry[kModified10ms]);
            found.created =
                stamp_text(host::read_le32(file_entry, kCreated), file_entry[kCreated10ms]);
            found.accessed = stamp_text(host::read_le32(file_entry, kAccessed), 0);
        }
        const uint64_t cluster_bytes = g_.cluster_bytes();
        uint64_t needed =
            entry.data_length / cluster_bytes + (entry.data_length % cluster_bytes != 0 ? 1 : 0);
        if (found.directory && needed == 0) needed = 1;
        if (needed > 0 && !g_.is_heap_cluster(entry.first_cluster)) {
            found.verdict = DeletedVerdict::NoStartCluster;
        } else if (needed > 0) {
            const RunList runs = taken_runs(entry.first_cluster, needed, entry.no_fat_chain,
                                            found.clusters_past_end);
            found.taken = states_of(runs);
            found.verdict = verdict_of(found.taken);
            if (found.directory) {
                HeldSets held = held_sets(runs);
                if (held.runs.empty()) {
                    found.listing_lost = true;
                } else if (held.bytes > 0) {
                    below_.push_back({path, true, {}, std::move(held.runs), held.bytes});
                }
            }
        }
        found.number = ++numbered_;
        if (!visit_(found)) stopped_ = true;
    }

    // The clusters that a recovery of `needed` clusters from `first` takes, in its order;
    // `past_end` counts those that a contiguous run would need past the last cluster.
    RunList taken_runs(uint32_t first, uint64_t needed, bool no_fat_chain, uint64_t& past_end) {
        if (!no_fat_chain) {
            if (std::optional<RunList> chain = free_chain(first, needed)) return *chain;
        }
        const uint64_t within = std::min<uint64_t>(needed, uint64_t{g_.last_cluster()} - first + 1);
        past_end = needed - within;
        return {{first, static_cast<uint32_t>(within)}};
    }

    // The FAT chain from `first`, `needed` clusters long, when every one of them is free
    // and none comes twice; none otherwise.
    std::optional<RunList> free_chain(uint32_t first, uint64_t needed) const {
        if (needed > g_.cluster_count || now(first).state != TakenState::Free) return std::nullopt;
        RunList runs{{first, 1}};
        // Brent's cycle finding ends a loop soon after it turns back; the check below
        // catches a cluster taken twice before that.
        uint32_t saved = first;
        uint64_t power = 1;
        uint64_t since_saved = 0;
        uint32_t cluster = first;
        for (uint64_t taken = 1; taken < needed; ++taken) {
            const std::optional<uint32_t> next = volume_.fat_entry(cluster);
            if (!next || !g_.is_heap_cluster(*next) || *next == saved ||
                now(*next).state != TakenState::Free) {
                return std::nullopt;
            }
            if (++since_saved == power) {
                saved = *next;
                power *= 2;
                since_saved = 0;
            }
            cluster = *next;
            append_cluster(runs, cluster);
        }
        RunList sorted = runs;
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (size_t i = 1; i < sorted.size(); ++i) {
            if (uint64_t{sorted[i - 1].first} + sorted[i - 1].count > sorted[i].first)
                return std::nullopt;
        }
        return runs;
    }

    // What each cluster of `runs` is now, runs of one state (and one holder) together.
    std::vector<TakenRun> states_of(const RunList& runs) const {
        std::vector<TakenRun> taken;
        uint32_t last_holder = 0;
        for (const host::ClusterRun& run : runs) {
            for (uint32_t i = 0; i < run.count; ++i) {
                const uint32_t c = run.first + i;
                const ClusterNow is = now(c);
                if (!taken.empty() && taken.back().state == is.state && last_holder == is.holder &&
                    taken.back().clusters.last + 1 == c) {
                    taken.back().clusters.last = c;
                    continue;
                }
                TakenRun added{{c, c}, is.state, {}};
                if (is.state == TakenState::Held)
                    added.holder = is.holder < owners_.holders.size()
                                       ? owners_.holders[is.holder].path
                                       : std::string("?");
                taken.push_back(std::move(added));
                last_holder = is.holder;
            }
        }
        return taken;
    }

    const host::ExfatVolume& volume_;
    const host::ExfatGeometry& g_;
    const ExfatOwners& owners_;
    const DeletedVisit& visit_;
    std::vector<PendingDirectory> below_;             // the directories below the one being read
    std::unordered_set<uint32_t> visited_;            // live directories' first clusters
    std::unordered_set<uint32_t> read_as_directory_;  // deleted directories' clusters
    uint64_t numbered_ = 0;
    bool stopped_ = false;
};

}  // namespace

void scan_exfat_deleted_entries(const host::ExfatVolume& volume, const ExfatOwners& owners,
                                const DeletedVisit& visit) {
    ExfatDeletedScanner(volume, owners, visit).run();
}

}  // namespace zv::batch

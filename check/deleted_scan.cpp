#include "check/deleted_scan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/cp437/utf8.h"
#include "host/fat/long_names.h"

namespace zv::batch {
namespace {

using host::kDirectoryEntrySize;
using host::RawDirectoryEntry;
namespace dir_entry = host::dir_entry;

constexpr uint32_t kRootNode = 1;

// A directory holds at most 65,536 entries: what a deleted one may span.
constexpr uint64_t kMostDirectoryBytes = uint64_t{65536} * kDirectoryEntrySize;

// The entries whose clusters are looked up together: few enough that they are never held
// for a whole volume, enough that the paths of their holders are read once for them all.
constexpr size_t kBatchEntries = 1024;
constexpr uint64_t kBatchClusters = uint64_t{1} << 20;

// A long name holds at most 255 characters: 20 pieces of 13.
constexpr size_t kMostPieces = 20;

// Long-name piece layout.
constexpr size_t kPieceChecksum = 0x0D;
constexpr std::array<size_t, 13> kUnitOffsets = {0x01, 0x03, 0x05, 0x07, 0x09, 0x0E, 0x10,
                                                 0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E};

// Date and time fields of a short entry.
constexpr size_t kCreatedTenths = 0x0D;
constexpr size_t kCreatedTime = 0x0E;
constexpr size_t kCreatedDate = 0x10;
constexpr size_t kAccessedDate = 0x12;
constexpr size_t kModifiedTime = 0x16;
constexpr size_t kModifiedDate = 0x18;

bool is_long_name_piece(uint8_t attributes) {
    return (attributes & dir_entry::kLongNameMask) == dir_entry::kLongName;
}

// A byte that a short name may hold: no control character, none of the characters that
// DOS refuses in names, no lower case (short names are stored upper case).
bool is_short_name_byte(uint8_t b) {
    constexpr std::string_view kRefused = "\"*+,./:;<=>?[\\]|";
    if (b < 0x20 || b == 0x7F) return false;
    if (b >= 'a' && b <= 'z') return false;
    return b >= 0x80 || kRefused.find(static_cast<char>(b)) == std::string_view::npos;
}

std::string date_text(uint16_t date) {
    if (date == 0) return {};
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", 1980u + (date >> 9), (date >> 5) & 15u,
                  date & 31u);
    return text;
}

std::string stamp_text(uint16_t date, uint16_t time, uint8_t tenths = 0) {
    if (date == 0) return {};
    char text[16];
    std::snprintf(text, sizeof text, " %02u:%02u:%02u", time >> 11, (time >> 5) & 63u,
                  (time & 31u) * 2 + std::min<unsigned>(tenths, 199) / 100);
    return date_text(date) + text;
}

struct LongNamePiece {
    std::array<uint16_t, 13> units{};
    uint8_t checksum = 0;
};

// A directory waiting to be read: a live one by its node, or a deleted one by the run of
// clusters that still hold its entries.
struct PendingDirectory {
    std::string path;
    bool deleted = false;
    uint32_t node = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};

class DeletedScanner {
  public:
    DeletedScanner(const host::FatVolume& volume, OwnerTable& owners, const DeletedVisit& visit)
        : volume_(volume),
          layout_(volume.layout()),
          owners_(owners),
          visit_(visit),
          cluster_(static_cast<size_t>(layout_.cluster_bytes())),
          judged_(cluster_.size()) {}

    std::string run() {
        std::vector<PendingDirectory> pending;
        pending.push_back({"/", false, kRootNode, 0, 0});
        while (!pending.empty() && error_.empty() && !stopped_) {
            PendingDirectory directory = std::move(pending.back());
            pending.pop_back();
            below_.clear();
            read(directory);
            std::move(below_.rbegin(), below_.rend(), std::back_inserter(pending));
        }
        if (error_.empty()) flush();
        return error_;
    }

  private:
    // --- Reading directories ------------------------------------------------------------

    // "" when `buffer` was filled from `offset`.
    std::string read_bytes(uint64_t offset, std::span<uint8_t> buffer) const {
        const host::ReadOutcome outcome = volume_.source().read_at(offset, buffer);
        if (outcome.complete()) return {};
        return outcome.status == host::ReadStatus::IoError
                   ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
                   : "the image ends at byte " +
                         std::to_string(std::min(volume_.source().size(), offset + outcome.bytes));
    }

    void read(const PendingDirectory& directory) {
        Reading reading{directory, {}, {}, 0};
        if (directory.deleted) {
            uint32_t c = directory.first;
            for (uint32_t i = 0; i < directory.count; ++i, ++c) {
                // They read well when they were judged; one that fails now ends the listing.
                if (!read_bytes(layout_.cluster_offset(c), cluster_).empty()) return;
                if (!take_slots(reading, cluster_)) return;
            }
            return;
        }
        if (directory.node == kRootNode && layout_.type != host::FatType::Fat32) {
            std::vector<uint8_t> root(uint64_t{layout_.root_directory_sectors} *
                                      layout_.bytes_per_sector);
            if (std::string failed = read_bytes(
                    layout_.first_root_directory_sector * layout_.bytes_per_sector, root);
                !failed.empty()) {
                error_ = "directory /: " + failed;
                return;
            }
            take_slots(reading, root);
            return;
        }
        // The walk claimed a directory's clusters one after another from its first along its
        // chain, so the first `clusters` links are all its own.
        const OwnerNode& node = owners_.node(directory.node);
        uint32_t c = node.first_cluster;
        for (uint32_t i = 0; i < node.clusters && layout_.is_data_cluster(c); ++i) {
            if (std::string failed = read_bytes(layout_.cluster_offset(c), cluster_);
                !failed.empty()) {
                error_ = "directory " + directory.path + ": " + failed;
                return;
            }
            if (!take_slots(reading, cluster_)) return;
            c = owners_.fat_value(c);
        }
    }

    // One directory's slots, as its clusters are read.
    struct Reading {
        const PendingDirectory& directory;
        host::LongNameCollector live_names;
        std::vector<LongNamePiece> pieces;  // deleted long-name pieces, as they stand
        uint32_t slot;
    };

    // False at the end marker, or once the scan stops.
    bool take_slots(Reading& reading, std::span<const uint8_t> bytes) {
        for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size(); at += kDirectoryEntrySize) {
            if (stopped_ || !error_.empty()) return false;
            host::DirectoryEntry entry;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kDirectoryEntrySize,
                        entry.raw.begin());
            const uint32_t slot = reading.slot++;
            const uint8_t first = entry.raw[dir_entry::kName];
            if (first == dir_entry::kEndMarker) return false;
            if (first == dir_entry::kDeleted) {
                reading.live_names.take(entry);  // a deleted slot ends any live name
                if (is_long_name_piece(entry.attributes())) {
                    LongNamePiece piece;
                    for (size_t i = 0; i < piece.units.size(); ++i) {
                        piece.units[i] = host::read_le16(entry.raw, kUnitOffsets[i]);
                    }
                    piece.checksum = entry.raw[kPieceChecksum];
                    reading.pieces.push_back(piece);
                    if (reading.pieces.size() > kMostPieces)
                        reading.pieces.erase(reading.pieces.begin());
                } else {
                    if ((entry.attributes() & dir_entry::kVolumeLabel) == 0) {
                        deleted_entry(reading, entry);
                    }
                    reading.pieces.clear();
                }
                continue;
            }
            reading.pieces.clear();
            const std::optional<host::NamedEntry> named = reading.live_names.take(entry);
            if (!named || entry.is_dot_entry()) continue;
            if (reading.directory.deleted) {
                // What stood in a deleted directory is as gone as the directory.
                DeletedEntry found = entry_of(entry);
                found.long_name = named->long_name;
                found.short_name = named->short_name;
                found.first_letter = FirstLetter::Kept;
                add(reading, std::move(found));
            } else if (entry.is_directory()) {
                live_directory(reading, slot, entry, *named);
            }
        }
        return true;
    }

    // A live subdirectory: read below when it is the node that the check's walk made of
    // this very entry, which keeps out an entry that names an ancestor.
    void live_directory(const Reading& reading, uint32_t slot, const host::DirectoryEntry& entry,
                        const host::NamedEntry& named) {
        const uint32_t start = entry.first_cluster(layout_.type);
        if (!layout_.is_data_cluster(start) || owners_.state(start) != ClusterState::Held) return;
        const uint32_t cluster[] = {start};
        const std::vector<std::vector<Holding>> held = owners_.holders(cluster);
        if (held.empty() || held.front().empty()) return;
        const Holding holding = held.front().front();
        const OwnerNode& node = owners_.node(holding.node);
        if (!node.directory || node.first_cluster != start || holding.place != 0 ||
            node.parent != reading.directory.node || node.entry_index != slot) {
            return;
        }
        const std::string& name = named.long_name.empty() ? named.short_name : named.long_name;
        below_.push_back({child_path(reading, name), false, holding.node, 0, 0});
    }

    std::string child_path(const Reading& reading, const std::string& name) const {
        const std::string& parent = reading.directory.path;
        return parent == "/" ? "/" + name : parent + "/" + name;
    }

    // --- Deleted entries ----------------------------------------------------------------

    // The entry's own fields, its names aside.
    DeletedEntry entry_of(const host::DirectoryEntry& entry) const {
        DeletedEntry found;
        const auto& raw = entry.raw;
        found.directory = entry.is_directory();
        found.size = found.directory ? 0 : entry.size();
        found.start_cluster = entry.first_cluster(layout_.type);
        found.start_possibly_cut = layout_.type == host::FatType::Fat32 &&
                                   host::read_le16(raw, dir_entry::kFirstClusterHigh) == 0 &&
                                   found.start_cluster != 0 && layout_.last_cluster() > 0xFFFF;
        found.modified =
            stamp_text(host::read_le16(raw, kModifiedDate), host::read_le16(raw, kModifiedTime));
        found.created = stamp_text(host::read_le16(raw, kCreatedDate),
                                   host::read_le16(raw, kCreatedTime), raw[kCreatedTenths]);
        found.accessed = date_text(host::read_le16(raw, kAccessedDate));
        return found;
    }

    // A deleted short entry, its first byte lost, with the deleted long-name pieces that
    // stood right before it.
    void deleted_entry(const Reading& reading, const host::DirectoryEntry& entry) {
        DeletedEntry found = entry_of(entry);
        std::array<uint8_t, 11> name{};
        std::copy_n(entry.raw.begin(), 11, name.begin());
        std::optional<uint8_t> letter;
        const std::vector<LongNamePiece>& pieces = reading.pieces;
        if (!pieces.empty() &&
            std::all_of(pieces.begin(), pieces.end(), [&](const LongNamePiece& p) {
                return p.checksum == pieces.front().checksum;
            })) {
            letter = restored_first_byte(name, pieces.front().checksum);
        }
        if (letter) {
            // Their sequence numbers are lost with the first bytes: the pieces go by their
            // place, the one nearest the entry first.
            std::vector<uint16_t> units;
            std::for_each(pieces.rbegin(), pieces.rend(), [&](const LongNamePiece& piece) {
                units.insert(units.end(), piece.units.begin(), piece.units.end());
            });
            found.long_name = host::utf16_to_utf8(units);
            name[0] = *letter;
            found.first_letter = FirstLetter::Restored;
        } else {
            name[0] = '?';
            found.first_letter = FirstLetter::Lost;
        }
        found.short_name = host::short_name_text(name);
        add(reading, std::move(found));
    }

    void add(const Reading& reading, DeletedEntry found) {
        found.path =
            child_path(reading, found.long_name.empty() ? found.short_name : found.long_name);
        const uint32_t start = found.start_cluster;
        const bool has_start = layout_.is_data_cluster(start);
        Wanted wanted;
        if (found.directory) {
            if (has_start) {
                const uint32_t count = deleted_directory_clusters(start);
                if (count > 0) {
                    below_.push_back({found.path, true, 0, start, count});
                    wanted = {start, count};
                } else {
                    found.listing_lost = true;
                    wanted = {start, 1};
                }
            } else {
                found.verdict = DeletedVerdict::NoStartCluster;
            }
        } else if (found.size > 0) {
            if (has_start) {
                const uint64_t needed =
                    (found.size + layout_.cluster_bytes() - 1) / layout_.cluster_bytes();
                const uint64_t within =
                    std::min<uint64_t>(needed, layout_.last_cluster() - start + 1);
                wanted = {start, within};
                found.clusters_past_end = needed - within;
            } else {
                found.verdict = DeletedVerdict::NoStartCluster;
            }
        }
        batch_.push_back({std::move(found), wanted});
        batch_clusters_ += wanted.count;
        if (batch_.size() >= kBatchEntries || batch_clusters_ >= kBatchClusters) flush();
    }

    // How many clusters from `start` on still hold a deleted directory's entries: each is
    // free, never read for another deleted directory, and every slot up to the end marker
    // looks like an entry; the first begins with ".".
    uint32_t deleted_directory_clusters(uint32_t start) {
        const uint64_t most = std::max<uint64_t>(1, kMostDirectoryBytes / layout_.cluster_bytes());
        uint32_t count = 0;
        for (uint32_t c = start; count < most && layout_.is_data_cluster(c); ++c, ++count) {
            if (owners_.state(c) != ClusterState::Free || read_as_directory_.count(c) != 0) break;
            // Not cluster_: the slots of the directory that holds the entry are read from it.
            if (!read_bytes(layout_.cluster_offset(c), judged_).empty()) break;
            const SlotsJudged judged = judge_slots(judged_, count == 0);
            if (!judged.valid) break;
            read_as_directory_.insert(c);
            if (judged.ended) return count + 1;
        }
        return count;
    }

    struct SlotsJudged {
        bool valid = false;
        bool ended = false;  // the end marker stands among them
    };

    // Whether `bytes` read as a directory's slots; `first` for its first cluster, which
    // must begin with ".". A cluster that begins with the end marker holds nothing.
    static SlotsJudged judge_slots(std::span<const uint8_t> bytes, bool first) {
        SlotsJudged judged;
        for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size(); at += kDirectoryEntrySize) {
            const std::span<const uint8_t> raw = bytes.subspan(at, kDirectoryEntrySize);
            if (raw[0] == dir_entry::kEndMarker) {
                judged.valid = at > 0;
                judged.ended = true;
                return judged;
            }
            if (at == 0 && first &&
                (raw[0] != '.' || (raw[dir_entry::kAttributes] & dir_entry::kDirectory) == 0)) {
                return judged;
            }
            if (!looks_like_slot(raw)) return judged;
        }
        judged.valid = true;
        return judged;
    }

    static bool looks_like_slot(std::span<const uint8_t> raw) {
        const uint8_t attributes = raw[dir_entry::kAttributes];
        if (is_long_name_piece(attributes)) {
            return attributes == dir_entry::kLongName &&
                   host::read_le16(raw, dir_entry::kFirstClusterLow) == 0;
        }
        if ((attributes & 0xC0) != 0) return false;
        if (raw[0] == '.') {
            return std::all_of(raw.begin() + 1, raw.begin() + 11,
                               [](uint8_t b) { return b == '.' || b == ' '; });
        }
        const bool first_ok = raw[0] == dir_entry::kDeleted || raw[0] == dir_entry::kEscapedE5 ||
                              (raw[0] != ' ' && is_short_name_byte(raw[0]));
        return first_ok && std::all_of(raw.begin() + 1, raw.begin() + 11, is_short_name_byte);
    }

    // --- What the clusters are now ------------------------------------------------------

    struct Wanted {
        uint32_t first = 0;
        uint64_t count = 0;
    };

    struct Pending {
        DeletedEntry entry;
        Wanted wanted;
    };

    void flush() {
        if (batch_.empty() || stopped_) return;
        // Who holds the held clusters, all of them at once.
        std::vector<uint32_t> held;
        for (const Pending& p : batch_) {
            for (uint64_t i = 0; i < p.wanted.count; ++i) {
                const auto c = static_cast<uint32_t>(p.wanted.first + i);
                if (owners_.state(c) == ClusterState::Held) held.push_back(c);
            }
        }
        std::sort(held.begin(), held.end());
        held.erase(std::unique(held.begin(), held.end()), held.end());
        const std::vector<std::vector<Holding>> holders = owners_.holders(held);
        auto holder_of = [&](uint32_t c) -> uint32_t {
            const size_t at =
                static_cast<size_t>(std::lower_bound(held.begin(), held.end(), c) - held.begin());
            return holders[at].empty() ? 0 : holders[at].front().node;
        };
        std::vector<std::vector<uint32_t>> run_nodes(batch_.size());
        std::vector<uint32_t> nodes;
        for (size_t k = 0; k < batch_.size(); ++k) {
            Pending& p = batch_[k];
            for (uint64_t i = 0; i < p.wanted.count; ++i) {
                const auto c = static_cast<uint32_t>(p.wanted.first + i);
                TakenState state = TakenState::Free;
                uint32_t node = 0;
                switch (owners_.state(c)) {
                    case ClusterState::Free:
                        break;
                    case ClusterState::Bad:
                        state = TakenState::Bad;
                        break;
                    case ClusterState::Held:
                        state = TakenState::Held;
                        node = holder_of(c);
                        break;
                    case ClusterState::LostChain:
                    case ClusterState::Unclaimed:
                        state = TakenState::Used;
                        break;
                }
                std::vector<TakenRun>& taken = p.entry.taken;
                if (!taken.empty() && taken.back().state == state && run_nodes[k].back() == node &&
                    taken.back().clusters.last + 1 == c) {
                    taken.back().clusters.last = c;
                } else {
                    taken.push_back({{c, c}, state, {}});
                    run_nodes[k].push_back(node);
                    if (node != 0) nodes.push_back(node);
                }
            }
        }
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        const std::unordered_map<uint32_t, std::string> paths = owners_.paths(nodes);
        for (size_t k = 0; k < batch_.size() && !stopped_; ++k) {
            DeletedEntry& entry = batch_[k].entry;
            for (size_t r = 0; r < entry.taken.size(); ++r) {
                if (run_nodes[k][r] != 0) entry.taken[r].holder = paths.at(run_nodes[k][r]);
            }
            if (entry.verdict != DeletedVerdict::NoStartCluster)
                entry.verdict = verdict_of(entry.taken);
            entry.number = ++numbered_;
            if (!visit_(entry)) stopped_ = true;
        }
        batch_.clear();
        batch_clusters_ = 0;
    }

    const host::FatVolume& volume_;
    const host::FatLayout& layout_;
    OwnerTable& owners_;
    const DeletedVisit& visit_;
    std::vector<uint8_t> cluster_;
    std::vector<uint8_t> judged_;          // a cluster that may hold a deleted directory's entries
    std::vector<PendingDirectory> below_;  // the directories below the one being read
    std::unordered_set<uint32_t> read_as_directory_;
    std::vector<Pending> batch_;
    uint64_t batch_clusters_ = 0;
    uint64_t numbered_ = 0;
    bool stopped_ = false;
    std::string error_;
};

}  // namespace

std::optional<uint8_t> restored_first_byte(std::span<const uint8_t, 11> name, uint8_t checksum) {
    std::array<uint8_t, 11> trial{};
    std::copy(name.begin(), name.end(), trial.begin());
    // The first byte goes into the sum first and is rotated with it, so exactly one value
    // of it gives each checksum.
    for (unsigned b = 0; b < 256; ++b) {
        trial[0] = static_cast<uint8_t>(b);
        if (host::short_name_checksum(trial) != checksum) continue;
        if (b == ' ' || b == dir_entry::kDeleted || !is_short_name_byte(trial[0]))
            return std::nullopt;
        return trial[0];
    }
    return std::nullopt;
}

std::string scan_deleted_entries(const host::FatVolume& volume, OwnerTable& owners,
                                 const DeletedVisit& visit) {
    return DeletedScanner(volume, owners, visit).run();
}

}  // namespace zv::batch

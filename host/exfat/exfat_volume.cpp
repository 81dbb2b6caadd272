#include "host/exfat/exfat_volume.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "host/cp437/utf8.h"
#include "host/fat/fat_layout.h"

namespace zv::host {
namespace {

constexpr uint64_t kFatBlockBytes = 64 * 1024;
// The format's bound on a directory's size.
constexpr uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;
constexpr uint32_t kMediaEntry = 0xFFFFFFF8;
constexpr size_t kSystemFirstCluster = 20;
constexpr size_t kSystemDataLength = 24;
constexpr size_t kBitmapFlags = 1;
constexpr size_t kUpCaseChecksum = 4;
constexpr size_t kLabelLength = 1;
constexpr size_t kLabelUnits = 2;
constexpr size_t kMaxLabelUnits = 11;
// Primary entries that are not files, each followed by its own secondaries.
constexpr uint8_t kFirstBenignPrimary = 0xA0;
constexpr uint8_t kLastBenignPrimary = 0xBF;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

ExfatFault fault(ExfatFaultKind kind, uint32_t cluster, std::string text) {
    return {kind, cluster, 0, std::move(text)};
}

void add_cluster(std::vector<ClusterRun>& runs, uint32_t cluster) {
    if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
        ++runs.back().count;
    } else {
        runs.push_back({cluster, 1});
    }
}

std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

uint64_t ClusterWalk::cluster_total() const {
    uint64_t total = 0;
    for (const ClusterRun& run : runs) total += run.count;
    return total;
}

ExfatVolume::Opened ExfatVolume::open(std::shared_ptr<const ByteSource> source) {
    ExfatBootRegion region = read_exfat_boot_region(*source, 0);
    std::string main_error;
    if (!region.error.empty()) {
        main_error = region.error;
        region = read_exfat_boot_region(*source, kExfatBootRegionSectors);
        if (!region.error.empty())
            return {nullptr, "main boot region: " + main_error + "; backup: " + region.error};
    }
    std::unique_ptr<ExfatVolume> volume(new ExfatVolume(std::move(source), region.geometry));
    if (!main_error.empty()) {
        volume->uses_backup_ = true;
        volume->faults_.push_back(
            fault(ExfatFaultKind::BootRegion, 0,
                  "main boot region: " + main_error + "; the backup boot region is used"));
    }
    const auto media = volume->fat_entry(0);
    const auto second = volume->fat_entry(1);
    if (!media || !second) return {nullptr, "the image ends before the FAT"};
    if (*media != kMediaEntry || *second != kExfatEndOfChain) {
        volume->faults_.push_back(
            fault(ExfatFaultKind::FatMediaEntry, 0,
                  "FAT entries 0 and 1 are " + hex(*media) + " and " + hex(*second)));
    }
    std::vector<uint8_t> system_entries;
    const ExfatListing root = volume->list_with(volume->root(), volume->up_case_, &system_entries);
    if (system_entries.empty() && !root.faults.empty())
        return {nullptr, "root directory: " + root.faults.front().text};
    volume->read_system_files(system_entries);
    if (volume->bitmap_.empty() && !volume->faults_.empty() &&
        volume->faults_.back().kind == ExfatFaultKind::Bitmap) {
        return {nullptr, volume->faults_.back().text};
    }
    return {std::move(volume), {}};
}

void ExfatVolume::read_system_files(const std::vector<uint8_t>& system_entries) {
    const uint8_t active = (geometry_.flags & 1) != 0 && geometry_.fat_count == 2 ? 1 : 0;
    const uint8_t* bitmap = nullptr;
    const uint8_t* up_case = nullptr;
    for (size_t at = 0; at + kExfatEntrySize <= system_entries.size(); at += kExfatEntrySize) {
        const uint8_t* entry = system_entries.data() + at;
        if (entry[0] == exfat_entry::kBitmap) {
            if (bitmap == nullptr || (entry[kBitmapFlags] & 1) == active) bitmap = entry;
        } else if (entry[0] == exfat_entry::kUpCase && up_case == nullptr) {
            up_case = entry;
        } else if (entry[0] == exfat_entry::kVolumeLabel && label_.empty()) {
            const size_t length = std::min<size_t>(entry[kLabelLength], kMaxLabelUnits);
            std::vector<uint16_t> units;
            for (size_t i = 0; i < length; ++i)
                units.push_back(read_le16(std::span(entry, kExfatEntrySize), kLabelUnits + 2 * i));
            label_ = utf16_to_utf8(units);
        }
    }

    if (up_case == nullptr) {
        faults_.push_back(fault(ExfatFaultKind::UpCase, 0, "the root has no up-case table"));
    } else {
        const std::span<const uint8_t> entry(up_case, kExfatEntrySize);
        const uint32_t first = read_le32(entry, kSystemFirstCluster);
        const uint64_t length = read_le64(entry, kSystemDataLength);
        up_case_walk_ = clusters_of(first, length, false);
        const auto bytes = read_walk(up_case_walk_, length);
        if (!up_case_walk_.faults.empty() || !bytes) {
            faults_.push_back(fault(
                ExfatFaultKind::UpCase, first,
                "the up-case table at cluster " + std::to_string(first) + " cannot be read whole"));
        } else {
            const uint32_t recorded = read_le32(entry, kUpCaseChecksum);
            const uint32_t sum = up_case_checksum(*bytes);
            if (sum != recorded) {
                faults_.push_back(fault(ExfatFaultKind::UpCaseChecksum, first,
                                        "the up-case table's TableChecksum is " + hex(recorded) +
                                            ", its bytes sum to " + hex(sum)));
            }
            up_case_ = UpCaseTable(*bytes);
        }
    }

    if (bitmap == nullptr) {
        faults_.push_back(fault(ExfatFaultKind::Bitmap, 0, "the root has no allocation bitmap"));
        return;
    }
    const std::span<const uint8_t> entry(bitmap, kExfatEntrySize);
    const uint32_t first = read_le32(entry, kSystemFirstCluster);
    const uint64_t length = read_le64(entry, kSystemDataLength);
    const uint64_t needed = (uint64_t{geometry_.cluster_count} + 7) / 8;
    if (length < needed) {
        faults_.push_back(fault(ExfatFaultKind::Bitmap, first,
                                "the allocation bitmap's DataLength is " + std::to_string(length) +
                                    ", short of " + std::to_string(needed)));
        return;
    }
    bitmap_walk_ = clusters_of(first, needed, false);
    auto bytes = read_walk(bitmap_walk_, needed);
    if (!bitmap_walk_.faults.empty() || !bytes) {
        faults_.push_back(fault(
            ExfatFaultKind::Bitmap, first,
            "the allocation bitmap at cluster " + std::to_string(first) + " cannot be read whole"));
        return;
    }
    bitmap_ = std::move(*bytes);
}

std::optional<uint32_t> ExfatVolume::fat_entry(uint32_t cluster) const {
    const uint64_t at = geometry_.active_fat_offset() + uint64_t{cluster} * 4;
    const uint64_t block = at / kFatBlockBytes;
    if (block != fat_block_index_) {
        fat_block_.assign(kFatBlockBytes, 0);
        const ReadOutcome outcome = source_->read_at(block * kFatBlockBytes, fat_block_);
        if (outcome.status == ReadStatus::IoError) {
            fat_block_index_ = UINT64_MAX;
            return std::nullopt;
        }
        fat_block_.resize(outcome.bytes);
        fat_block_index_ = block;
    }
    const uint64_t within = at % kFatBlockBytes;
    if (within + 4 > fat_block_.size()) return std::nullopt;
    return read_le32(fat_block_, static_cast<size_t>(within));
}

bool ExfatVolume::is_allocated(uint32_t cluster) const {
    if (!geometry_.is_heap_cluster(cluster)) return false;
    const uint32_t bit = cluster - kExfatFirstCluster;
    if (bit / 8 >= bitmap_.size()) return false;
    return (bitmap_[bit / 8] >> (bit % 8) & 1) != 0;
}

uint32_t ExfatVolume::free_count() const {
    // The bitmap holds at least a bit for each cluster; bits past the last one are not
    // clusters.
    const uint32_t count = geometry_.cluster_count;
    uint64_t used = 0;
    const size_t whole_bytes = std::min<size_t>(bitmap_.size(), count / 8);
    for (size_t i = 0; i < whole_bytes; ++i) used += std::popcount(bitmap_[i]);
    if (count % 8 != 0 && whole_bytes < bitmap_.size())
        used +=
            std::popcount(static_cast<uint8_t>(bitmap_[whole_bytes] & ((1u << (count % 8)) - 1)));
    return count - static_cast<uint32_t>(used);
}

ClusterWalk ExfatVolume::clusters_of(uint32_t first_cluster, std::optional<uint64_t> data_length,
                                     bool no_fat_chain) const {
    ClusterWalk walk;
    const uint64_t cluster_bytes = geometry_.cluster_bytes();
    const std::optional<uint64_t> needed =
        data_length ? std::optional((*data_length + cluster_bytes - 1) / cluster_bytes)
                    : std::nullopt;
    if (first_cluster == 0) {
        if (needed.value_or(1) != 0)
            walk.faults.push_back(fault(ExfatFaultKind::PastHeap, 0,
                                        "DataLength " + std::to_string(data_length.value_or(0)) +
                                            " with no first cluster"));
        return walk;
    }
    if (needed && *needed == 0) return walk;
    if (!geometry_.is_heap_cluster(first_cluster)) {
        walk.faults.push_back(fault(ExfatFaultKind::PastHeap, first_cluster,
                                    "first cluster " + std::to_string(first_cluster) +
                                        " is outside the heap (2 to " +
                                        std::to_string(geometry_.last_cluster()) + ")"));
        return walk;
    }
    if (no_fat_chain) {
        const uint64_t room = uint64_t{geometry_.last_cluster()} - first_cluster + 1;
        const uint64_t wanted = needed.value_or(1);
        walk.runs.push_back({first_cluster, static_cast<uint32_t>(std::min(wanted, room))});
        if (wanted > room) {
            walk.faults.push_back(fault(ExfatFaultKind::PastHeap, geometry_.last_cluster(),
                                        "the run of " + std::to_string(wanted) + " clusters from " +
                                            std::to_string(first_cluster) +
                                            " passes the heap's last cluster " +
                                            std::to_string(geometry_.last_cluster())));
        }
        return walk;
    }
    // Brent's cycle finding: a loop is caught within twice its length past where it
    // begins, with no memory for the clusters seen.
    uint32_t saved = first_cluster;
    uint64_t power = 1;
    uint64_t since_saved = 0;
    uint32_t cluster = first_cluster;
    const uint64_t limit = needed.value_or(UINT64_MAX);
    for (uint64_t taken = 1;; ++taken) {
        add_cluster(walk.runs, cluster);
        const std::optional<uint32_t> next = fat_entry(cluster);
        if (!next) {
            walk.faults.push_back(
                fault(ExfatFaultKind::Unreadable, cluster,
                      "the FAT entry of cluster " + std::to_string(cluster) + " cannot be read"));
            return walk;
        }
        const std::string at = "cluster " + std::to_string(cluster);
        if (taken == limit) {
            if (*next != kExfatEndOfChain)
                walk.faults.push_back(fault(ExfatFaultKind::ChainLong, cluster,
                                            at + " links on to " + hex(*next) + " past the " +
                                                std::to_string(limit) + " clusters of its file"));
            return walk;
        }
        if (*next == kExfatEndOfChain) {
            if (needed)
                walk.faults.push_back(fault(ExfatFaultKind::ChainShort, cluster,
                                            "the chain ends at " + at + " after " +
                                                std::to_string(taken) + " of " +
                                                std::to_string(limit) + " clusters"));
            return walk;
        }
        if (*next == 0) {
            walk.faults.push_back(
                fault(ExfatFaultKind::ChainToFree, cluster, at + " links to a free entry"));
            return walk;
        }
        if (*next == kExfatBadCluster) {
            walk.faults.push_back(
                fault(ExfatFaultKind::ChainToBad, cluster, at + " links to a bad cluster"));
            return walk;
        }
        if (!geometry_.is_heap_cluster(*next)) {
            walk.faults.push_back(fault(ExfatFaultKind::PastHeap, cluster,
                                        at + " links to " + hex(*next) + ", past the heap"));
            return walk;
        }
        if (*next == saved || taken >= geometry_.cluster_count) {
            walk.faults.push_back(fault(ExfatFaultKind::ChainLoop, *next,
                                        "the chain from " + std::to_string(first_cluster) +
                                            " comes back to cluster " + std::to_string(*next)));
            return walk;
        }
        if (++since_saved == power) {
            saved = *next;
            power *= 2;
            since_saved = 0;
        }
        cluster = *next;
    }
}

ClusterWalk ExfatVolume::clusters_of(const ExfatEntry& entry) const {
    ClusterWalk walk = clusters_of(entry.first_cluster, entry.data_length, entry.no_fat_chain);
    for (auto& f : walk.faults) f.entry_offset = entry.offset;
    if (!entry.in_use || bitmap_.empty()) return walk;
    for (const ClusterRun& run : walk.runs) {
        for (uint32_t i = 0; i < run.count; ++i) {
            const uint32_t cluster = run.first + i;
            if (is_allocated(cluster)) continue;
            uint32_t free_run = 1;
            while (i + free_run < run.count && !is_allocated(cluster + free_run)) ++free_run;
            walk.faults.push_back(
                {ExfatFaultKind::FreeInBitmap, cluster, entry.offset,
                 entry.name + ": cluster " + std::to_string(cluster) +
                     (free_run > 1 ? " and the " + std::to_string(free_run - 1) + " after it are"
                                   : " is") +
                     " free in the bitmap"});
            i += free_run - 1;
        }
    }
    return walk;
}

std::optional<std::vector<uint8_t>> ExfatVolume::read_walk(const ClusterWalk& walk,
                                                           std::optional<uint64_t> length) const {
    const uint64_t cluster_bytes = geometry_.cluster_bytes();
    const uint64_t whole = walk.cluster_total() * cluster_bytes;
    const uint64_t wanted = std::min(length.value_or(whole), whole);
    if (wanted > kMaxDirectoryBytes && !length) return std::nullopt;
    // A run past the image's end fails before its bytes are held: a cluster may be 32 MiB.
    uint64_t checked = 0;
    for (const ClusterRun& run : walk.runs) {
        if (checked >= wanted) break;
        const uint64_t piece =
            std::min<uint64_t>(uint64_t{run.count} * cluster_bytes, wanted - checked);
        if (geometry_.cluster_offset(run.first) + piece > source_->size()) return std::nullopt;
        checked += piece;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(wanted));
    uint64_t at = 0;
    for (const ClusterRun& run : walk.runs) {
        if (at >= wanted) break;
        const uint64_t piece = std::min<uint64_t>(uint64_t{run.count} * cluster_bytes, wanted - at);
        if (!source_
                 ->read_at(geometry_.cluster_offset(run.first),
                           std::span(bytes.data() + at, static_cast<size_t>(piece)))
                 .complete()) {
            return std::nullopt;
        }
        at += piece;
    }
    return bytes;
}

ExfatListing ExfatVolume::list(const ExfatDirectory& directory) const {
    return list_with(directory, up_case_, nullptr);
}

ExfatListing ExfatVolume::list_with(const ExfatDirectory& directory, const UpCaseTable& table,
                                    std::vector<uint8_t>* system_entries) const {
    ExfatListing listing;
    std::optional<uint64_t> length = directory.data_length;
    if (length && *length > kMaxDirectoryBytes) {
        listing.faults.push_back(fault(ExfatFaultKind::EntrySet, directory.first_cluster,
                                       "a directory's DataLength is " + std::to_string(*length)));
        return listing;
    }
    ClusterWalk walk = clusters_of(directory.first_cluster, length, directory.no_fat_chain);
    listing.faults = walk.faults;
    if (walk.cluster_total() * geometry_.cluster_bytes() > kMaxDirectoryBytes) {
        listing.faults.push_back(fault(ExfatFaultKind::EntrySet, directory.first_cluster,
                                       "the directory at cluster " +
                                           std::to_string(directory.first_cluster) +
                                           " is longer than 256 MiB"));
        return listing;
    }
    const auto bytes = read_walk(walk, length);
    if (!bytes) {
        listing.faults.push_back(fault(ExfatFaultKind::Unreadable, directory.first_cluster,
                                       "the directory at cluster " +
                                           std::to_string(directory.first_cluster) +
                                           " cannot be read"));
        return listing;
    }
    // Where byte `at` of the directory lies in the volume.
    const auto volume_offset = [&](size_t at) {
        uint64_t left = at;
        for (const ClusterRun& run : walk.runs) {
            const uint64_t run_bytes = uint64_t{run.count} * geometry_.cluster_bytes();
            if (left < run_bytes) return geometry_.cluster_offset(run.first) + left;
            left -= run_bytes;
        }
        return uint64_t{0};
    };
    const std::span<const uint8_t> all(*bytes);
    for (size_t at = 0; at + kExfatEntrySize <= all.size();) {
        const uint8_t type = all[at];
        if (type == exfat_entry::kEndOfDirectory) break;
        if ((type & 0x7F) == (exfat_entry::kFile & 0x7F)) {
            const uint64_t offset = volume_offset(at);
            ParsedEntrySet parsed = parse_entry_set(all.subspan(at), offset, table);
            if (!parsed.entry) {
                if ((type & exfat_entry::kInUse) != 0)
                    listing.faults.push_back(
                        {ExfatFaultKind::EntrySet, 0, offset,
                         "the entry set at byte " + std::to_string(offset) + ": " + parsed.error});
                at += kExfatEntrySize;
                continue;
            }
            ExfatEntry& entry = *parsed.entry;
            if (entry.in_use) {
                if (!entry.set_checksum_ok)
                    listing.faults.push_back({ExfatFaultKind::SetChecksum, 0, offset,
                                              entry.name + ": the SetChecksum does not match"});
                if (!entry.name_hash_ok)
                    listing.faults.push_back({ExfatFaultKind::NameHash, 0, offset,
                                              entry.name + ": the NameHash does not match"});
                if (entry.valid_data_length > entry.data_length)
                    listing.faults.push_back(
                        {ExfatFaultKind::ValidDataLength, entry.first_cluster, offset,
                         entry.name + ": ValidDataLength " +
                             std::to_string(entry.valid_data_length) + " is above DataLength " +
                             std::to_string(entry.data_length)});
            }
            at += size_t{parsed.entries} * kExfatEntrySize;
            listing.entries.push_back(std::move(entry));
            continue;
        }
        if (system_entries != nullptr &&
            (type == exfat_entry::kBitmap || type == exfat_entry::kUpCase ||
             type == exfat_entry::kVolumeLabel)) {
            system_entries->insert(system_entries->end(), all.begin() + at,
                                   all.begin() + at + kExfatEntrySize);
        }
        if (type >= kFirstBenignPrimary && type <= kLastBenignPrimary) {
            at += (size_t{all[at + 1]} + 1) * kExfatEntrySize;
            continue;
        }
        at += kExfatEntrySize;
    }
    return listing;
}

ExfatFound ExfatVolume::find(const std::string& path) const {
    ExfatFound found;
    const std::vector<std::string> parts = split_path(path);
    if (parts.empty()) {
        found.is_root = true;
        return found;
    }
    ExfatDirectory directory = root();
    std::string walked;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool valid = false;
        const std::vector<uint16_t> wanted = up_case_.upper(utf16_units(parts[i], valid));
        if (!valid) {
            found.error = "\"" + parts[i] + "\" is not valid UTF-8";
            return found;
        }
        const ExfatListing listing = list(directory);
        const auto match = std::find_if(
            listing.entries.begin(), listing.entries.end(), [&](const ExfatEntry& entry) {
                return entry.in_use && up_case_.upper(entry.units) == wanted;
            });
        walked += "/" + parts[i];
        if (match == listing.entries.end()) {
            found.error = walked + " not found";
            return found;
        }
        if (i + 1 == parts.size()) {
            found.entry = *match;
            return found;
        }
        if (!match->is_directory()) {
            found.error = walked + " is not a directory";
            return found;
        }
        directory = directory_of(*match);
    }
    return found;
}

}  // namespace zv::host

#include "explore/exfat_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "check/exfat_deleted_scan.h"
#include "explore/cell_map.h"
#include "explore/exfat_block_chars.h"
#include "host/cp437/printable.h"
#include "map_form/map_form.h"
#include "map_text/exfat_map.h"

namespace zv::explore {
namespace {

// Keeps what the walk tells of each file and directory, and folds the map's blocks from
// the count's pieces of the FAT and the bitmap. exFAT names are long names only: the
// index keeps no 8.3 names for it.
class FileCollector : public batch::CheckListener {
  public:
    FileCollector(FileIndex& files, ExfatBlockChars& blocks) : files_(files), blocks_(blocks) {}
    void on_volume(const batch::VolumeFacts&) override {}
    void on_exfat_piece(uint32_t first, std::span<const uint32_t> values,
                        std::span<const uint8_t> bitmap, bool any_bad) override {
        blocks_.add(first, values, bitmap, any_bad);
    }
    void on_entry(const batch::CheckedEntry& entry) override {
        const std::string_view name =
            entry.path == "/" ? std::string_view("/") : std::string_view(entry.long_name);
        fragments_.clear();
        for (const batch::ClusterRun& run : entry.fragments) {
            fragments_.push_back({run.first, run.last});
        }
        files_.add(entry.path, name, name, entry.directory, entry.size, fragments_);
    }

  private:
    FileIndex& files_;
    ExfatBlockChars& blocks_;
    std::vector<EntryRun> fragments_;
};

std::string hex_value(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08" PRIX32 "h", value);
    return text;
}

}  // namespace

std::unique_ptr<ExfatView> ExfatView::build(const host::ExfatVolume& volume,
                                            uint64_t volume_first_byte, std::string& error,
                                            const batch::CheckProgress& progress) {
    std::unique_ptr<ExfatView> view(new ExfatView(volume, volume_first_byte));
    ExfatBlockChars blocks(volume.geometry().cluster_count);
    FileCollector collector(view->files_, blocks);
    view->owners_.keep_listed = true;  // for the deleted entries' scan below
    const batch::CheckResult checked =
        batch::check_exfat(volume, &collector, &view->owners_, progress);
    if (!checked.error.empty()) {
        error = checked.error;
        return nullptr;
    }
    const host::ExfatGeometry& g = volume.geometry();
    view->summary_ = {host::printable(volume.label()), "exFAT", g.cluster_count, g.cluster_bytes(),
                      g.last_cluster() + 1};
    for (const batch::Fault& fault : checked.faults) {
        FaultSpot spot;
        spot.name = batch::fault_name(fault.kind);
        for (const batch::ClusterRun& run : fault.clusters)
            spot.clusters.push_back({run.first, run.last});
        spot.clusters = merged_runs(std::move(spot.clusters));
        view->faults_.push_back(std::move(spot));
    }
    view->take_map_holders(checked.faults);
    view->map_reader_ = std::make_unique<batch::ExfatMapReader>(volume, view->map_holders_);
    // An image cut short is found now, before anything is drawn: its last cluster's FAT
    // entry or bit of the bitmap is the first to go.
    std::vector<uint8_t> last(1);
    error = view->map_reader_->read(g.last_cluster(), last);
    if (!error.empty()) return nullptr;
    view->block_chars_ = blocks.take(view->map_holders_, *view->map_reader_);
    // Where a deleted entry would come back, as --mark-deleted marks it: the free clusters
    // that a recoverable or partly overwritten one would take. The scan runs on the check's
    // owners and on what its walk kept of each listing, so nothing is claimed twice and the
    // live tree is listed once.
    std::vector<EntryRun> deleted;
    batch::scan_exfat_deleted_entries(volume, view->owners_, [&](const batch::DeletedEntry& e) {
        if (e.verdict != batch::DeletedVerdict::Recoverable &&
            e.verdict != batch::DeletedVerdict::PartlyOverwritten) {
            return true;
        }
        for (const batch::TakenRun& run : e.taken) {
            if (run.state == batch::TakenState::Free)
                deleted.push_back({run.clusters.first, run.clusters.last});
        }
        return true;
    });
    view->deleted_ = merged_runs(std::move(deleted));
    view->files_.finish();
    view->owners_.listed = {};
    return view;
}

void ExfatView::take_map_holders(const std::vector<batch::Fault>& faults) {
    const auto by_first = [](const host::ClusterRun& a, const host::ClusterRun& b) {
        return a.first < b.first;
    };
    // The bitmap, the up-case table and the root go by the FAT, as a chained file does.
    for (const batch::ExfatHolder& holder : owners_.holders) {
        if (!holder.no_fat_chain) continue;
        for (const batch::ClusterRun& run : holder.runs)
            map_holders_.contiguous.push_back({run.first, run.last - run.first + 1});
    }
    std::sort(map_holders_.contiguous.begin(), map_holders_.contiguous.end(), by_first);
    // The check holds every claimed cluster against the bitmap and names those it marks
    // free; a chained holder's one shows by its FAT value, as a cluster in use does.
    for (const batch::Fault& fault : faults) {
        if (fault.kind != batch::FaultKind::FreeInBitmap) continue;
        for (const batch::ClusterRun& run : fault.clusters)
            map_holders_.held_free.push_back({run.first, run.last - run.first + 1});
    }
    std::sort(map_holders_.held_free.begin(), map_holders_.held_free.end(), by_first);
}

namespace {

// Clusters a stretch: as many as the check reads of the FAT at a time.
constexpr uint32_t kStretchClusters = uint32_t{1} << 14;

}  // namespace

const std::vector<uint8_t>& ExfatView::stretch_at(uint64_t first) {
    ++reads_;
    CachedStretch* oldest = &stretches_[0];
    for (CachedStretch& stretch : stretches_) {
        if (stretch.first == first) {
            stretch.last_used = reads_;
            return stretch.chars;
        }
        if (stretch.last_used < oldest->last_used) oldest = &stretch;
    }
    oldest->first = first;
    oldest->last_used = reads_;
    oldest->chars.resize(std::min<uint64_t>(kStretchClusters, summary_.entries - first));
    // The whole map was read once at the start; a stretch that can no longer be read
    // shows as free rather than stopping the explorer.
    if (!map_reader_->read(first, oldest->chars).empty())
        std::fill(oldest->chars.begin(), oldest->chars.end(), map_char::kFree);
    return oldest->chars;
}

void ExfatView::entry_chars(uint32_t first, uint32_t count, uint8_t* out) {
    while (count > 0) {
        const uint32_t start = first / kStretchClusters * kStretchClusters;
        const std::vector<uint8_t>& chars = stretch_at(start);
        const uint32_t at = first - start;
        const auto n = static_cast<uint32_t>(std::min<size_t>(count, chars.size() - at));
        std::copy_n(chars.begin() + at, n, out);
        first += n;
        out += n;
        count -= n;
    }
}

void ExfatView::each_entry_char(const CharSink& take) {
    std::vector<uint8_t> chars(kStretchClusters);
    for (uint64_t first = 0; first < summary_.entries;) {
        const auto count =
            static_cast<size_t>(std::min<uint64_t>(kStretchClusters, summary_.entries - first));
        const std::span<uint8_t> piece(chars.data(), count);
        if (!map_reader_->read(first, piece).empty())
            std::fill(piece.begin(), piece.end(), map_char::kFree);
        take(static_cast<uint32_t>(first), piece);
        first += count;
    }
}

std::string ExfatView::value_text(uint32_t cluster) const {
    const std::optional<uint32_t> value = volume_.fat_entry(cluster);
    return value ? hex_value(*value) : "unreadable";
}

std::string ExfatView::class_text(uint32_t cluster) {
    if (cluster < host::kExfatFirstCluster) return "reserved entry";
    const std::optional<uint32_t> value = volume_.fat_entry(cluster);
    const bool links = value && volume_.geometry().is_heap_cluster(*value);
    uint8_t c = 0;
    entry_chars(cluster, 1, &c);
    switch (c) {
        case map_char::kFree:
            return "free";
        case map_char::kBad:
            return "bad";
        case map_char::kEndOfChain:
            if (value && *value == host::kExfatEndOfChain) return "end of chain";
            // The last of a run without a FAT chain, or a used cluster whose FAT names none.
            return owners_.owner[cluster] != 0 ? "end of its run" : "no link";
        default:
            // A run without a FAT chain goes on by position, whatever its FAT entries hold.
            return links ? "link to " + std::to_string(*value) : "in a run";
    }
}

std::vector<HolderText> ExfatView::holders(uint32_t cluster) {
    std::vector<HolderText> found;
    if (!volume_.geometry().is_heap_cluster(cluster)) return found;
    const uint64_t bytes = volume_.geometry().cluster_bytes();
    const auto text = [&](uint32_t id, uint64_t place) {
        const batch::ExfatHolder& h = owners_.holders[id];
        // The bitmap and the up-case table are read whole, as directories are.
        return HolderText{h.path, place_text(h.directory || h.system, h.size, place, bytes)};
    };
    const uint32_t first = owners_.owner[cluster];
    if (first == 0) return found;
    found.push_back(text(first, places_.place_in(first, cluster)));
    auto it = std::lower_bound(
        owners_.shared.begin(), owners_.shared.end(), cluster,
        [](const batch::ExfatOwners::Shared& s, uint32_t c) { return s.cluster < c; });
    for (; it != owners_.shared.end() && it->cluster == cluster; ++it)
        found.push_back(text(it->holder, it->place));
    return found;
}

std::string ExfatView::state_text(uint32_t cluster) const {
    if (!volume_.geometry().is_heap_cluster(cluster) || owners_.owner[cluster] != 0) return "";
    if (volume_.fat_entry(cluster) == host::kExfatBadCluster || !volume_.is_allocated(cluster))
        return "";
    return "used in the bitmap, held by nothing";
}

std::string ExfatView::describe(uint32_t cluster) {
    const std::vector<HolderText> held = holders(cluster);
    return value_text(cluster) + " " + class_text(cluster) +
           holding_text(held, held.empty() ? state_text(cluster) : "",
                        fault_names_at(faults_, cluster));
}

std::vector<std::string> ExfatView::details(uint32_t cluster) {
    std::vector<std::string> lines;
    lines.push_back("Cluster " + std::to_string(cluster));
    lines.push_back("FAT value: " + value_text(cluster));
    if (volume_.geometry().is_heap_cluster(cluster)) {
        lines.push_back(std::string("Bitmap: ") +
                        (volume_.is_allocated(cluster) ? "used" : "free"));
    }
    lines.push_back("Class: " + class_text(cluster));
    const std::vector<HolderText> held = holders(cluster);
    add_holding_lines(lines, held, held.empty() ? state_text(cluster) : "",
                      fault_names_at(faults_, cluster));
    return lines;
}

SectorPlace ExfatView::place_of_sector(uint64_t sector) const {
    const host::ExfatGeometry& g = volume_.geometry();
    const uint64_t byte = sector * 512;
    if (byte < volume_first_byte_) return {std::nullopt, "before the volume"};
    const uint64_t at = (byte - volume_first_byte_) / g.bytes_per_sector;
    if (at < host::kExfatBootRegionSectors) return {std::nullopt, "boot region"};
    if (at < 2 * host::kExfatBootRegionSectors) return {std::nullopt, "backup boot region"};
    if (at < g.fat_offset) return {std::nullopt, "FAT alignment"};
    const uint64_t fats_end = g.fat_offset + uint64_t{g.fat_count} * g.fat_length;
    if (at < fats_end) {
        return {std::nullopt, "FAT " + std::to_string((at - g.fat_offset) / g.fat_length + 1)};
    }
    if (at < g.heap_offset) return {std::nullopt, "heap alignment"};
    const uint64_t cluster =
        host::kExfatFirstCluster + (at - g.heap_offset) / g.sectors_per_cluster;
    if (cluster > g.last_cluster()) return {std::nullopt, "past the last cluster"};
    return {static_cast<uint32_t>(cluster), ""};
}

}  // namespace zv::explore

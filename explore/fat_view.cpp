/*
 * Builds a cluster-by-cluster picture of a FAT volume and answers questions about single clusters
 * and sectors from it. One run of the volume check feeds a collector, which fills the file list
 * and the map's blocks while the check fills the owner table. The faults and the deleted entries
 * are then turned into runs of clusters, and the file fragments are sorted for searching. The text
 * queries join the FAT value, the file fragments, the owner table and the faults, so they need the
 * finished view that build() returns.
 */
#include "explore/fat_view.h"

#include <algorithm>
#include <string>
#include <utility>

#include "check/deleted_scan.h"
#include "explore/block_chars.h"
#include "explore/cell_map.h"
#include "host/cp437/cp437.h"
#include "host/cp437/printable.h"
#include "map_form/map_form.h"

namespace zv::explore {
namespace {

// Keeps what the walk tells of each file and directory, and folds the FAT's pieces into
// the map's blocks as the check's scan reads them.
class FileCollector : public batch::CheckListener {
  public:
    FileCollector(FileIndex& files, BlockChars& blocks) : files_(files), blocks_(blocks) {}
    void on_fat_piece(uint32_t first, std::span<const uint32_t> values) override {
        blocks_.add(first, values);
    }
    void on_volume(const batch::VolumeFacts&) override {}
    void on_entry(const batch::CheckedEntry& entry) override {
        // The root gets "/" as path, name and short name alike, so the file list stores it without
        // a separate path piece.
        const bool root = entry.path == "/";
        const std::string& name = entry.long_name.empty() ? entry.short_name : entry.long_name;
        // One buffer serves every entry; add() copies the runs out before the next entry clears
        // it.
        fragments_.clear();
        for (const batch::ClusterRun& run : entry.fragments) {
            fragments_.push_back({run.first, run.last});
        }
        files_.add(entry.path, root ? "/" : name, root ? "/" : entry.short_name, entry.directory,
                   entry.size, fragments_);
    }

  private:
    FileIndex& files_;
    BlockChars& blocks_;
    std::vector<EntryRun> fragments_;
};

// Reads the volume label from the boot sector's extended fields, which FAT32's longer parameter
// block places 28 bytes further on: 66 against 38 and 71 against 43. Without the 0x29 signature
// the label bytes mean nothing, so the result is empty, as it is for a label of spaces alone.
std::string boot_label(const host::FatVolume& volume) {
    const auto& boot = volume.boot_sector();
    const bool fat32 = volume.layout().type == host::FatType::Fat32;
    const size_t signature = fat32 ? 66 : 38;
    if (boot[signature] != 0x29) return "";
    const size_t at = fat32 ? 71 : 43;
    std::string label(reinterpret_cast<const char*>(&boot[at]), 11);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    return host::printable(host::cp437_to_utf8(label));
}

// Takes hex digits from the low end and pads to at least `digits`: 5 with three digits gives
// "005h". A longer value is not cut.
std::string hex_value(uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // The body runs once even for zero, which so gets a "0".
    do {
        text.insert(text.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    if (std::cmp_less(text.size(), digits))
        text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
    return text + "h";
}

}  // namespace

std::unique_ptr<FatView> FatView::build(const host::FatVolume& volume, uint64_t volume_first_byte,
                                        std::string& error, const batch::CheckProgress& progress) {
    std::unique_ptr<FatView> view(new FatView(volume, volume_first_byte));
    const host::FatLayout& layout = volume.layout();
    // Cluster numbers count from 0, so the table has one entry more than its last cluster number.
    BlockChars blocks(layout.last_cluster() + 1, layout.traits().bad,
                      layout.traits().first_end_of_chain);
    FileCollector collector(view->files_, blocks);
    batch::CheckResult checked = batch::check_volume(volume, &collector, &view->owners_, progress);
    // A check that ends without an error still gives no view unless the owner table is ready,
    // since later answers read from it.
    if (!checked.error.empty() || !view->owners_.ready()) {
        error = checked.error.empty() ? "the volume could not be read to its end" : checked.error;
        return nullptr;
    }
    view->block_chars_ = blocks.take();
    view->summary_ = {boot_label(volume), layout.traits().name, layout.cluster_count,
                      layout.cluster_bytes(), layout.last_cluster() + 1};
    // These two run side by side: lost_faults[i] is the index of the fault whose first cluster is
    // lost_firsts[i], so that all heads can be asked for in one call and put back by fault.
    std::vector<uint32_t> lost_firsts;
    std::vector<size_t> lost_faults;
    for (size_t i = 0; i < checked.faults.size(); ++i) {
        const batch::Fault& fault = checked.faults[i];
        FaultSpot spot;
        spot.name = batch::fault_name(fault.kind);
        for (const batch::ClusterRun& run : fault.clusters)
            spot.clusters.push_back({run.first, run.last});
        if (fault.kind == batch::FaultKind::CopiesDiffer && fault.from) {
            view->copy_values_[*fault.from] = fault.values;
        }
        if (fault.kind == batch::FaultKind::LostChain && !fault.clusters.empty()) {
            lost_firsts.push_back(fault.clusters.front().first);
            lost_faults.push_back(i);
        }
        // Every fault is pushed, in the check's order, so one index serves faults_, fault_kinds_
        // and lost_heads_. Leaving a fault out here would shift the heads.
        view->faults_.push_back(std::move(spot));
        view->fault_kinds_.push_back(fault.kind);
    }
    if (!lost_firsts.empty()) {
        const std::vector<uint32_t> heads = view->owners_.lost_chain_heads(lost_firsts);
        for (size_t i = 0; i < heads.size(); ++i) view->lost_heads_[lost_faults[i]] = heads[i];
    }
    // The scan reads the directories again but claims nothing: it runs on the walk's owner
    // table, so the volume is still walked once.
    std::vector<EntryRun> deleted;
    error = batch::scan_deleted_entries(volume, view->owners_, [&](const batch::DeletedEntry& e) {
        // Entries with other verdicts add nothing to the deleted runs.
        if (e.verdict != batch::DeletedVerdict::Recoverable &&
            e.verdict != batch::DeletedVerdict::PartlyOverwritten) {
            return true;
        }
        for (const batch::TakenRun& run : e.taken) {
            // Of a partly overwritten entry only the runs still free count; clusters in another
            // state are left out.
            if (run.state == batch::TakenState::Free)
                deleted.push_back({run.clusters.first, run.clusters.last});
        }
        return true;
    });
    if (error.empty()) error = view->owners_.fat_error();
    if (!error.empty()) return nullptr;
    // Two deleted entries can name the same free clusters, so the runs are merged before they are
    // kept.
    view->deleted_ = merged_runs(std::move(deleted));
    view->files_.finish();
    view->index_files();
    return view;
}

// Sorts indexes rather than the fragments, whose order by file file_of_fragment() and holders()
// rely on. Fragments 10-12, 3-4 and 7-7 give owned_ = 1, 2, 0. It must run after the last add(),
// as it covers only the fragments present.
void FatView::index_files() {
    const std::span<const EntryRun> runs = files_.all_fragments();
    owned_.resize(runs.size());
    for (uint32_t i = 0; i < owned_.size(); ++i) owned_[i] = i;
    std::sort(owned_.begin(), owned_.end(),
              [&](uint32_t a, uint32_t b) { return runs[a].first < runs[b].first; });
}

// Writes one map character per entry; `out` must have room for `count`. The entries below
// kReservedEntries describe no cluster, so their values are not looked at.
void FatView::entry_chars(uint32_t first, uint32_t count, uint8_t* out) {
    const host::FatTypeTraits& traits = volume_.layout().traits();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = first + i;
        out[i] = entry < kReservedEntries ? map_char::kReserved
                                          : classify_entry(owners_.fat_value(entry), traits.bad,
                                                           traits.first_end_of_chain);
    }
}

// Each hex digit covers four bits, so FAT12 shows three digits and FAT16 four. Where the copies
// differ, all their values appear, as in "0005h/FFFFh".
std::string FatView::value_text(uint32_t cluster) {
    const int digits = static_cast<int>(volume_.layout().traits().bits_per_entry / 4);
    const auto differing = copy_values_.find(cluster);
    if (differing == copy_values_.end()) return hex_value(owners_.fat_value(cluster), digits);
    std::string text;
    for (size_t i = 0; i < differing->second.size(); ++i) {
        if (i > 0) text += "/";
        text += hex_value(differing->second[i], digits);
    }
    return text;
}

std::string FatView::class_text(uint32_t cluster) {
    if (cluster < kReservedEntries) return "reserved entry";
    const uint32_t value = owners_.fat_value(cluster);
    // Tested before the switch, whose default would word it as a link to cluster 1.
    if (value == 1) return "reserved value";
    uint8_t c = 0;
    // Goes through the map's own classification, so the words and the map's character agree.
    entry_chars(cluster, 1, &c);
    switch (c) {
        case map_char::kFree:
            return "free";
        case map_char::kBad:
            return "bad";
        case map_char::kEndOfChain:
            return "end of chain";
        default:
            return "link to " + std::to_string(value);
    }
}

std::string FatView::where_text(bool directory, uint64_t size, uint64_t place) const {
    return place_text(directory, size, place, volume_.layout().cluster_bytes());
}

// Finds the first holder by binary search in the sorted fragments, and asks the owner table for
// further ones only when a cross-link fault covers the cluster.
std::vector<HolderText> FatView::holders(uint32_t cluster) {
    std::vector<HolderText> found;
    const std::span<const EntryRun> runs = files_.all_fragments();
    // Gives the first fragment that starts after the cluster, so the one before it is the only
    // candidate. With 3-4, 7-7 and 10-12, cluster 11 leads to 10-12 and is held; cluster 5 leads
    // to 3-4, which ends too early.
    const auto after =
        std::upper_bound(owned_.begin(), owned_.end(), cluster,
                         [&](uint32_t c, uint32_t run) { return c < runs[run].first; });
    if (after != owned_.begin() && runs[*std::prev(after)].last >= cluster) {
        const uint32_t run = *std::prev(after);
        const size_t file = files_.file_of_fragment(run);
        // Its place: the clusters of the file's fragments before this one, and on.
        uint64_t place = cluster - runs[run].first;
        // fragments(file) is a piece of the array behind `runs`, so the pointer difference is the
        // index of the file's first fragment. For a file of 10-12 then 3-4, cluster 4 is 1 into
        // its fragment plus 3 before it: place 4, counted from 0.
        for (size_t k = static_cast<size_t>(files_.fragments(file).data() - runs.data()); k < run;
             ++k) {
            place += uint64_t{runs[k].last} - runs[k].first + 1;
        }
        found.push_back(
            {files_.path(file), where_text(files_.directory(file), files_.byte_size(file), place)});
    }
    // Only a cross-link gives a cluster a second holder.
    bool shared = false;
    for (size_t i = 0; i < faults_.size() && !shared; ++i) {
        shared = fault_kinds_[i] == batch::FaultKind::CrossLink &&
                 runs_meet(faults_[i].clusters, cluster, cluster);
    }
    if (!shared || !owners_.ready() || !volume_.layout().is_data_cluster(cluster)) return found;
    const uint32_t asked[] = {cluster};
    const std::vector<batch::Holding> holding = owners_.holders(asked).front();
    std::vector<uint32_t> nodes;
    // The first holding is taken to be the one found above, so both loops start at 1.
    for (size_t i = 1; i < holding.size(); ++i) nodes.push_back(holding[i].node);
    const auto paths = owners_.paths(nodes);
    for (size_t i = 1; i < holding.size(); ++i) {
        const batch::OwnerNode& node = owners_.node(holding[i].node);
        found.push_back(
            {paths.at(holding[i].node), where_text(node.directory, node.size, holding[i].place)});
    }
    return found;
}

// The callers ask for this only when holders() found nobody. Entries that are not data clusters
// get no text.
std::string FatView::state_text(uint32_t cluster) {
    if (!volume_.layout().is_data_cluster(cluster)) return "";
    switch (owners_.state(cluster)) {
        case batch::ClusterState::LostChain:
            // Finds the fault whose runs cover the cluster, because lost_heads_ is keyed by the
            // fault's index.
            for (size_t i = 0; i < faults_.size(); ++i) {
                if (fault_kinds_[i] == batch::FaultKind::LostChain &&
                    runs_meet(faults_[i].clusters, cluster, cluster)) {
                    return "lost chain at " + std::to_string(lost_heads_[i]);
                }
            }
            return "lost chain";
        case batch::ClusterState::Unclaimed:
            return "claimed by nothing";
        default:
            return "";
    }
}

// Puts on one line what details() spreads over several; the state stands in only where there is no
// holder.
std::string FatView::describe(uint32_t cluster) {
    const std::vector<HolderText> held = holders(cluster);
    return value_text(cluster) + " " + class_text(cluster) +
           holding_text(held, held.empty() ? state_text(cluster) : "",
                        fault_names_at(faults_, cluster));
}

std::vector<std::string> FatView::details(uint32_t cluster) {
    std::vector<std::string> lines;
    lines.push_back("Cluster " + std::to_string(cluster));
    const auto differing = copy_values_.find(cluster);
    const int digits = static_cast<int>(volume_.layout().traits().bits_per_entry / 4);
    if (differing != copy_values_.end()) {
        for (size_t i = 0; i < differing->second.size(); ++i) {
            lines.push_back("FAT " + std::to_string(i + 1) + ": " +
                            hex_value(differing->second[i], digits));
        }
    } else {
        // copy_values_ has entries only where the check found the copies to differ, so a cluster
        // absent from it has one value in all of them.
        lines.push_back("FAT value: " + value_text(cluster) + " (every copy)");
    }
    lines.push_back("Class: " + class_text(cluster));
    const std::vector<HolderText> held = holders(cluster);
    add_holding_lines(lines, held, held.empty() ? state_text(cluster) : "",
                      fault_names_at(faults_, cluster));
    return lines;
}

// `sector` counts 512-byte units from the start of the source, not of the volume, and is turned
// into the volume's own sectors first. The regions are then tested in ascending order, so each
// test needs only its upper bound.
SectorPlace FatView::place_of_sector(uint64_t sector) const {
    const host::FatLayout& layout = volume_.layout();
    const uint64_t byte = sector * 512;
    if (byte < volume_first_byte_) return {std::nullopt, "before the volume"};
    const uint64_t at = (byte - volume_first_byte_) / layout.bytes_per_sector;
    if (at == 0) return {std::nullopt, "boot sector"};
    if (at < layout.reserved_sectors) return {std::nullopt, "reserved sectors"};
    const uint64_t fats_end =
        layout.reserved_sectors + uint64_t{layout.fat_count} * layout.sectors_per_fat;
    // With 32 reserved sectors and 1000 sectors per FAT, sector 1500 gives 1468 / 1000 + 1, so FAT
    // 2.
    if (at < fats_end) {
        return {
            std::nullopt,
            "FAT " + std::to_string((at - layout.reserved_sectors) / layout.sectors_per_fat + 1)};
    }
    if (at < layout.first_data_sector) return {std::nullopt, "root directory"};
    // With the data at sector 2032 and 8 sectors per cluster, sector 2049 is 17 / 8 = 2 clusters
    // in, which is cluster 4 as numbering starts at 2.
    const uint64_t cluster =
        host::kFirstDataCluster + (at - layout.first_data_sector) / layout.sectors_per_cluster;
    // Catches sectors left over after the last whole cluster and those beyond the volume, before
    // the number is narrowed to 32 bits.
    if (cluster > layout.last_cluster()) return {std::nullopt, "past the last cluster"};
    return {static_cast<uint32_t>(cluster), ""};
}

}  // namespace zv::explore

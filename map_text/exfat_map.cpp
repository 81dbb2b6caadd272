/*
 * Turns an exFAT volume's FAT and allocation bitmap into map characters, corrected by what the
 * directory tree holds. exfat_holders() has to run first: it walks the tree once and gives two
 * sorted lists of runs. ExfatMapReader::read() classes a stretch from FAT values and bitmap bits,
 * then lays those lists over the result. read_exfat_map() calls it piece by piece in cluster
 * order, and stream_exfat_map_text() marks each piece before a MapTextWriter takes it.
 * exfat_highlight() stands apart and gathers the flags for one path.
 */
#include "map_text/exfat_map.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <set>

#include "map_form/map_form.h"

namespace zv::batch {
namespace {

using host::ClusterRun;
using host::ExfatVolume;

// Clusters a piece: a multiple of 8, so that every piece starts on a byte of the bitmap.
// Its FAT values take 1 MiB.
constexpr uint32_t kPieceClusters = 256 * 1024;

// One past the last cluster, summed in 64 bits because first + count may not fit in 32.
uint64_t end_of(const ClusterRun& run) {
    return uint64_t{run.first} + run.count;
}

class HolderWalk {
  public:
    explicit HolderWalk(const ExfatVolume& volume) : volume_(volume) {}

    // A holder whose clusters follow the FAT: only those that the bitmap marks free are
    // kept.
    void chain_run(const ClusterRun& run) {
        volume_.free_in_bitmap(
            run, [&](const ClusterRun& free_run) { holders_.held_free.push_back(free_run); });
    }

    void hold(const host::ExfatEntry& entry) {
        volume_.walk_runs(entry.first_cluster, entry.data_length, entry.no_fat_chain,
                          [&](const ClusterRun& run) {
                              // A run without a FAT chain is kept whole, whatever the bitmap says,
                              // because its FAT values do not describe it.
                              if (entry.no_fat_chain) {
                                  holders_.contiguous.push_back(run);
                              } else {
                                  chain_run(run);
                              }
                          });
    }

    void walk_tree() {
        const host::ExfatDirectory root = volume_.root();
        // The root has no entry to give a length, so its chain is followed with none.
        volume_.walk_runs(root.first_cluster, std::nullopt, false,
                          [&](const ClusterRun& run) { chain_run(run); });
        std::vector<host::ExfatDirectory> pending{root};
        std::set<uint32_t> entered;
        while (!pending.empty()) {
            const host::ExfatDirectory directory = pending.back();
            pending.pop_back();
            // The first cluster identifies a directory. A second entry that leads to it, or a loop
            // back to an ancestor, is skipped here, which is what ends the walk on a tree with
            // loops.
            if (!entered.insert(directory.first_cluster).second) continue;
            for (const host::ExfatEntry& entry : volume_.list(directory).entries) {
                if (!entry.in_use) continue;
                hold(entry);
                if (entry.is_directory() && entry.first_cluster != 0)
                    pending.push_back(ExfatVolume::directory_of(entry));
            }
        }
    }

    ExfatHolders take() {
        const auto by_first = [](const ClusterRun& a, const ClusterRun& b) {
            return a.first < b.first;
        };
        // RunIndex::meet() stops at the first run that starts past its stretch, which is right
        // only in this order; the tree walk does not give it.
        std::sort(holders_.contiguous.begin(), holders_.contiguous.end(), by_first);
        std::sort(holders_.held_free.begin(), holders_.held_free.end(), by_first);
        // Moves the lists out, so this has to be the last call on the walk.
        return std::move(holders_);
    }

  private:
    const ExfatVolume& volume_;
    ExfatHolders holders_;
};

// The character of a cluster from its FAT value `v` and its bit of the bitmap: selects,
// not branches, so that the compiler can class several clusters at once.
inline uint8_t cluster_char(uint32_t v, bool used, uint32_t cluster_count) {
    // The subtraction is unsigned, so one compare tests both ends: with 100 clusters, values 2 to
    // 101 give 0 to 99 and pass, 102 gives 100 and fails, and 0 and 1 wrap to huge numbers and
    // fail.
    uint8_t c =
        v - host::kExfatFirstCluster < cluster_count ? map_char::kPointing : map_char::kEndOfChain;
    c = used ? c : map_char::kFree;
    // Chosen last, so that a bad cluster shows as bad even when the bitmap marks it free.
    return v == host::kExfatBadCluster ? map_char::kBad : c;
}

// The characters of `count` clusters from their FAT values and their bits of the bitmap
// (`bitmap` byte 0, bit 0 for values[0]), a byte of the bitmap at a time.
void class_clusters(const uint32_t* values, const uint8_t* bitmap, size_t count,
                    uint32_t cluster_count, uint8_t* out) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint32_t bits = bitmap[i / 8];
        // Eight free clusters whose entries are all 0, as most of a volume's are: no bad
        // value among them, so all eight are free.
        if (bits == 0) {
            uint32_t any = 0;
            for (uint32_t k = 0; k < 8; ++k) any |= values[i + k];
            if (any == 0) {
                std::memset(out + i, map_char::kFree, 8);
                continue;
            }
        }
        for (uint32_t k = 0; k < 8; ++k)
            out[i + k] = cluster_char(values[i + k], ((bits >> k) & 1) != 0, cluster_count);
    }
    // The rest when `count` is no multiple of 8: of 13 clusters, the loop above does 0 to 7 and
    // this one 8 to 12, from bits 0 to 4 of byte 1.
    for (; i < count; ++i)
        out[i] = cluster_char(values[i], ((bitmap[i / 8] >> (i % 8)) & 1) != 0, cluster_count);
}

// Shared by the allocation in read() and by PageDelete, since aligned memory must be freed with
// the alignment it was allocated with.
constexpr std::align_val_t kPage{4096};

}  // namespace

ExfatHolders exfat_holders(const ExfatVolume& volume) {
    HolderWalk walk(volume);
    for (const ClusterRun& run : volume.bitmap_clusters().runs) walk.chain_run(run);
    for (const ClusterRun& run : volume.up_case_clusters().runs) walk.chain_run(run);
    walk.walk_tree();
    return walk.take();
}

ExfatMapReader::RunIndex::RunIndex(const std::vector<ClusterRun>& sorted) : runs(sorted) {
    reach.reserve(runs.size());
    uint64_t furthest = 0;
    for (const ClusterRun& run : runs) {
        // The running maximum never falls, so meet() can use a binary search even where one run
        // lies inside another: runs 10 to 29 and 12 to 14 end at 30 and 15, but their reach is 30
        // and 30.
        furthest = std::max(furthest, end_of(run));
        reach.push_back(furthest);
    }
}

// Calls `each(from, to, run)` for every run that meets clusters `first` to end - 1, with
// the part that lies among them.
template <typename Each>
void ExfatMapReader::RunIndex::meet(uint64_t first, uint64_t end, Each&& each) const {
    // Runs before the first that reaches past `first` end before the stretch.
    const auto from_index =
        static_cast<size_t>(std::upper_bound(reach.begin(), reach.end(), first) - reach.begin());
    // A run from here on may still end before the stretch, behind a longer one. For clusters 20 to
    // 39, the run 12 to 14 gives from 20 and to 15, and the test below drops it.
    for (size_t i = from_index; i < runs.size() && runs[i].first < end; ++i) {
        const uint64_t from = std::max<uint64_t>(first, runs[i].first);
        const uint64_t to = std::min(end, end_of(runs[i]));
        if (from < to) each(from, to, runs[i]);
    }
}

void ExfatMapReader::PageDelete::operator()(uint32_t* values) const {
    ::operator delete[](values, kPage);
}

ExfatMapReader::ExfatMapReader(const ExfatVolume& volume, const ExfatHolders& holders)
    : volume_(volume), held_free_(holders.held_free), contiguous_(holders.contiguous) {}

std::string ExfatMapReader::read(uint64_t first, std::span<uint8_t> out) {
    const host::ExfatGeometry& g = volume_.geometry();
    size_t done = 0;
    for (; done < out.size() && first + done < host::kExfatFirstCluster; ++done)
        out[done] = map_char::kReserved;
    if (done == out.size()) return "";
    // From the cluster that starts its byte of the bitmap, so that its bits line up.
    const uint64_t want = first + done;
    // Cluster 13 is bit 11 of the bitmap, in byte 1, whose bit 0 is cluster 10; so a stretch
    // wanted from 13 is read from 10.
    const uint64_t from = host::kExfatFirstCluster + (want - host::kExfatFirstCluster) / 8 * 8;
    const uint64_t end = first + out.size();
    const auto count = static_cast<size_t>(end - from);
    // Room only grows, and old contents do not matter because each read fills the buffers anew.
    // room_ is set last, so that an allocation that throws leaves it no larger than what the
    // buffers hold.
    if (room_ < count) {
        values_.reset(static_cast<uint32_t*>(::operator new[](count * 4, kPage)));
        bitmap_.resize((count + 7) / 8);
        chars_.resize(count);
        room_ = count;
    }
    if (!volume_.read_fat(static_cast<uint32_t>(from), std::span(values_.get(), count)))
        return "cannot read the FAT at byte " + std::to_string(g.active_fat_offset() + from * 4);
    const uint64_t bitmap_byte = (from - host::kExfatFirstCluster) / 8;
    if (!volume_.read_bitmap(bitmap_byte, std::span(bitmap_.data(), (count + 7) / 8)))
        return "cannot read the allocation bitmap at its byte " + std::to_string(bitmap_byte);
    class_clusters(values_.get(), bitmap_.data(), count, g.cluster_count, chars_.data());

    // Replaces the class found from the FAT and the bitmap, except that a bad value stays bad
    // whoever holds the cluster.
    const auto keep_bad = [&](uint64_t cluster, uint8_t c) {
        uint8_t& slot = chars_[cluster - from];
        slot = values_[cluster - from] == host::kExfatBadCluster ? map_char::kBad : c;
    };
    // class_clusters() made these free for their clear bit, unless bad. A chain holds them, so
    // they get the character their FAT value would give a used cluster.
    held_free_.meet(from, end, [&](uint64_t a, uint64_t b, const ClusterRun&) {
        for (uint64_t c = a; c < b; ++c) {
            const uint32_t v = values_[c - from];
            keep_bad(c, v - host::kExfatFirstCluster < g.cluster_count ? map_char::kPointing
                                                                       : map_char::kEndOfChain);
        }
    });
    // Every run's "P" first, then every last cluster's "E", so that where runs meet the
    // end of one is not hidden by the middle of another.
    contiguous_.meet(from, end, [&](uint64_t a, uint64_t b, const ClusterRun&) {
        for (uint64_t c = a; c < b; ++c) keep_bad(c, map_char::kPointing);
    });
    contiguous_.meet(from, end, [&](uint64_t, uint64_t b, const ClusterRun& run) {
        // `b` is the run's end only when its last cluster lies in this stretch. For a run of
        // clusters 10 to 14, a stretch of 10 to 11 gives 12 and no "E"; one of 12 to 19 gives 15,
        // and cluster 14 gets the "E".
        if (b == end_of(run)) keep_bad(b - 1, map_char::kEndOfChain);
    });
    // Leaves out the clusters before `want`, at most seven, that were read only to line up the
    // bits.
    std::copy_n(chars_.begin() + static_cast<ptrdiff_t>(want - from), end - want,
                out.begin() + static_cast<ptrdiff_t>(done));
    return "";
}

std::string read_exfat_map(const ExfatVolume& volume, const ExfatHolders& holders,
                           const ExfatCharsSink& take, const ShareDone& share_done) {
    const host::ExfatGeometry& g = volume.geometry();
    const uint64_t positions = uint64_t{g.last_cluster()} + 1;
    if (share_done) share_done(0, positions);
    const uint8_t reserved[host::kExfatFirstCluster] = {map_char::kReserved, map_char::kReserved};
    // A stop gives the same "" as a finished map, so a caller that must tell them apart keeps its
    // own note, as stream_exfat_map_text() does with sink_stopped.
    if (!take(0, reserved)) return "";
    const size_t piece = std::min<size_t>(kPieceClusters, g.cluster_count);
    ExfatMapReader reader(volume, holders);
    std::vector<uint8_t> chars(piece);
    // With 0 and 1 already handed out, every piece starts a multiple of 8 after the first cluster,
    // so read() needs no extra clusters in front.
    for (uint64_t first = host::kExfatFirstCluster; first < positions;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(piece, positions - first));
        const std::span<uint8_t> out(chars.data(), count);
        if (std::string error = reader.read(first, out); !error.empty()) return error;
        if (!take(first, out)) return "";
        first += count;
        if (share_done) share_done(first, positions);
    }
    return "";
}

StreamedMap stream_exfat_map_text(const ExfatVolume& volume, const ExfatHolders& holders,
                                  const ClusterSet* highlighted, const ClusterSet* faults,
                                  uint32_t first_reference, LineEnd end, const TextSink& sink,
                                  const ShareDone& share_done, const ClusterSet* deleted) {
    StreamedMap streamed;
    MapTextWriter writer(uint64_t{volume.geometry().last_cluster()} + 1, first_reference, end,
                         sink);
    std::vector<uint8_t> marked;
    streamed.read_error = read_exfat_map(
        volume, holders,
        [&](uint64_t first, std::span<const uint8_t> chars) {
            const uint8_t* put = chars.data();
            if (highlighted != nullptr || faults != nullptr || deleted != nullptr) {
                // The characters come read-only and mark_positions() writes in place, so they are
                // copied, but only when there is something to mark.
                marked.assign(chars.begin(), chars.end());
                mark_positions(highlighted, faults, first, chars.size(), marked.data(), deleted);
                put = marked.data();
            }
            streamed.sink_stopped = !writer.put(put, chars.size());
            return !streamed.sink_stopped;
        },
        share_done);
    // After a read error or a stop the text is incomplete, so the writer is not finished.
    if (!streamed.read_error.empty() || streamed.sink_stopped) return streamed;
    streamed.sink_stopped = !writer.finish();
    return streamed;
}

ExfatHighlight exfat_highlight(const ExfatVolume& volume, const std::string& path) {
    ExfatHighlight result;
    const host::ExfatFound found = volume.find(path);
    // The root is found without an entry, so a missing entry alone is no failure. On failure
    // `marked` stays empty, which marks nothing.
    if (!found.is_root && !found.entry) {
        result.error = found.error;
        return result;
    }
    // Positions 0 and 1 are included, so that a cluster number is its own index.
    result.marked.assign(size_t{volume.geometry().last_cluster()} + 1, false);
    const auto mark = [&](const ClusterRun& run) {
        for (uint32_t i = 0; i < run.count; ++i) result.marked[run.first + i] = true;
    };
    if (found.is_root) {
        volume.walk_runs(volume.root().first_cluster, std::nullopt, false, mark);
    } else {
        volume.walk_runs(found.entry->first_cluster, found.entry->data_length,
                         found.entry->no_fat_chain, mark);
    }
    return result;
}

}  // namespace zv::batch

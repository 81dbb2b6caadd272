#include "map_text/exfat_map.h"

#include <algorithm>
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
                              if (entry.no_fat_chain) {
                                  holders_.contiguous.push_back(run);
                              } else {
                                  chain_run(run);
                              }
                          });
    }

    void walk_tree() {
        const host::ExfatDirectory root = volume_.root();
        volume_.walk_runs(root.first_cluster, std::nullopt, false,
                          [&](const ClusterRun& run) { chain_run(run); });
        std::vector<host::ExfatDirectory> pending{root};
        std::set<uint32_t> entered;
        while (!pending.empty()) {
            const host::ExfatDirectory directory = pending.back();
            pending.pop_back();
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
        std::sort(holders_.contiguous.begin(), holders_.contiguous.end(), by_first);
        std::sort(holders_.held_free.begin(), holders_.held_free.end(), by_first);
        return std::move(holders_);
    }

  private:
    const ExfatVolume& volume_;
    ExfatHolders holders_;
};

// Goes through runs sorted by their first cluster, piece by piece in cluster order.
class RunCursor {
  public:
    explicit RunCursor(const std::vector<ClusterRun>& runs) : runs_(runs) {}

    // Calls `each(from, to, run)` for every run that meets clusters `first` to end - 1,
    // with the part that lies among them.
    template <typename Each>
    void meet(uint64_t first, uint64_t end, Each&& each) {
        while (next_ < runs_.size() && end_of(runs_[next_]) <= first) ++next_;
        for (size_t i = next_; i < runs_.size() && runs_[i].first < end; ++i) {
            const uint64_t from = std::max<uint64_t>(first, runs_[i].first);
            const uint64_t to = std::min(end, end_of(runs_[i]));
            if (from < to) each(from, to, runs_[i]);
        }
    }

  private:
    const std::vector<ClusterRun>& runs_;
    size_t next_ = 0;  // runs before it end before the pieces still to come
};

// The character of a cluster from its FAT value `v` and its bit of the bitmap: selects,
// not branches, so that the compiler can class several clusters at once.
inline uint8_t cluster_char(uint32_t v, bool used, uint32_t cluster_count) {
    uint8_t c =
        v - host::kExfatFirstCluster < cluster_count ? map_char::kPointing : map_char::kEndOfChain;
    c = used ? c : map_char::kFree;
    return v == host::kExfatBadCluster ? map_char::kBad : c;
}

// The characters of `count` clusters from their FAT values and their bits of the bitmap
// (`bitmap` byte 0, bit 0 for values[0]), a byte of the bitmap at a time.
void class_clusters(const uint32_t* values, const uint8_t* bitmap, size_t count,
                    uint32_t cluster_count, uint8_t* out) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint32_t bits = bitmap[i / 8];
        for (uint32_t k = 0; k < 8; ++k)
            out[i + k] = cluster_char(values[i + k], ((bits >> k) & 1) != 0, cluster_count);
    }
    for (; i < count; ++i)
        out[i] = cluster_char(values[i], ((bitmap[i / 8] >> (i % 8)) & 1) != 0, cluster_count);
}

// The kernel copies a read several times faster into a buffer that starts on a page than
// into one 16 bytes on, where the large blocks of malloc start.
constexpr std::align_val_t kPage{4096};
struct PageDelete {
    void operator()(uint32_t* values) const { ::operator delete[](values, kPage); }
};
using ValueBuffer = std::unique_ptr<uint32_t[], PageDelete>;
ValueBuffer value_buffer(size_t count) {
    return ValueBuffer(static_cast<uint32_t*>(::operator new[](count * 4, kPage)));
}

}  // namespace

ExfatHolders exfat_holders(const ExfatVolume& volume) {
    HolderWalk walk(volume);
    for (const ClusterRun& run : volume.bitmap_clusters().runs) walk.chain_run(run);
    for (const ClusterRun& run : volume.up_case_clusters().runs) walk.chain_run(run);
    walk.walk_tree();
    return walk.take();
}

std::string read_exfat_map(const ExfatVolume& volume, const ExfatHolders& holders,
                           const ExfatCharsSink& take, const ShareDone& share_done) {
    const host::ExfatGeometry& g = volume.geometry();
    const uint64_t positions = uint64_t{g.last_cluster()} + 1;
    if (share_done) share_done(0, positions);
    const uint8_t reserved[host::kExfatFirstCluster] = {map_char::kReserved, map_char::kReserved};
    if (!take(0, reserved)) return "";
    const size_t piece = std::min<size_t>(kPieceClusters, g.cluster_count);
    const ValueBuffer values = value_buffer(piece);
    std::vector<uint8_t> bitmap((piece + 7) / 8);
    std::vector<uint8_t> chars(piece);
    RunCursor held_free(holders.held_free);
    RunCursor contiguous(holders.contiguous);
    for (uint64_t first = host::kExfatFirstCluster; first < positions;) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(piece, positions - first));
        const uint32_t at = static_cast<uint32_t>(first);
        if (!volume.read_fat(at, std::span(values.get(), count)))
            return "cannot read the FAT at byte " +
                   std::to_string(g.active_fat_offset() + first * 4);
        const uint64_t bitmap_byte = (first - host::kExfatFirstCluster) / 8;
        if (!volume.read_bitmap(bitmap_byte, std::span(bitmap.data(), (count + 7) / 8)))
            return "cannot read the allocation bitmap at its byte " + std::to_string(bitmap_byte);
        class_clusters(values.get(), bitmap.data(), count, g.cluster_count, chars.data());

        const uint64_t end = first + count;
        const auto keep_bad = [&](uint64_t cluster, uint8_t c) {
            uint8_t& out = chars[cluster - first];
            out = values[cluster - first] == host::kExfatBadCluster ? map_char::kBad : c;
        };
        held_free.meet(first, end, [&](uint64_t from, uint64_t to, const ClusterRun&) {
            for (uint64_t c = from; c < to; ++c) {
                const uint32_t v = values[c - first];
                keep_bad(c, v - host::kExfatFirstCluster < g.cluster_count ? map_char::kPointing
                                                                           : map_char::kEndOfChain);
            }
        });
        // Every run's "P" first, then every last cluster's "E", so that where runs meet
        // the end of one is not hidden by the middle of another.
        contiguous.meet(first, end, [&](uint64_t from, uint64_t to, const ClusterRun&) {
            for (uint64_t c = from; c < to; ++c) keep_bad(c, map_char::kPointing);
        });
        contiguous.meet(first, end, [&](uint64_t, uint64_t to, const ClusterRun& run) {
            if (to == end_of(run)) keep_bad(to - 1, map_char::kEndOfChain);
        });

        if (!take(first, std::span<const uint8_t>(chars.data(), count))) return "";
        first = end;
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
                marked.assign(chars.begin(), chars.end());
                mark_positions(highlighted, faults, first, chars.size(), marked.data(), deleted);
                put = marked.data();
            }
            streamed.sink_stopped = !writer.put(put, chars.size());
            return !streamed.sink_stopped;
        },
        share_done);
    if (!streamed.read_error.empty() || streamed.sink_stopped) return streamed;
    streamed.sink_stopped = !writer.finish();
    return streamed;
}

ExfatHighlight exfat_highlight(const ExfatVolume& volume, const std::string& path) {
    ExfatHighlight result;
    const host::ExfatFound found = volume.find(path);
    if (!found.is_root && !found.entry) {
        result.error = found.error;
        return result;
    }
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

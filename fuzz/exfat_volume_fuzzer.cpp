// Arbitrary bytes as a disk image that holds exFAT: the volume choice and the exFAT reader
// must keep to their contracts, never read outside their buffers, and end, whatever the
// boot region, FAT, bitmap, up-case table and entry sets say. Directories found are listed
// and entered, every file's clusters are walked, and every name is looked up by its path.
//
// Input: byte 0 chooses a partition (besides 0, which is always tried); the rest is the
// image.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/partition_input.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/volume_choice.h"

namespace {

using zv::host::ClusterWalk;
using zv::host::ExfatDirectory;
using zv::host::ExfatEntry;
using zv::host::ExfatVolume;

// Bounds on the work done for one input, so that a volume of a million directories costs
// no more than a small one.
constexpr size_t kDirectoryBudget = 64;
constexpr size_t kLookupBudget = 256;
constexpr uint32_t kFatEntriesRead = 4096;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "exfat volume: %s\n", what.c_str());
    std::abort();
}

class VolumeWalk {
  public:
    explicit VolumeWalk(const ExfatVolume& volume) : volume_(volume) {}

    void run() {
        const auto& g = volume_.geometry();
        if (g.bytes_per_sector < 512 || g.bytes_per_sector > 4096) fail("sector size");
        if (g.cluster_bytes() > (uint64_t{32} << 20)) fail("cluster above 32 MiB");
        if (!g.is_heap_cluster(g.root_cluster)) fail("root outside the heap");
        for (const auto& f : volume_.faults())
            if (f.text.empty()) fail("a fault without text");
        for (uint32_t c = 0; c < kFatEntriesRead && c <= g.last_cluster(); ++c) {
            volume_.fat_entry(c);
            volume_.is_allocated(c);
        }
        if (volume_.free_count() > g.cluster_count) fail("more free clusters than clusters");
        check_walk(volume_.bitmap_clusters(), std::nullopt);
        check_walk(volume_.up_case_clusters(), std::nullopt);
        walk_directory(volume_.root(), "");
    }

  private:
    void check_walk(const ClusterWalk& walk, std::optional<uint64_t> data_length) {
        const auto& g = volume_.geometry();
        for (const auto& run : walk.runs) {
            if (run.count == 0) fail("an empty run");
            if (!g.is_heap_cluster(run.first) ||
                uint64_t{run.first} + run.count - 1 > g.last_cluster())
                fail("a run outside the heap");
        }
        if (data_length &&
            walk.cluster_total() > (*data_length + g.cluster_bytes() - 1) / g.cluster_bytes())
            fail("more clusters than the DataLength needs");
        for (const auto& f : walk.faults)
            if (f.text.empty()) fail("a walk's fault without text");
    }

    void walk_directory(const ExfatDirectory& directory, const std::string& path) {
        if (directories_walked_++ >= kDirectoryBudget) return;
        if (!entered_.insert(directory.first_cluster).second) return;
        const auto listing = volume_.list(directory);
        std::set<std::vector<uint16_t>> names_seen;
        for (const ExfatEntry& entry : listing.entries) {
            if (entry.units.empty() || entry.set_size < 3 || entry.set_size > 19)
                fail("an entry set out of shape");
            check_walk(volume_.clusters_of(entry), entry.data_length);
            if (!entry.in_use) continue;
            const std::string child = path + "/" + entry.name;
            const bool first = names_seen.insert(volume_.up_case().upper(entry.units)).second;
            // A name with "/" or "\" or a lone surrogate does not name itself as a path.
            const bool plain = entry.name.find_first_of("/\\") == std::string::npos &&
                               entry.name.find("\xEF\xBF\xBD") == std::string::npos;
            if (first && plain && lookups_++ < kLookupBudget) {
                const auto found = volume_.find(child);
                if (found.entry && found.entry->offset != entry.offset && path.empty())
                    fail("the root's " + child + " found at another offset");
            }
            if (entry.is_directory()) walk_directory(ExfatVolume::directory_of(entry), child);
        }
    }

    const ExfatVolume& volume_;
    size_t directories_walked_ = 0;
    size_t lookups_ = 0;
    std::set<uint32_t> entered_;
};

void choose_and_walk(const std::vector<uint8_t>& image, int partition) {
    const auto chosen = zv::host::choose_volume(zv::host::memory_source(image), partition);
    if (!chosen.exfat) {
        if (!chosen.volume && chosen.error.empty()) fail("a choice failed without saying why");
        return;
    }
    const auto opened = ExfatVolume::open(chosen.exfat);
    if (!opened.volume) {
        if (opened.error.empty()) fail("an open failed without saying why");
        return;
    }
    VolumeWalk(*opened.volume).run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::fuzz::try_partitions(data, size, choose_and_walk);
    return 0;
}

#include "host/imaging/demo_volume.h"

#include <array>
#include <numeric>
#include <string>
#include <utility>

#include "host/imaging/fat_image_builder.h"

namespace zv::host {
namespace {

constexpr const char* kReadmeText =
    "This is the demo volume of zanthorvexillian, drive D:.\r\n"
    "\r\n"
    "Map it with F, option 1, drive D. What you will see:\r\n"
    "  README.TXT    this file, in cluster 2\r\n"
    "  DOCS          a directory, with NOTES.TXT in it\r\n"
    "  BIGFILE.DAT   40 clusters in one run\r\n"
    "  a hole        where OLDLOG.TXT stood before it was deleted\r\n"
    "  FRAGMENT.DAT  four fragments far apart\r\n"
    "  BACKWARD.DAT  a chain that turns back to a lower cluster\r\n"
    "  DEMOFAT.SAV   a copy of this volume's FAT, taken before OLDLOG.TXT\r\n"
    "                was deleted; map it with V and compare\r\n"
    "  three bad clusters, 1000, 1001 and 2500, and long free runs.\r\n"
    "\r\n"
    "Highlight a file with F, option 2, for instance D:\\FRAGMENT.DAT.\r\n";

constexpr const char* kNotesText =
    "Notes in a subdirectory. Highlight D:\\DOCS\\NOTES.TXT to find this file's cluster.\r\n";

// Bytes that differ from cluster to cluster, so that a misread shows: byte i is
// seed + 7 i + i / 2048, modulo 256. As 7 x 256 is a multiple of 256, every run of 256
// bytes from a multiple of 256 is the first run's plus a constant; built so, a run a
// few instructions at a time, the demo's 230 KB of file bytes no longer take half its
// start.
std::vector<uint8_t> patterned(size_t size, uint8_t seed) {
    constexpr size_t kRun = 256;
    std::array<uint8_t, kRun> steps{};
    for (size_t j = 0; j < kRun; ++j) steps[j] = static_cast<uint8_t>(j * 7);
    std::vector<uint8_t> bytes(size);
    for (size_t at = 0; at < size; at += kRun) {
        const auto base = static_cast<uint8_t>(seed + at / 2048);
        uint8_t* run = bytes.data() + at;
        if (size - at >= kRun) {
            for (size_t j = 0; j < kRun; ++j) run[j] = static_cast<uint8_t>(steps[j] + base);
        } else {
            for (size_t j = 0; j < size - at; ++j) run[j] = static_cast<uint8_t>(steps[j] + base);
        }
    }
    return bytes;
}

std::vector<uint32_t> run(uint32_t first, uint32_t count) {
    std::vector<uint32_t> clusters(count);
    std::iota(clusters.begin(), clusters.end(), first);
    return clusters;
}

std::vector<uint32_t> joined(std::initializer_list<std::vector<uint32_t>> runs) {
    std::vector<uint32_t> all;
    for (const auto& r : runs) all.insert(all.end(), r.begin(), r.end());
    return all;
}

}  // namespace

SparseBytes make_sparse_demo_volume() {
    FatImageBuilder builder(Geometry::fat16(demo::kTotalSectors));
    const size_t cluster = static_cast<size_t>(builder.layout().cluster_bytes());

    builder.add_file(demo::kReadme, kReadmeText);                           // cluster 2
    builder.add_directory(demo::kDirectory);                                // 3
    builder.add_file(demo::kNestedFile, kNotesText);                        // 4
    builder.add_file(demo::kContiguous, patterned(40 * cluster, 0x11));     // 5 to 44
    builder.add_file(demo::kDeleted, patterned(20 * cluster - 100, 0x22));  // 45 to 64
    builder.add_file(demo::kFragmented, patterned(40 * cluster, 0x33),
                     joined({run(70, 10), run(150, 10), run(300, 10), run(500, 10)}));
    builder.add_file(demo::kBackward, patterned(12 * cluster - 1, 0x44),
                     joined({run(600, 6), run(580, 6)}));
    for (const uint32_t bad : demo::kBadClusters) builder.mark_bad(bad);

    // The saved copy holds the FAT as it stands now, before the deletion below.
    std::vector<uint8_t> saved;
    for (uint32_t n = 0; n <= builder.layout().last_cluster(); ++n) {
        const uint32_t entry = builder.fat_entry(n);
        saved.push_back(static_cast<uint8_t>(entry));
        saved.push_back(static_cast<uint8_t>(entry >> 8));
    }
    const uint32_t saved_clusters = static_cast<uint32_t>((saved.size() + cluster - 1) / cluster);
    builder.add_file(demo::kSavedFat, saved, run(700, saved_clusters));

    builder.delete_file(demo::kDeleted);
    return std::move(builder).sparse_image();
}

std::vector<uint8_t> make_demo_volume() {
    return make_sparse_demo_volume().to_vector();
}

std::shared_ptr<const ByteSource> demo_volume_source() {
    return sparse_source(make_sparse_demo_volume());
}

}  // namespace zv::host

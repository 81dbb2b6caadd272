// The allocation bitmap read where it lies, a block at a time: on a volume of 2 M clusters
// that mkfs.exfat made, whose bitmap of 256 KiB the test splits into two fragments of its
// FAT chain, every bit is found across the blocks and the fragments, the free count is
// dump.exfat's less the bits set, and a free run is found inside a file's clusters.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::run_ok;

uint64_t dump_field(const std::string& dump, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s+(\S+))"))) << name;
    return std::stoull(m[1], nullptr, 0);
}

TEST(ExfatBitmap, ReadAcrossBlocksAndFragmentsOfItsChain) {
    zv::test::TempTree tree("exfat-bitmap");
    const std::string image = tree.path("bitmap.img").string();
    run_ok("truncate -s 1G '" + image + "' && mkfs.exfat -c 512 '" + image + "' >/dev/null");
    const std::string dump = run_ok("dump.exfat '" + image + "'");
    const uint64_t fat = dump_field(dump, R"(FAT Offset\(sector offset\))") * 512;
    const uint64_t heap = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))") * 512;
    const uint64_t clusters = dump_field(dump, "Cluster Count");
    const uint64_t free_before = dump_field(dump, "Free Clusters");
    ASSERT_EQ(dump_field(dump, "Bitmap start cluster"), 2u);
    const uint64_t bitmap_clusters = ((clusters + 7) / 8 + 511) / 512;
    ASSERT_GT(bitmap_clusters, 400u) << "a bitmap of several blocks";

    // The image is patched where it lies: it is a gigabyte.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    const auto read = [&](uint64_t at, size_t count) {
        std::vector<uint8_t> got(count);
        file.seekg(static_cast<std::streamoff>(at));
        file.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(count));
        return got;
    };
    const auto write = [&](uint64_t at, const std::vector<uint8_t>& put) {
        file.seekp(static_cast<std::streamoff>(at));
        file.write(reinterpret_cast<const char*>(put.data()),
                   static_cast<std::streamsize>(put.size()));
    };
    const auto set_fat = [&](uint64_t cluster, uint32_t value) {
        write(fat + cluster * 4,
              {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)});
    };
    const auto cluster_at = [&](uint64_t cluster) { return heap + (cluster - 2) * 512; };
    // The bitmap's 300th cluster on is moved to cluster 1,500,000 on, the second fragment of
    // its chain; where it was is filled with a pattern that no bitmap holds.
    const uint64_t moved_from = 300;
    const uint64_t moved_to = 1500000;
    for (uint64_t c = 0; c < bitmap_clusters - moved_from; ++c) {
        write(cluster_at(moved_to + c), read(cluster_at(2 + moved_from + c), 512));
        write(cluster_at(2 + moved_from + c), std::vector<uint8_t>(512, 0xAA));
        set_fat(moved_to + c, c + 1 == bitmap_clusters - moved_from
                                  ? kExfatEndOfChain
                                  : static_cast<uint32_t>(moved_to + c + 1));
    }
    set_fat(2 + moved_from - 1, static_cast<uint32_t>(moved_to));
    // Where byte `at` of the bitmap now lies.
    const auto bitmap_byte = [&](uint64_t at) {
        const uint64_t index = at / 512;
        const uint64_t cluster = index < moved_from ? 2 + index : moved_to + index - moved_from;
        return cluster_at(cluster) + at % 512;
    };
    // Bits set in free clusters: in the first block, on both sides of the fragments' seam,
    // in the fourth block of 64 KiB, and the last cluster.
    const std::vector<uint64_t> set = {40000, 2 + moved_from * 512 * 8 - 1,
                                       2 + moved_from * 512 * 8, 2 + 3 * 65536 * 8 + 77,
                                       clusters + 1};
    for (const uint64_t c : set) {
        std::vector<uint8_t> byte = read(bitmap_byte((c - 2) / 8), 1);
        byte[0] |= static_cast<uint8_t>(1u << ((c - 2) % 8));
        write(bitmap_byte((c - 2) / 8), byte);
    }
    file.close();
    ASSERT_TRUE(file) << "cannot patch " << image;

    ExfatVolume::Opened opened = ExfatVolume::open(open_file_source(image).source);
    ASSERT_TRUE(opened.volume) << opened.error;
    const ExfatVolume& volume = *opened.volume;
    ASSERT_EQ(volume.bitmap_clusters().runs.size(), 2u);
    EXPECT_EQ(volume.bitmap_clusters().runs[1].first, moved_to);
    for (const uint64_t c : set) {
        EXPECT_TRUE(volume.is_allocated(static_cast<uint32_t>(c))) << c;
        EXPECT_FALSE(volume.is_allocated(static_cast<uint32_t>(c - 2))) << c - 2;
    }
    EXPECT_FALSE(volume.is_allocated(static_cast<uint32_t>(clusters + 2))) << "past the heap";
    EXPECT_EQ(volume.free_count(), free_before - set.size());

    // Bytes across the seam of the fragments, read in one call, as the map reads them.
    std::vector<uint8_t> seam(1024);
    ASSERT_TRUE(volume.read_bitmap(moved_from * 512 - 512, seam));
    file.open(image, std::ios::in | std::ios::binary);
    for (size_t i = 0; i < seam.size(); ++i)
        ASSERT_EQ(seam[i], read(bitmap_byte(moved_from * 512 - 512 + i), 1)[0]) << i;
    EXPECT_EQ(seam[511], 0x80) << "the bit before the seam";
    EXPECT_EQ(seam[512], 0x01) << "the bit after it";
    std::vector<uint8_t> past((bitmap_clusters - moved_from) * 512 + 1);
    EXPECT_FALSE(volume.read_bitmap(moved_from * 512, past)) << "a byte past the bitmap's chain";

    // The free clusters of a run, in runs: the bits set above break the free stretch.
    std::vector<ClusterRun> free_runs;
    volume.free_in_bitmap({39990, 30}, [&](const ClusterRun& run) { free_runs.push_back(run); });
    EXPECT_EQ(free_runs, (std::vector<ClusterRun>{{39990, 10}, {40001, 19}}));
}

}  // namespace
}  // namespace zv::host

// The demo volume: a real FAT16 volume with every kind of map content.
#include "host/imaging/demo_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "host/dos/image_drive.h"
#include "host/dos/mounts.h"
#include "host/fat/fat_layout.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::name_pattern;

TEST(DemoVolume, PassesFsckAndMtoolsSeesItsChains) {
    zv::test::TempTree tree;
    const std::string image = tree.path("demo.img").string();
    zv::test::write_bytes(image, make_demo_volume());
    zv::test::run_ok("fsck.fat -n '" + image + "'");
    const std::string chains =
        zv::test::run_ok("mshowfat -i '" + image + "' ::/FRAGMENT.DAT ::/BACKWARD.DAT");
    EXPECT_NE(chains.find("<70-79> <150-159> <300-309> <500-509>"), std::string::npos) << chains;
    EXPECT_NE(chains.find("<600-605> <580-585>"), std::string::npos) << chains;
}

TEST(DemoVolume, ItsSourceReadsEveryByteAndHoldsLittleOfTheVolume) {
    const std::vector<uint8_t> bytes = make_demo_volume();
    const auto source = demo_volume_source();
    ASSERT_EQ(source->size(), bytes.size());
    // In pieces that straddle the store's pages, as the drive's sector reads do not.
    std::vector<uint8_t> read(bytes.size());
    const size_t piece = 3000;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        ASSERT_TRUE(source->read_at(at, std::span(read).subspan(at, n)).complete()) << at;
    }
    EXPECT_EQ(read, bytes);
    // What --demo costs in memory: 17 MB of volume in well under 1 MiB.
    EXPECT_LT(make_sparse_demo_volume().pages_held() * SparseBytes::kPageSize, 1024u * 1024u);
}

TEST(DemoVolume, HasTheShapeAndContentItPromises) {
    EXPECT_EQ(make_demo_volume(), make_demo_volume());
    // The drive of --demo reads the sparse store, so that is what is checked here.
    MountResult mounted = mount_source(demo_volume_source());
    ASSERT_TRUE(mounted.drive) << mounted.error;
    const FatVolume& volume = static_cast<ImageDrive&>(*mounted.drive).volume();
    const FatLayout& layout = volume.layout();
    EXPECT_EQ(layout.type, FatType::Fat16);
    EXPECT_EQ(layout.bytes_per_sector, 512u);
    EXPECT_EQ(layout.cluster_bytes(), 2048u);
    EXPECT_GE(layout.cluster_count, 8192u);
    // The map shows whole FAT sectors, four lines each.
    EXPECT_GT(layout.sectors_per_fat * 4, 128u);

    uint32_t bad = 0;
    uint32_t free_after_used = 0;  // free clusters that have used ones on both sides
    bool seen_used = false;
    uint32_t pending_free = 0;
    for (uint32_t c = kFirstDataCluster; c <= layout.last_cluster(); ++c) {
        const uint32_t entry = *volume.fat_entry(c);
        if (volume.is_bad(entry)) ++bad;
        if (volume.is_free(entry)) {
            if (seen_used) ++pending_free;
        } else {
            seen_used = true;
            free_after_used += pending_free;
            pending_free = 0;
        }
    }
    EXPECT_EQ(bad, 3u);
    EXPECT_GT(free_after_used, 0u);
    EXPECT_GT(pending_free, 4000u);  // a long free run at the end
    // The deleted file's clusters are a hole between used ones.
    for (uint32_t c = 45; c <= 64; ++c) EXPECT_TRUE(volume.is_free(*volume.fat_entry(c))) << c;
    EXPECT_FALSE(volume.is_free(*volume.fat_entry(44)));

    // Every file can be named at the file prompt and found by the FCB search.
    std::array<uint8_t, 32> entry{};
    for (const char* name :
         {"README  TXT", "BIGFILE DAT", "FRAGMENTDAT", "BACKWARDDAT", "DEMOFAT SAV"}) {
        EXPECT_EQ(mounted.drive->find_first({}, name_pattern(name), entry), 0) << name;
    }
    ASSERT_EQ(mounted.drive->find_first({"DOCS"}, name_pattern("NOTES   TXT"), entry), 0);
    EXPECT_EQ(DirectoryEntry{entry}.first_cluster(FatType::Fat16), 4u);
    EXPECT_EQ(mounted.drive->find_first({}, name_pattern("OLDLOG  TXT"), entry),
              dos_error::kNoMoreFiles);

    // The saved copy is a FAT16 table that V can map: entry 0 holds the media byte.
    const auto saved = zv::test::read_whole_file(*mounted.drive, {"DEMOFAT.SAV"});
    ASSERT_EQ(saved.error, 0);
    ASSERT_EQ(saved.bytes.size(), (layout.last_cluster() + 1) * 2u);
    EXPECT_EQ(read_le16(saved.bytes, 0), 0xFFF8);
    EXPECT_EQ(read_le16(saved.bytes, 2 * 45), 46);  // OLDLOG.TXT still stood
}

}  // namespace
}  // namespace zv::host

// The image builder checked from outside: fsck.fat accepts its volumes, mshowfat and
// mcopy see the chains and bytes it meant, and our reader reads them back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/mounts.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::patterned_bytes;
using zv::test::read_bytes;
using zv::test::run_ok;

struct Shape {
    const char* name;
    Geometry geometry;
};

Geometry fat16_two_kib_sectors() {
    Geometry g = Geometry::fat16(12000);
    g.bytes_per_sector = 2048;
    g.sectors_per_cluster = 1;
    g.fat_count = 1;
    g.reserved_sectors = 4;
    return g;
}

const Shape kShapes[] = {
    {"fat12", Geometry::fat12(4000)},
    {"fat16", Geometry::fat16(20000)},
    {"fat16_2k_sectors_one_fat", fat16_two_kib_sectors()},
    {"fat32", Geometry::fat32(70000)},
};

class BuilderImage : public ::testing::TestWithParam<Shape> {};

TEST_P(BuilderImage, OutsideToolsSeeTheVolumeTheBuilderMeant) {
    FatImageBuilder builder(GetParam().geometry);
    const uint64_t cluster = builder.layout().cluster_bytes();
    const auto fragmented = patterned_bytes(4 * cluster - 10, 1);
    const auto nested = patterned_bytes(cluster + 1, 2);
    const auto gone = patterned_bytes(3 * cluster, 3);
    builder.add_volume_label("BUILT");
    builder.add_file("FIRST.TXT", "first file");
    builder.add_file("GONE.DAT", gone);
    builder.add_directory("DIR");
    builder.add_directory("DIR/DEEPER");
    builder.add_file("DIR\\DEEPER\\NESTED.BIN", nested);
    builder.add_file("EMPTY.TXT", "");
    builder.add_file("SPLIT.DAT", fragmented, {60, 61, 40, 90});
    builder.delete_file("GONE.DAT");
    builder.mark_bad(100);
    builder.mark_bad(101);
    // A directory that outgrows its first cluster gets a second one.
    const size_t per_cluster = static_cast<size_t>(cluster / 32);
    for (size_t i = 0; i < per_cluster; ++i) builder.add_file("DIR/F" + std::to_string(i), "x");

    zv::test::TempTree tree;
    const std::string image = tree.path("built.img").string();
    builder.write_to(image);

    run_ok("fsck.fat -n '" + image + "'");
    EXPECT_NE(run_ok("mshowfat -i '" + image + "' ::/SPLIT.DAT").find("<60-61> <40> <90>"),
              std::string::npos);
    const std::string listing = run_ok("mdir -i '" + image + "' ::/");
    EXPECT_EQ(listing.find("GONE"), std::string::npos) << listing;
    EXPECT_NE(listing.find("BUILT"), std::string::npos) << listing;
    run_ok("mcopy -i '" + image + "' ::/DIR/DEEPER/NESTED.BIN '" + tree.path("out.bin").string() +
           "'");
    EXPECT_EQ(read_bytes(tree.path("out.bin").string()), nested);

    MountResult mounted = mount_image(image, 0);
    ASSERT_TRUE(mounted.drive) << mounted.error;
    EXPECT_EQ(zv::test::read_whole_file(*mounted.drive, {"SPLIT.DAT"}).bytes, fragmented);
    EXPECT_EQ(zv::test::read_whole_file(*mounted.drive, {"EMPTY.TXT"}).error, 0);
    EXPECT_EQ(
        zv::test::read_whole_file(*mounted.drive, {"DIR", "F" + std::to_string(per_cluster - 1)})
            .bytes,
        std::vector<uint8_t>{'x'});

    // The sparse store holds the same bytes, in no page that is all zeros.
    const SparseBytes sparse = builder.sparse_image();
    const std::vector<uint8_t> written = read_bytes(image);
    EXPECT_EQ(sparse.to_vector(), written);
    size_t pages_not_zero = 0;
    for (size_t at = 0; at < written.size(); at += SparseBytes::kPageSize) {
        const auto end = written.begin() + static_cast<std::ptrdiff_t>(std::min(
                                               at + SparseBytes::kPageSize, written.size()));
        pages_not_zero += std::any_of(written.begin() + static_cast<std::ptrdiff_t>(at), end,
                                      [](uint8_t b) { return b != 0; });
    }
    EXPECT_EQ(sparse.pages_held(), pages_not_zero);

    // Handing its own bytes over lays the label, the FATs and the directories over them
    // exactly as the copy had them; then the builder has nothing left to give.
    EXPECT_EQ(std::move(builder).image(), written);
    EXPECT_THROW((void)builder.image(), std::invalid_argument);
    EXPECT_THROW((void)builder.sparse_image(), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BuilderImage, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FatImageBuilder, RefusesWhatWouldNotBeAVolume) {
    // A FAT16 label on a cluster count that makes FAT12.
    EXPECT_THROW(FatImageBuilder(Geometry::fat16(4000)), std::invalid_argument);
    Geometry bad_sector = Geometry::fat16(20000);
    bad_sector.bytes_per_sector = 500;
    EXPECT_THROW(FatImageBuilder{bad_sector}, std::invalid_argument);

    FatImageBuilder builder(Geometry::fat16(20000));
    builder.add_file("A.TXT", "a");
    EXPECT_THROW(builder.add_file("A.TXT", "again"), std::invalid_argument);
    EXPECT_THROW(builder.add_file("NODIR/B.TXT", "b"), std::invalid_argument);
    EXPECT_THROW(builder.add_file("LONGERNAME.TXT", "c"), std::invalid_argument);
    EXPECT_THROW(builder.add_file("C.TXT", "c", {2}), std::invalid_argument);       // A.TXT has it
    EXPECT_THROW(builder.add_file("D.TXT", "d", {10, 11}), std::invalid_argument);  // one is enough
}

}  // namespace
}  // namespace zv::host

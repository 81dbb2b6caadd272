// The make-image tool, as tests of other areas and users call it.
#include <gtest/gtest.h>

#include <string>

#include "host/dos/image_drive.h"
#include "host/dos/mounts.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::run_command;
using zv::test::run_ok;

TEST(MakeImage, BuildsTheVolumeItsOptionsDescribe) {
    zv::test::TempTree tree;
    tree.write("split.bin", std::string(5000, 's'));
    const std::string image = tree.path("disk.img").string();
    // The clusters after @ are out of order on purpose: a builder that merely took the next free
    // ones would not give the chain 40, 30, 50.
    run_ok(std::string(ZV_MAKE_IMAGE) + " '" + image + "' --fat16 --sectors 20000 --dir DOCS" +
           " --file 'DOCS/SPLIT.BIN=" + tree.path("split.bin").string() + "@40,30,50'" +
           " --text README.TXT=hello --bad 100 --fat-entry 200=0xFFF7 --label MADE --mbr=63");

    // mtools takes a byte offset after @@. The partition starts at sector 63, so that is 63 * 512
    // = 32256.
    const std::string partition = " -i '" + image + "@@" + std::to_string(63 * 512) + "'";
    EXPECT_NE(run_ok("mshowfat" + partition + " ::/DOCS/SPLIT.BIN").find("<40> <30> <50>"),
              std::string::npos);
    // The volume now sits behind a partition table, so partition 1 is asked for; images that are a
    // bare volume are mounted with 0.
    MountResult mounted = mount_image(image, 1);
    ASSERT_TRUE(mounted.drive) << mounted.error;
    EXPECT_EQ(zv::test::read_whole_file(*mounted.drive, {"README.TXT"}).bytes.size(), 5u);
    const FatVolume& volume = static_cast<ImageDrive&>(*mounted.drive).volume();
    EXPECT_TRUE(volume.is_bad(*volume.fat_entry(100)));
    // Cluster 200 was set through its raw entry: FFF7h is the FAT16 mark for a bad cluster, so it
    // reads the same as cluster 100, which --bad marked.
    EXPECT_TRUE(volume.is_bad(*volume.fat_entry(200)));
}

TEST(MakeImage, ExplainsItselfAndRefusesBadRequests) {
    EXPECT_NE(run_ok(std::string(ZV_MAKE_IMAGE) + " --help").find("--file PATH=HOSTFILE"),
              std::string::npos);
    zv::test::TempTree tree;
    const std::string out = " '" + tree.path("x.img").string() + "'";
    // Each command line has one fault of its own: the volume's size, an unreadable host file, a
    // name used twice, and an unknown option.
    for (const std::string& arguments :
         {out + " --sectors 4000",  // a FAT12 count for FAT16
          out + " --sectors 20000 --file NAME.TXT=/nonexistent",
          out + " --sectors 20000 --text A.TXT=a --text A.TXT=b", out + " --bogus"}) {
        const auto result = run_command(std::string(ZV_MAKE_IMAGE) + arguments);
        EXPECT_EQ(result.status, 2) << arguments << "\n" << result.output;
        // rfind with position 0 can match only at the start, so the message has to open with the
        // tool's name.
        EXPECT_EQ(result.output.rfind("make-image: ", 0), 0u) << result.output;
    }
}

}  // namespace
}  // namespace zv::host

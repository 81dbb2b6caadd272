// Where batch use finds exFAT: a whole image, an MBR partition of type 07h whose boot
// sector names exFAT, a GPT partition that does; and the PC program's --mount refuses it.
#include <gtest/gtest.h>

#include "host/dos/mounts.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/partitions.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/disk_builder.h"
#include "tests/support/exfat_fixture.h"

namespace zv::host {
namespace {

using zv::test::ExfatImage;

// A partition of type 07h that holds no exFAT volume, as an NTFS one would.
DiskPartition not_exfat(uint64_t first_sector) {
    std::vector<uint8_t> volume(64 * 1024, 0);
    std::copy_n("\xEB\x52\x90NTFS    ", 11, volume.begin());
    volume[510] = 0x55;
    volume[511] = 0xAA;
    return {volume, first_sector, 0, kExfatPartitionType};
}

TEST(ExfatChoice, FindsTheVolumeWhereverBatchUseLooks) {
    const ExfatImage image("main");
    const auto& volume = image.bytes;
    const uint64_t volume_sectors = volume.size() / 512;
    const struct {
        const char* name;
        std::vector<uint8_t> disk;
        int partition;
        uint64_t first_byte;  // where the exFAT volume begins
    } rows[] = {
        {"whole image", volume, 0, 0},
        {"MBR type 07h", make_mbr_disk({{volume, 2048, 0, 0x07}}), 0, 2048 * 512},
        {"MBR: an NTFS 07h first, then exFAT",
         make_mbr_disk({not_exfat(2048), {volume, 4096, 0, 0x07}}), 0, 4096 * 512},
        {"MBR: partition 2 named", make_mbr_disk({not_exfat(2048), {volume, 4096, 0, 0x07}}), 2,
         4096 * 512},
        {"GPT: the second partition",
         make_gpt_disk({not_exfat(2048), {volume, 2048 + 128 + volume_sectors, 0, 0}}), 0,
         (2048 + 128 + volume_sectors) * 512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ChosenVolume chosen = choose_volume(memory_source(row.disk), row.partition);
        ASSERT_TRUE(chosen.exfat) << chosen.error;
        EXPECT_FALSE(chosen.volume);
        EXPECT_EQ(chosen.error, kExfatChosen);
        // --owner --sectors and a ddrescue map count from the disk's start.
        EXPECT_EQ(chosen.first_byte, row.first_byte);
        std::array<uint8_t, 512> first{};
        ASSERT_TRUE(chosen.exfat->read_at(0, first).complete());
        EXPECT_TRUE(std::equal(first.begin(), first.end(), volume.begin()));
        const ExfatVolume::Opened opened = ExfatVolume::open(chosen.exfat);
        ASSERT_TRUE(opened.volume) << opened.error;
        EXPECT_EQ(opened.volume->geometry().volume_length, volume_sectors);
    }
}

TEST(ExfatChoice, AType07hPartitionWithoutTheNameIsNotTaken) {
    const ChosenVolume chosen = choose_volume(memory_source(make_mbr_disk({not_exfat(2048)})), 0);
    EXPECT_FALSE(chosen.exfat);
    EXPECT_FALSE(chosen.volume);
    EXPECT_EQ(chosen.error, "no FAT volume found (MBR with no FAT partition)");
}

TEST(ExfatChoice, MountOfAnExfatVolumeIsAnOptionError) {
    const ExfatImage image("main");
    const MountResult mounted = mount_image(image.path(), 0);
    EXPECT_FALSE(mounted.drive);
    EXPECT_EQ(mounted.error, "exFAT: use --print, --check or --explore");

    const auto run = zv::test::run_command(std::string(ZV_BINARY) +
                                           " --headless --mount D=" + image.path() + " --keys X");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(
        run.output.find("--mount D=" + image.path() + ": exFAT: use --print, --check or --explore"),
        std::string::npos)
        << run.output;
}

}  // namespace
}  // namespace zv::host

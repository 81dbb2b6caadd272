// Image drives over volumes that mkfs.fat formatted and mtools filled: the outside check
// that the reader sees what other FAT implementations wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "host/dos/image_drive.h"
#include "host/dos/mounts.h"
#include "host/fat/fat_layout.h"
#include "host/imaging/disk_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::name_pattern;
using zv::test::patterned_bytes;
using zv::test::read_bytes;
using zv::test::read_whole_file;
using zv::test::run_ok;

// Compares the image drive's answers with the raw bytes of the image file, the bytes copied in and
// the cluster numbers that mshowfat prints. Each Format value drives the MtoolsImage tests once;
// SetUp() formats and fills a volume, then mounts it and keeps its raw bytes for the test. The
// order matters there: SUBDIR must exist before a file is copied into it, and both the mount and
// the byte copy come after the last tool has written. A separate test puts such a volume behind a
// partition table.
struct Format {
    const char* name;
    const char* mkfs_options;
    unsigned size_kib;
    FatType type;
    uint16_t bytes_per_sector;
};

// The cluster count decides the FAT type. FAT32 gets one 512-byte sector per cluster, so 70000 KiB
// give nearly 140000 clusters, above the 65525 it needs; with 4096-byte sectors, 40960 KiB give
// about 10000, in the FAT16 range.
const Format kFormats[] = {
    {"fat12", "-F 12", 2048, FatType::Fat12, 512},
    {"fat16", "-F 16", 40960, FatType::Fat16, 512},
    {"fat32", "-F 32 -s 1", 70000, FatType::Fat32, 512},
    {"fat16_4k_sectors", "-F 16 -S 4096 -s 1", 40960, FatType::Fat16, 4096},
};

// An image with a label, DATA.BIN (several clusters and a partial one) in the root and
// SUBDIR\INNER.TXT below it.
class MtoolsImage : public ::testing::TestWithParam<Format> {
  protected:
    void SetUp() override {
        image_ = tree_.path("volume.img").string();
        tree_.write("data.bin", std::string(data_.begin(), data_.end()));
        tree_.write("inner.txt", std::string(inner_.begin(), inner_.end()));
        // -C creates the image file, with the size counted in blocks of 1024 bytes. The label
        // becomes an entry in the root directory, which the search for normal files has to pass
        // over.
        run_ok(std::string("mkfs.fat -C -n TESTVOL ") + GetParam().mkfs_options + " '" + image_ +
               "' " + std::to_string(GetParam().size_kib));
        run_ok("mmd -i '" + image_ + "' ::/SUBDIR");
        run_ok("mcopy -i '" + image_ + "' '" + tree_.path("data.bin").string() + "' ::/DATA.BIN");
        run_ok("mcopy -i '" + image_ + "' '" + tree_.path("inner.txt").string() +
               "' ::/SUBDIR/INNER.TXT");
        MountResult mounted = mount_image(image_, 0);
        // A fatal failure in SetUp() keeps the test body from running, so the tests may use drive_
        // without checking it.
        ASSERT_TRUE(mounted.drive) << mounted.error;
        drive_ = std::move(mounted.drive);
        bytes_ = read_bytes(image_);
    }

    // Members are destroyed in reverse order, so drive_ goes first and the directory with the
    // image outlives it.
    zv::test::TempTree tree_;
    std::string image_;
    // 50000 is 16 * 3125, no multiple of 512 or of a larger cluster size, so the last cluster is
    // partly filled in each format.
    std::vector<uint8_t> data_ = patterned_bytes(50'000, 1);
    std::vector<uint8_t> inner_ = patterned_bytes(3'000, 2);
    std::unique_ptr<Drive> drive_;
    std::vector<uint8_t> bytes_;
};

TEST_P(MtoolsImage, DeviceParametersAreTheBootSectorAsMkfsWroteIt) {
    DeviceParameterBlock block{};
    ASSERT_EQ(drive_->device_parameters(block), 0);
    for (size_t i = 0; i < boot_sector::kBpbSize; ++i) {
        ASSERT_EQ(block[device_parameters::kBpb + i], bytes_[boot_sector::kBpb + i])
            << "BPB byte " << i;
    }
    EXPECT_EQ(read_le16(block, device_parameters::kBytesPerSector), GetParam().bytes_per_sector);
    EXPECT_EQ(block[device_parameters::kFatCount], 2);
    EXPECT_NE(read_le16(block, device_parameters::kHeads), 0);
    const auto& layout = static_cast<ImageDrive&>(*drive_).volume().layout();
    EXPECT_EQ(layout.type, GetParam().type);
}

TEST_P(MtoolsImage, AbsoluteReadsGiveTheImageBytes) {
    const auto& layout = static_cast<ImageDrive&>(*drive_).volume().layout();
    const uint32_t sector = layout.bytes_per_sector;
    // Three sectors from last - 2 end exactly at the last one: of 10240 sectors, they are 10237 to
    // 10239.
    const uint32_t last = layout.total_sectors - 1;
    // The boot sector and FATs, the data area, and the very last sector.
    for (const uint32_t first : {0u, static_cast<uint32_t>(layout.first_data_sector), last - 2}) {
        std::vector<uint8_t> buffer(3 * sector);
        ASSERT_EQ(drive_->read_sectors(first, 3, buffer), 0) << "from sector " << first;
        EXPECT_TRUE(
            std::equal(buffer.begin(), buffer.end(), bytes_.begin() + uint64_t{first} * sector))
            << "from sector " << first;
    }
    std::vector<uint8_t> buffer(2 * sector);
    // The first of the two sectors exists and the second does not; the request fails as a whole.
    EXPECT_EQ(drive_->read_sectors(last, 2, buffer), dos_error::kSectorNotFound);
}

TEST_P(MtoolsImage, FilesReadBackAsMcopyPutThemIn) {
    const auto root = read_whole_file(*drive_, {"DATA.BIN"}, 4096);
    EXPECT_EQ(root.error, 0);
    EXPECT_EQ(root.bytes, data_);
    const auto inner = read_whole_file(*drive_, {"SUBDIR", "INNER.TXT"}, 777);
    EXPECT_EQ(inner.error, 0);
    EXPECT_EQ(inner.bytes, inner_);
    EXPECT_EQ(drive_->check_directory({"SUBDIR"}), 0);
}

TEST_P(MtoolsImage, SearchGivesTheFirstClusterThatMshowfatPrints) {
    const FatType type = GetParam().type;
    std::array<uint8_t, 32> entry{};
    ASSERT_EQ(drive_->find_first({}, name_pattern("DATA    BIN"), entry), 0);
    // The type is needed because FAT32 keeps the upper 16 bits of the cluster number in a separate
    // field of the entry.
    EXPECT_EQ(DirectoryEntry{entry}.first_cluster(type),
              zv::test::mshowfat_first_cluster(image_, "::/DATA.BIN"));
    EXPECT_EQ(DirectoryEntry{entry}.size(), data_.size());

    ASSERT_EQ(drive_->find_first({"SUBDIR"}, name_pattern("INNER   TXT"), entry), 0);
    EXPECT_EQ(DirectoryEntry{entry}.first_cluster(type),
              zv::test::mshowfat_first_cluster(image_, "::/SUBDIR/INNER.TXT"));

    // "?" matches any character; the label and SUBDIR are no normal files.
    ASSERT_EQ(drive_->find_first({}, name_pattern("???????????"), entry), 0);
    EXPECT_EQ(std::string(entry.begin(), entry.begin() + 11), "DATA    BIN");
}

// GoogleTest accepts only letters, digits and underscores in these suffixes and wants them unique,
// so a new name in kFormats has to keep to that.
INSTANTIATE_TEST_SUITE_P(Formats, MtoolsImage, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

// A mkfs.fat volume inside an MBR and inside a GPT, found without naming the partition.
TEST(MtoolsPartitionedImage, TheFatPartitionIsFoundInAnMbrAndInAGpt) {
    zv::test::TempTree tree;
    const std::string volume = tree.path("volume.img").string();
    const std::vector<uint8_t> data = patterned_bytes(9'000, 3);
    tree.write("data.bin", std::string(data.begin(), data.end()));
    run_ok("mkfs.fat -C -F 16 '" + volume + "' 20480");
    run_ok("mcopy -i '" + volume + "' '" + tree.path("data.bin").string() + "' ::/DATA.BIN");
    const std::vector<uint8_t> bytes = read_bytes(volume);
    // A non-FAT partition in sectors 64 to 71 takes the first slot, so a mount that simply took
    // partition 1 would fail here.
    const DiskPartition linux_first{std::vector<uint8_t>(4096, 0), 64, 8, 0x83};
    const DiskPartition fat{bytes, 2048, 0, 0x0E};

    for (const bool gpt : {false, true}) {
        SCOPED_TRACE(gpt ? "GPT" : "MBR");
        const std::string disk = tree.path(gpt ? "gpt.img" : "mbr.img").string();
        zv::test::write_bytes(
            disk, gpt ? make_gpt_disk({linux_first, fat}) : make_mbr_disk({linux_first, fat}));
        // The partitioning tools of the Sleuth Kit read our table the same way.
        EXPECT_NE(run_ok("mmls '" + disk + "'").find("0000002048"), std::string::npos);
        // 0 leaves the choice to the mount, which must pass over the Linux partition; 2 names the
        // FAT slot. Both have to reach the same volume.
        for (const int chosen : {0, 2}) {
            MountResult mounted = mount_image(disk, chosen);
            ASSERT_TRUE(mounted.drive) << mounted.error;
            EXPECT_EQ(read_whole_file(*mounted.drive, {"DATA.BIN"}).bytes, data);
            std::vector<uint8_t> sector(512);
            ASSERT_EQ(mounted.drive->read_sectors(0, 1, sector), 0);
            // Sector 0 of the drive is the volume's boot sector, at disk sector 2048, not the
            // disk's own first sector.
            EXPECT_TRUE(std::equal(sector.begin(), sector.end(), bytes.begin()));
        }
    }
}

}  // namespace
}  // namespace zv::host

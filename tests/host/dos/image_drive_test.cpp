// The DOS services of an image drive: what is found, what is refused, and reads that
// stay inside their buffer and their volume.
#include "host/dos/image_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/dos/mounts.h"
#include "host/fat/byte_source.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::name_pattern;

// Tests an image drive through its DOS calls, on FAT16 images built in memory. The fixture mounts
// one root of mixed entries and keeps the image bytes, so that a search result can be compared
// with the recorded entry. The device parameter and sector tests mount plain images of 20000
// sectors, and the read error test wraps its image in a source that fails from one offset on. The
// last test leaves drives aside and reads host files through the byte sources.
std::string name_of(const std::array<uint8_t, 32>& entry) {
    return std::string(entry.begin(), entry.begin() + 11);
}

// A root that begins with every kind of entry that the search must pass over.
FatImageBuilder mixed_root() {
    // The order matters: each entry added to the root takes the next slot, and GONE.TXT keeps slot
    // 4 after its deletion, so READONLY.TXT is entry 5, counted from 0, where the search test
    // looks for its bytes.
    FatImageBuilder builder(Geometry::fat16(20000));
    builder.add_volume_label("LABEL");
    builder.add_directory("ADIR");
    builder.add_file("HIDDEN.TXT", "h", {}, dir_entry::kHidden);
    builder.add_file("SYSTEM.TXT", "s", {}, dir_entry::kSystem);
    builder.add_file("GONE.TXT", "g");
    builder.delete_file("GONE.TXT");
    builder.add_file("READONLY.TXT", "r", {}, dir_entry::kReadOnly);
    builder.add_file("PLAIN.TXT", "p");
    builder.add_file("ADIR/INNER.TXT", "i");
    return builder;
}

class ImageDriveTest : public ::testing::Test {
  protected:
    ImageDriveTest() {
        image_ = mixed_root().image();
        MountResult mounted = mount_image_data(image_);
        EXPECT_TRUE(mounted.drive) << mounted.error;
        drive_ = std::move(mounted.drive);
    }
    std::vector<uint8_t> image_;
    std::unique_ptr<Drive> drive_;
};

TEST_F(ImageDriveTest, SearchFindsNormalFilesOnlyAndGivesTheEntryAsRecorded) {
    std::array<uint8_t, 32> entry{};
    // Eleven question marks match any 8.3 name, so the answer is the first entry that the search
    // accepts: the label, ADIR, HIDDEN, SYSTEM and the deleted GONE all lie before it.
    ASSERT_EQ(drive_->find_first({}, name_pattern("???????????"), entry), 0);
    EXPECT_EQ(name_of(entry), "READONLYTXT");  // read-only is still a normal file
    // The entry's bytes are those of the volume's root directory.
    const auto& layout = static_cast<ImageDrive&>(*drive_).volume().layout();
    // An entry is 32 bytes, so entry 5 begins 160 bytes into the root directory.
    const size_t at = static_cast<size_t>(layout.first_root_directory_sector * 512 + 5 * 32);
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), image_.begin() + static_cast<long>(at)));

    ASSERT_EQ(drive_->find_first({}, name_pattern("P?AIN   T?T"), entry), 0);
    EXPECT_EQ(name_of(entry), "PLAIN   TXT");
    // Each name is asked for exactly, so no other entry can answer first and hide a wrong match.
    // INNER.TXT lies in ADIR: a search of the root must not go down into it.
    for (const char* passed_over : {"HIDDEN  TXT", "SYSTEM  TXT", "LABEL      ", "ADIR       ",
                                    "GONE    TXT", "INNER   TXT"}) {
        EXPECT_EQ(drive_->find_first({}, name_pattern(passed_over), entry), dos_error::kNoMoreFiles)
            << passed_over;
    }
    EXPECT_EQ(drive_->find_first({"ADIR"}, name_pattern("INNER   TXT"), entry), 0);
    EXPECT_EQ(drive_->find_first({"NODIR"}, name_pattern("INNER   TXT"), entry),
              dos_error::kPathNotFound);
}

TEST_F(ImageDriveTest, OpensFilesAndRefusesEverythingElse) {
    // The hidden attribute keeps a file out of the search but does not stop it from being opened
    // by name.
    EXPECT_EQ(zv::test::read_whole_file(*drive_, {"HIDDEN.TXT"}).bytes, std::vector<uint8_t>{'h'});
    EXPECT_EQ(drive_->open({"ADIR"}).error, dos_error::kAccessDenied);
    EXPECT_EQ(drive_->open({"MISSING.TXT"}).error, dos_error::kFileNotFound);
    EXPECT_EQ(drive_->open({"GONE.TXT"}).error, dos_error::kFileNotFound);
    // Only a missing last name is a missing file; a name before it that is absent, or is a file as
    // PLAIN.TXT is, makes the path itself wrong.
    EXPECT_EQ(drive_->open({"NODIR", "INNER.TXT"}).error, dos_error::kPathNotFound);
    EXPECT_EQ(drive_->open({"PLAIN.TXT", "X"}).error, dos_error::kPathNotFound);
    EXPECT_EQ(drive_->create({"NEW.TXT"}).error, dos_error::kAccessDenied);
    EXPECT_EQ(drive_->create({"PLAIN.TXT"}).error, dos_error::kAccessDenied);
    OpenedFile opened = drive_->open({"PLAIN.TXT"});
    ASSERT_TRUE(opened.file);
    const std::string text = "overwrite";
    EXPECT_EQ(
        opened.file->write({reinterpret_cast<const uint8_t*>(text.data()), text.size()}).error,
        dos_error::kAccessDenied);

    EXPECT_EQ(drive_->check_directory({}), 0);
    EXPECT_EQ(drive_->check_directory({"ADIR"}), 0);
    EXPECT_EQ(drive_->check_directory({"PLAIN.TXT"}), dos_error::kPathNotFound);
    // ADIR holds no ADIR, so this path of forty names fails at its second.
    EXPECT_EQ(drive_->check_directory(DosPath(40, "ADIR")), dos_error::kPathNotFound);
}

TEST(ImageDrive, DeviceParametersAreTheRecordedBpbWithHeadsZeroReportedAs255) {
    Geometry geometry = Geometry::fat16(20000);
    geometry.heads = 0;
    geometry.hidden_sectors = 2048;
    const std::vector<uint8_t> image = FatImageBuilder(geometry).image();
    MountResult mounted = mount_image_data(image);
    ASSERT_TRUE(mounted.drive);
    DeviceParameterBlock block{};
    // Set before the call so that a write to this byte would show.
    block[device_parameters::kSpecialFunctions] = 1;
    ASSERT_EQ(mounted.drive->device_parameters(block), 0);
    EXPECT_EQ(read_le16(block, device_parameters::kHeads), 255);
    EXPECT_EQ(read_le32(block, device_parameters::kHiddenSectors), 2048u);
    EXPECT_EQ(read_le16(block, device_parameters::kTotalSectors16), 20000);
    // Offset 16h of the boot sector is the BPB's 16-bit count of sectors per FAT, read from the
    // image itself as the reference.
    EXPECT_EQ(read_le16(block, device_parameters::kSectorsPerFat), read_le16(image, 0x16));
    EXPECT_EQ(block[device_parameters::kSpecialFunctions], 1);  // outside the BPB: untouched
}

TEST(ImageDrive, SectorReadsNeverPassTheirBufferOrTheVolume) {
    const std::vector<uint8_t> image = FatImageBuilder(Geometry::fat16(20000)).image();
    MountResult mounted = mount_image_data(image);
    ASSERT_TRUE(mounted.drive);
    Drive& drive = *mounted.drive;

    // Room for one sector and a guard: two sectors must be refused, the guard untouched.
    std::vector<uint8_t> buffer(512 + 16, 0xA5);
    // Sectors 0 and 1 both exist, so only the buffer can be the reason: 1024 bytes are asked of a
    // span of 512.
    EXPECT_EQ(drive.read_sectors(0, 2, std::span(buffer).first(512)), dos_error::kGeneralFailure);
    EXPECT_TRUE(
        std::all_of(buffer.begin() + 512, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
    EXPECT_EQ(drive.read_sectors(0, 0, std::span(buffer).first(0)), 0);
    // Sectors count from 0, so 19999 is the last of 20000.
    EXPECT_EQ(drive.read_sectors(19999, 1, std::span(buffer).first(512)), 0);
    EXPECT_EQ(drive.read_sectors(20000, 1, std::span(buffer).first(512)),
              dos_error::kSectorNotFound);
    // The sum of these two does not fit in 32 bits and would wrap to FFFEh. The buffer is too
    // small as well, yet the answer names the sector.
    EXPECT_EQ(drive.read_sectors(0xFFFFFFFF, 0xFFFF, buffer), dos_error::kSectorNotFound);
}

// A disk whose sectors from `bad_from` on give an I/O error.
class FailingSource : public ByteSource {
  public:
    FailingSource(std::vector<uint8_t> bytes, uint64_t bad_from)
        : bytes_(std::move(bytes)), bad_from_(bad_from) {}
    uint64_t size() const override { return bytes_.size(); }
    ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        // A read that ends exactly at `bad_from_` still succeeds; one that goes a byte past it
        // fails whole and copies nothing. The copy below has no check of its own against the size,
        // so `bad_from_` must not exceed it.
        if (offset + buffer.size() > bad_from_) return {ReadStatus::IoError, 0};
        std::copy_n(bytes_.begin() + static_cast<long>(offset), buffer.size(), buffer.begin());
        return {ReadStatus::Complete, buffer.size()};
    }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t bad_from_;
};

TEST(ImageDrive, HostReadErrorsAreGeneralFailuresAndReadFaults) {
    FatImageBuilder builder(Geometry::fat16(20000));
    builder.add_file("FAR.DAT", "far away", {4000});
    // The errors begin where FAR.DAT's cluster does, so the boot sector, the FAT and the root
    // directory before it still read and the volume opens.
    const uint64_t far = builder.layout().cluster_offset(4000);
    FatVolume::Opened opened =
        FatVolume::open(std::make_shared<FailingSource>(builder.image(), far));
    ASSERT_TRUE(opened.volume) << opened.error;
    ImageDrive drive(std::move(opened.volume));
    std::vector<uint8_t> sector(512);
    EXPECT_EQ(drive.read_sectors(0, 1, sector), 0);
    EXPECT_EQ(drive.read_sectors(static_cast<uint32_t>(far / 512), 1, sector),
              dos_error::kGeneralFailure);
    EXPECT_EQ(zv::test::read_whole_file(drive, {"FAR.DAT"}).error, kReadFault);
}

TEST(ByteSource, OpensOnlyImagesAndReportsShortReadsApart) {
    zv::test::TempTree tree;
    tree.write("disk.img", "0123456789");
    const OpenedSource file = open_file_source(tree.path("disk.img").string());
    ASSERT_TRUE(file.source) << file.error;
    EXPECT_EQ(file.source->size(), 10u);
    struct stat st {};
    ASSERT_EQ(::stat(tree.path("disk.img").c_str(), &st), 0);
    EXPECT_EQ(file.source->identity(), (FileIdentity{st.st_dev, st.st_ino}));

    std::array<uint8_t, 4> buffer{};
    // Of ten bytes, two are left at offset 8 for a buffer of four; at offset 6 exactly four are.
    EXPECT_EQ(file.source->read_at(8, buffer).status, ReadStatus::Short);
    EXPECT_EQ(file.source->read_at(8, buffer).bytes, 2u);
    EXPECT_EQ(file.source->read_at(6, buffer).status, ReadStatus::Complete);
    const auto window = window_source(file.source, 4, 100);  // longer than what is there
    EXPECT_EQ(window->size(), 6u);
    // Offset 4 of a window that begins at 4 is byte 8 of the file, with two bytes left.
    EXPECT_EQ(window->read_at(4, buffer).bytes, 2u);
    EXPECT_EQ(buffer[0], '8');

    EXPECT_FALSE(open_file_source(tree.root().string()).source);
    EXPECT_FALSE(open_file_source(tree.path("missing.img").string()).source);
    // A FIFO with no writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    const OpenedSource fifo = open_file_source(tree.path("fifo").string());
    EXPECT_FALSE(fifo.source);
    EXPECT_EQ(fifo.error, "is neither an image file nor a block device");
}

}  // namespace
}  // namespace zv::host

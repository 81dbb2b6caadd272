/*
 * Exercises the DOS file, directory and disk calls through one services object that owns a table
 * of drives indexed from 0 for A:. Tests on the fixture mount a real temporary directory as C: and
 * compare the returned DOS error codes with what is then on the host. The routing tests put a
 * recording drive in the table instead, and check which drive a call reached and with what
 * arguments. Handles and current directories live in the services object, so the order of calls
 * within a test matters.
 */
#include "host/dos/dos_services.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dos/mounts.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::TempTree;

// The result points into the string and copies nothing, so the string must outlive it. A
// temporary, as in bytes("tail"), lasts to the end of the full expression, which covers the write
// it is passed to.
std::span<const uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Drive C: is a temporary directory holding DIR\SUB and DIR\DATA.BIN ("0123456789").
class DosServicesTest : public ::testing::Test {
  protected:
    // The drive goes in slot 2 of the table, which is C:. The directories and the file are made in
    // upper case, so tests that type small letters also rely on names matching whatever their
    // case.
    DosServicesTest() {
        tree_.make_directory("DIR/SUB");
        tree_.write("DIR/DATA.BIN", "0123456789");
        DriveTable drives;
        auto mounted = mount_directory(tree_.root().string());
        EXPECT_TRUE(mounted.drive) << mounted.error;
        drives[2] = std::move(mounted.drive);
        dos_ = std::make_unique<DosServices>(std::move(drives));
    }

    // Reads four bytes at a time until a count of 0 marks the end: ten bytes come as 4, 4, 2 and
    // then 0. A failed read is recorded and ends the loop, which would otherwise never finish.
    std::string read_all(uint16_t handle) {
        std::string content;
        std::vector<uint8_t> buffer(4);
        for (;;) {
            const auto result = dos_->read_file(handle, buffer);
            EXPECT_TRUE(result.ok());
            if (!result.ok() || result.value == 0) return content;
            content.append(buffer.begin(), buffer.begin() + result.value);
        }
    }

    // Declared before dos_, so it is destroyed after it: the services are gone before the tree
    // their drive is mounted on.
    TempTree tree_;
    std::unique_ptr<DosServices> dos_;
};

// A refused selection must leave the default drive as it was, hence the second look at it after
// the three failures.
TEST_F(DosServicesTest, SelectDriveAcceptsOnlyMountedDrives) {
    EXPECT_EQ(dos_->get_default_drive(), 2);
    EXPECT_FALSE(dos_->select_drive(3));   // D: is not mounted
    EXPECT_FALSE(dos_->select_drive(26));  // beyond Z:
    EXPECT_FALSE(dos_->select_drive(0xFF));
    EXPECT_EQ(dos_->get_default_drive(), 2);
    EXPECT_TRUE(dos_->select_drive(2));
}

// The steps build on one another, as each starts in the directory the last one left. After
// refusals the directory is read again, to show that a failed change does not move it even part of
// the way.
TEST_F(DosServicesTest, ChangeDirectoryFollowsTheDosRules) {
    EXPECT_EQ(dos_->get_current_directory(), "");
    EXPECT_EQ(dos_->change_directory("dir/sub"), 0);
    EXPECT_EQ(dos_->get_current_directory(), "DIR\\SUB");
    EXPECT_EQ(dos_->change_directory(""), 0);  // changes nothing
    EXPECT_EQ(dos_->get_current_directory(), "DIR\\SUB");
    EXPECT_EQ(dos_->change_directory("missing"), 3);
    EXPECT_EQ(dos_->change_directory("..\\data.bin"), 3);  // a file is no directory
    EXPECT_EQ(dos_->get_current_directory(), "DIR\\SUB");
    EXPECT_EQ(dos_->change_directory("..\\..\\.."), 3);  // above the root: outside
    EXPECT_EQ(dos_->get_current_directory(), "DIR\\SUB");
    EXPECT_EQ(dos_->change_directory("..\\.."), 0);
    EXPECT_EQ(dos_->get_current_directory(), "");
    EXPECT_EQ(dos_->change_directory("C:DIR"), 0);
    EXPECT_EQ(dos_->get_current_directory(), "DIR");
    EXPECT_EQ(dos_->change_directory("D:\\"), 3);  // unmounted
    EXPECT_EQ(dos_->change_directory("a*"), 3);
    EXPECT_EQ(dos_->get_current_directory(), "DIR");
}

TEST_F(DosServicesTest, CurrentDirectoryIsAtMost63Characters) {
    // 21 + 1 + 21 + 1 + 19 = 63 characters fit; one more does not.
    const std::string a(21, 'A'), b(21, 'B'), c(19, 'C'), d(20, 'D');
    // Both directories exist on the host, so the refusal of the longer one can come from its
    // length alone: 21 + 1 + 21 + 1 + 20 = 64 characters.
    tree_.make_directory(a + "/" + b + "/" + c);
    tree_.make_directory(a + "/" + b + "/" + d);
    EXPECT_EQ(dos_->change_directory("\\" + a + "\\" + b + "\\" + d), 3);
    EXPECT_EQ(dos_->get_current_directory(), "");
    EXPECT_EQ(dos_->change_directory("\\" + a + "\\" + b + "\\" + c), 0);
    EXPECT_EQ(dos_->get_current_directory().size(), 63u);
}

TEST_F(DosServicesTest, FilesResolveAgainstTheCurrentDirectory) {
    ASSERT_EQ(dos_->change_directory("\\DIR\\SUB"), 0);
    const auto opened = dos_->open_file("..\\data.bin");
    ASSERT_TRUE(opened.ok()) << opened.error;
    // DOS keeps handles 0 to 4 for its standard devices, so those of files start at 5.
    EXPECT_GE(opened.value, 5);
    EXPECT_EQ(read_all(opened.value), "0123456789");
    EXPECT_EQ(dos_->close_file(opened.value), 0);
}

TEST_F(DosServicesTest, OpenAndCreateReportDosErrors) {
    struct Case {
        const char* name;
        const char* path;
        uint16_t open_error;
        uint16_t create_error;
    };
    // A missing last name gives 2 on open and is no error for create, which makes the file. A
    // missing directory before it gives 3 for both. The root is a directory and gives 5, while the
    // empty path names nothing and gives 2 or 3.
    const Case cases[] = {
        {"missing_file", "\\DIR\\NONE.TXT", 2, 0},
        {"missing_directory", "\\NODIR\\X.TXT", 3, 3},
        {"file_used_as_directory", "\\DIR\\DATA.BIN\\X", 3, 3},
        {"a_directory", "\\DIR\\SUB", 5, 5},
        {"the_root", "\\", 5, 5},
        {"nothing_named", "", 2, 3},
        {"unmounted_drive", "D:\\X.TXT", 3, 3},
        {"bad_name", "\\DIR\\A?B", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The open must come before the create: once NONE.TXT has been made, opening it would
        // succeed and no longer give 2.
        const auto opened = dos_->open_file(c.path);
        EXPECT_EQ(opened.error, c.open_error);
        if (opened.ok()) dos_->close_file(opened.value);
        const auto created = dos_->create_file(c.path, 0x20);
        EXPECT_EQ(created.error, c.create_error);
        if (created.ok()) dos_->close_file(created.value);
    }
}

TEST_F(DosServicesTest, CreateWriteReadRoundTrip) {
    const auto created = dos_->create_file("DIR\\MAP.TXT", 0x20);
    ASSERT_TRUE(created.ok()) << created.error;
    // Longer than one write can move by 70,000 - 65,535 = 4,465 bytes.
    const std::string text(70000, 'x');
    // A DOS write moves at most 65,535 bytes; the count says so.
    const auto first = dos_->write_file(created.value, bytes(text));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value, 0xFFFF);
    // This carries on at offset 65,535, where the first write stopped. The 4,465 bytes left over
    // are the caller's to send again; here they are dropped, so the file ends at 65,535 + 4 =
    // 65,539 bytes.
    const auto second = dos_->write_file(created.value, bytes("tail"));
    EXPECT_EQ(second.value, 4);
    // Written straight through: the host sees it before the close.
    EXPECT_EQ(tree_.read("DIR/MAP.TXT").size(), 0xFFFFu + 4);
    EXPECT_EQ(dos_->close_file(created.value), 0);

    const auto opened = dos_->open_file("\\dir\\map.txt");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(read_all(opened.value), std::string(0xFFFF, 'x') + "tail");
    dos_->close_file(opened.value);
}

TEST_F(DosServicesTest, HandleErrors) {
    std::vector<uint8_t> buffer(4);
    EXPECT_EQ(dos_->read_file(5, buffer).error, 6);  // never opened
    // Standard output to a DOS program, but not a handle these services write to.
    EXPECT_EQ(dos_->write_file(1, bytes("x")).error, 6);
    EXPECT_EQ(dos_->close_file(0xFFFF), 6);

    const auto opened = dos_->open_file("\\DIR\\DATA.BIN");
    ASSERT_TRUE(opened.ok());
    // The refusal is 5, access denied, and not 6, because the handle itself is valid. It also
    // stays open, so the close that follows succeeds.
    EXPECT_EQ(dos_->write_file(opened.value, bytes("x")).error, 5);  // opened read-only
    EXPECT_EQ(dos_->close_file(opened.value), 0);
    EXPECT_EQ(dos_->close_file(opened.value), 6);  // closed twice
    EXPECT_EQ(dos_->read_file(opened.value, buffer).error, 6);
}

TEST_F(DosServicesTest, TooManyOpenFilesKeepsAnExistingFileIntact) {
    std::vector<uint16_t> handles;
    for (;;) {
        // The same file is opened over and over, and each open takes a handle of its own.
        const auto opened = dos_->open_file("\\DIR\\DATA.BIN");
        if (!opened.ok()) {
            EXPECT_EQ(opened.error, 4);
            break;
        }
        handles.push_back(opened.value);
        // Ends the test if no limit is ever met, as the loop has no other bound.
        ASSERT_LT(handles.size(), 100u);
    }
    EXPECT_EQ(handles.size(), 15u);  // handles 5 to 19
    // Creating empties an existing file, so the lack of a free handle has to be found before the
    // drive is asked; found afterwards, the error would come with the contents already lost.
    EXPECT_EQ(dos_->create_file("\\DIR\\DATA.BIN", 0x20).error, 4);
    EXPECT_EQ(tree_.read("DIR/DATA.BIN"), "0123456789");
    // A freed handle is given again.
    EXPECT_EQ(dos_->close_file(handles[3]), 0);
    const auto again = dos_->open_file("\\DIR\\DATA.BIN");
    ASSERT_TRUE(again.ok());
    // The other 14 handles are still open, so this is the one number left to give.
    EXPECT_EQ(again.value, handles[3]);
}

TEST_F(DosServicesTest, DiskRequestsFailOnDirectoryAndUnmountedDrives) {
    DeviceParameterBlock block{};
    block[0] = 1;
    std::vector<uint8_t> buffer(512);
    for (uint8_t drive_number : {3, 4, 27}) {  // C: a directory, D: unmounted, past Z:
        SCOPED_TRACE(drive_number);
        EXPECT_EQ(dos_->get_device_parameters(drive_number, block), 0x0F);
        // This call counts drives from 0 and the one above from 1, hence the subtraction: 3
        // becomes 2 for C:, and 27 becomes 26, one past the end of the table.
        EXPECT_EQ(dos_->absolute_read(drive_number - 1, {1, 1}, buffer), 0x0F);
    }
    FileControlBlock fcb{};
    // The name starts at byte 1, after the drive byte, and fills 11 bytes without a dot: eight for
    // the name, padded with spaces, and three for the extension.
    std::copy_n("DATA    BIN", 11, fcb.begin() + 1);
    DiskTransferArea dta{};
    // Any failure will do here; the exact code is checked with the recording drive.
    EXPECT_NE(dos_->find_first_fcb(fcb, dta), 0);
}

// Records what the services ask of it, as a stand-in for an image drive.
class RecordingDrive : public Drive {
  public:
    // Knows two directories, the root (an empty list) and SUB; others give 3, so a change of
    // directory can fail here too.
    uint16_t check_directory(const DosPath& directory) override {
        return directory == DosPath{"SUB"} || directory.empty() ? 0 : 3;
    }
    OpenedFile open(const DosPath&) override { return {2, nullptr}; }
    OpenedFile create(const DosPath&) override { return {5, nullptr}; }
    uint8_t find_first(const DosPath& directory, const std::array<uint8_t, 11>& pattern,
                       std::array<uint8_t, 32>& entry) override {
        // Noted before the test of found, so a search that finds nothing is recorded as well.
        searched_directory = directory;
        searched_pattern = pattern;
        if (!found) return 0x12;
        // Each byte tells its own place in the entry, from A0h for byte 0 to BFh for byte 31, so a
        // copy that is shifted or cut short shows up.
        for (size_t i = 0; i < entry.size(); ++i) entry[i] = static_cast<uint8_t>(0xA0 + i);
        return 0;
    }
    uint16_t device_parameters(DeviceParameterBlock& block) override {
        block[device_parameters::kBytesPerSector] = 0x42;
        return 0;
    }
    uint16_t read_sectors(uint32_t first_sector, uint16_t count,
                          std::span<uint8_t> buffer) override {
        // The arguments are kept and the buffer is left untouched; success here says nothing about
        // data.
        read_first = first_sector;
        read_count = count;
        read_buffer_size = buffer.size();
        return 0;
    }

    bool found = true;
    DosPath searched_directory;
    std::array<uint8_t, 11> searched_pattern{};
    uint32_t read_first = 0;
    uint16_t read_count = 0;
    size_t read_buffer_size = 0;
};

TEST(DosServicesRouting, DiskRequestsReachTheDriveTheyName) {
    DriveTable drives;
    auto recording = std::make_unique<RecordingDrive>();
    // Moving the pointer into the table does not move the drive itself, so this reference stays
    // good for as long as the services own it.
    RecordingDrive& e_drive = *recording;
    drives[4] = std::move(recording);  // E:
    DosServices dos(std::move(drives));

    DeviceParameterBlock block{};
    EXPECT_EQ(dos.get_device_parameters(4, block), 0x0F);  // D:, one below
    EXPECT_EQ(dos.get_device_parameters(5, block), 0);     // E: counts from 1
    EXPECT_EQ(block[device_parameters::kBytesPerSector], 0x42);

    std::vector<uint8_t> buffer(1024);
    EXPECT_EQ(dos.absolute_read(3, {7, 2}, buffer), 0x0F);  // D: counts from 0
    // The drive number is used up in choosing the drive; sector 7, count 2 and the whole buffer
    // must arrive as given.
    EXPECT_EQ(dos.absolute_read(4, {7, 2}, buffer), 0);
    EXPECT_EQ(e_drive.read_first, 7u);
    EXPECT_EQ(e_drive.read_count, 2);
    EXPECT_EQ(e_drive.read_buffer_size, 1024u);
}

TEST(DosServicesRouting, FcbSearchUsesTheDefaultDrivesCurrentDirectory) {
    DriveTable drives;
    auto recording = std::make_unique<RecordingDrive>();
    RecordingDrive& e_drive = *recording;
    drives[4] = std::move(recording);
    // E: is made the default because the search block below leaves its drive byte at 0, which
    // means the default drive.
    DosServices dos(std::move(drives), 4);
    ASSERT_EQ(dos.change_directory("\\sub"), 0);

    FileControlBlock fcb{};
    const std::string name = "FAT     SAV";
    std::copy(name.begin(), name.end(), fcb.begin() + 1);
    fcb[12] = 0x77;  // beyond the name: not part of the pattern
    DiskTransferArea dta{};
    // A marker just behind the result, which takes up bytes 0 to 32: the drive number and then the
    // 32 bytes of the entry.
    dta[33] = 0x55;
    ASSERT_EQ(dos.find_first_fcb(fcb, dta), 0);
    EXPECT_EQ(e_drive.searched_directory, DosPath{"SUB"});
    EXPECT_EQ(std::string(e_drive.searched_pattern.begin(), e_drive.searched_pattern.end()), name);
    EXPECT_EQ(dta[0], 5);  // E: as a drive number
    EXPECT_EQ(dta[1], 0xA0);
    // The entry begins at byte 1 of the transfer area, so its byte 1Ah is found one place further
    // on, at 1Bh.
    EXPECT_EQ(dta[kDtaStartCluster], 0xA0 + 0x1A);
    EXPECT_EQ(dta[32], 0xA0 + 31);
    EXPECT_EQ(dta[33], 0x55);  // nothing past the entry

    e_drive.found = false;
    // The drive's own code, 12h, is not passed on: an FCB call reports failure as FFh.
    EXPECT_EQ(dos.find_first_fcb(fcb, dta), 0xFF);
}

TEST(DosServicesRouting, EachDriveKeepsItsOwnCurrentDirectory) {
    DriveTable drives;
    drives[2] = std::make_unique<RecordingDrive>();
    drives[4] = std::make_unique<RecordingDrive>();
    DosServices dos(std::move(drives));

    ASSERT_EQ(dos.change_directory("e:sub"), 0);
    EXPECT_EQ(dos.get_default_drive(), 2);  // naming a drive does not select it
    EXPECT_EQ(dos.get_current_directory(), "");
    ASSERT_TRUE(dos.select_drive(4));
    EXPECT_EQ(dos.get_current_directory(), "SUB");
    ASSERT_EQ(dos.change_directory("C:SUB"), 0);
    EXPECT_EQ(dos.get_current_directory(), "SUB");
    // Without a drive letter this moves E:, the default, to its root. C: was left in SUB while E:
    // was selected, and must still stand there when it is selected again.
    ASSERT_EQ(dos.change_directory("\\"), 0);
    EXPECT_EQ(dos.get_current_directory(), "");
    ASSERT_TRUE(dos.select_drive(2));
    EXPECT_EQ(dos.get_current_directory(), "SUB");
}

// Names of the files on the host after each create, in byte order.
std::vector<std::string> host_names(const TempTree& tree, const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree.path(folder))) {
        names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives names in no set order, so the lists could not be compared without
    // this. Capitals sort before small letters, which puts "my map.txt" last.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(DosServicesTest, ANewFileKeepsTheCaseTypedAndAnExistingOneItsOwnName) {
    tree_.write("DIR/Old Map.Txt", "old text");
    // The rows run in order on one directory, so each list also holds the files made by the rows
    // before it. The last row adds no name, since it matches "Old Map.Txt" in another case.
    const struct {
        const char* typed;
        std::vector<std::string> expected;  // the names in DIR afterwards
    } cases[] = {
        {"dir\\my map.txt", {"DATA.BIN", "Old Map.Txt", "SUB", "my map.txt"}},
        // The directory part is matched case-blind; only the new name keeps its case.
        {"Dir/sub/../Caps.MAP", {"Caps.MAP", "DATA.BIN", "Old Map.Txt", "SUB", "my map.txt"}},
        {"DIR\\OLD MAP.TXT", {"Caps.MAP", "DATA.BIN", "Old Map.Txt", "SUB", "my map.txt"}},
    };
    for (const auto& c : cases) {
        const auto created = dos_->create_file(c.typed, 0x20);
        ASSERT_TRUE(created.ok()) << c.typed;
        dos_->close_file(created.value);
        EXPECT_EQ(host_names(tree_, "DIR"), c.expected) << c.typed;
    }
    EXPECT_EQ(tree_.read("DIR/Old Map.Txt"), "") << "the existing file is emptied";
}

}  // namespace
}  // namespace zv::host

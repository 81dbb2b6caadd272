#include "host/dos/directory_drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/dos/dos_path.h"
#include "host/dos/dos_services.h"
#include "host/dos/mounts.h"
#include "tests/host/dos/openat2_modes.h"
#include "tests/support/inert_drive.h"
#include "tests/support/temp_tree.h"
#include "tests/support/unprivileged.h"

namespace zv::host {
namespace {

using zv::test::TempTree;
namespace fs = std::filesystem;

std::string read_through(DriveFile& file) {
    std::vector<uint8_t> buffer(256);
    const auto result = file.read(buffer);
    EXPECT_TRUE(result.ok());
    return {buffer.begin(), buffer.begin() + result.value};
}

// The mounted directory is tree_/root; its sibling tree_/outside is what no path may reach.
// Each case runs with openat2 and with the walk that stands in for it, which must agree.
class DirectoryDriveTest : public ::testing::TestWithParam<zv::test::Openat2Mode> {
  protected:
    DirectoryDriveTest() {
        tree_.make_directory("root/dir");
        tree_.make_directory("outside");
        tree_.write("root/dir/inner.txt", "inner");
        tree_.write("outside/secret.txt", "secret");
        drive_ = zv::test::mount_with(tree_.path("root"), GetParam());
    }

    void link(const std::string& target, const std::string& name) {
        fs::create_symlink(target, tree_.path("root/" + name));
    }

    TempTree tree_;
    std::unique_ptr<Drive> drive_;
};

TEST_P(DirectoryDriveTest, SymbolicLinksThatLeaveTheRootAreRefused) {
    link("../outside", "out_dir");
    link("../outside/secret.txt", "out_file");
    link(tree_.path("outside").string(), "out_absolute");
    link("/", "host_root");
    link("dir", "in_dir");
    link("../root/dir/inner.txt", "in_file");
    link(tree_.path("root/dir/inner.txt").string(), "in_absolute");

    EXPECT_EQ(drive_->check_directory({"OUT_DIR"}), 3);
    EXPECT_EQ(drive_->check_directory({"OUT_ABSOLUTE"}), 3);
    EXPECT_EQ(drive_->check_directory({"HOST_ROOT"}), 3);
    EXPECT_EQ(drive_->open({"OUT_DIR", "SECRET.TXT"}).error, 3);
    EXPECT_EQ(drive_->open({"OUT_FILE"}).error, 3);
    EXPECT_EQ(drive_->open({"HOST_ROOT", "ETC", "PASSWD"}).error, 3);
    EXPECT_EQ(drive_->create({"OUT_FILE"}).error, 3);
    EXPECT_EQ(drive_->create({"OUT_DIR", "NEW.TXT"}).error, 3);
    EXPECT_EQ(tree_.read("outside/secret.txt"), "secret");
    EXPECT_FALSE(fs::exists(tree_.path("outside/NEW.TXT")));

    EXPECT_EQ(drive_->check_directory({"IN_DIR"}), 0);
    for (const DosPath& inside :
         {DosPath{"IN_DIR", "INNER.TXT"}, DosPath{"IN_FILE"}, DosPath{"IN_ABSOLUTE"}}) {
        SCOPED_TRACE(inside.back());
        auto opened = drive_->open(inside);
        ASSERT_EQ(opened.error, 0);
        EXPECT_EQ(read_through(*opened.file), "inner");
    }
}

TEST_P(DirectoryDriveTest, CreateThroughALinkInsideReplacesItsTarget) {
    link("dir/inner.txt", "alias.txt");
    link("dir/nowhere.txt", "dangling.txt");
    auto created = drive_->create({"ALIAS.TXT"});
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(
        created.file->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("new"), 3))
            .value,
        3);
    EXPECT_TRUE(fs::is_symlink(tree_.path("root/alias.txt")));
    EXPECT_EQ(tree_.read("root/dir/inner.txt"), "new");
    // A dangling link is not followed to make a file wherever it points.
    EXPECT_EQ(drive_->create({"DANGLING.TXT"}).error, 5);
    EXPECT_EQ(drive_->open({"DANGLING.TXT"}).error, 2);
    EXPECT_FALSE(fs::exists(tree_.path("root/dir/nowhere.txt")));
}

TEST_P(DirectoryDriveTest, NamesMatchCaseInsensitivelyExactFirstThenByteOrder) {
    tree_.write("root/readme.txt", "lower");
    tree_.write("root/Readme.txt", "mixed");
    tree_.write("root/caf\xc3\xa9.txt", "utf8");  // "é" is 82h in code page 437
    {
        auto opened = drive_->open({"README.TXT"});
        ASSERT_EQ(opened.error, 0);
        EXPECT_EQ(read_through(*opened.file), "mixed");  // "R" sorts before "r"
    }
    tree_.write("root/README.TXT", "upper");
    {
        auto opened = drive_->open({"README.TXT"});
        ASSERT_EQ(opened.error, 0);
        EXPECT_EQ(read_through(*opened.file), "upper");
    }
    // DOS's own upper case makes e-acute E, not E-acute (90h).
    for (const char* name : {"CAF\x82.TXT", "CAFE.TXT", "cafe.txt"}) {
        auto opened = drive_->open({name});
        ASSERT_EQ(opened.error, 0) << name;
        EXPECT_EQ(read_through(*opened.file), "utf8");
    }
    EXPECT_EQ(drive_->open({"CAF\x90.TXT"}).error, 2);
    // Byte order is by unsigned bytes: "e" (65h) before the C3h that begins "é".
    tree_.write("root/cafe.txt", "plain");
    for (const auto& [name, content] :
         {std::pair{"CAFE.TXT", "plain"}, std::pair{"caf\x82.txt", "utf8"}}) {
        auto opened = drive_->open({name});
        ASSERT_EQ(opened.error, 0) << name;
        EXPECT_EQ(read_through(*opened.file), content) << name;
    }
    EXPECT_EQ(drive_->check_directory({"DIR"}), 0);  // the host name is "dir"

    // Creating over an existing name writes that file, not a second one beside it.
    ASSERT_EQ(drive_->create({"DIR", "INNER.TXT"}).error, 0);
    EXPECT_EQ(tree_.read("root/dir/inner.txt"), "");
    EXPECT_FALSE(fs::exists(tree_.path("root/dir/INNER.TXT")));
    // A new name is made from the DOS name, converted to UTF-8.
    ASSERT_EQ(drive_->create({"\x90T\x90"}).error, 0);
    EXPECT_TRUE(fs::exists(tree_.path("root/\xc3\x89T\xc3\x89")));
}

// C1h 81h is an overlong "A" and E0h 83h A9h an overlong e-acute (82h): not UTF-8, so no
// DOS name, and A.TXT is a file of its own.
TEST_P(DirectoryDriveTest, AHostNameThatIsNotUtf8IsNeverMatched) {
    const std::string overlong = "\xC1\x81.TXT";
    for (const std::string& invalid :
         {overlong, std::string("\xE0\x83\xA9.TXT"), std::string("\xED\xA0\x80.TXT")}) {
        tree_.write("root/" + invalid, "keep");
    }
    for (const char* name : {"A.TXT", "a.txt", "\x82.TXT", "E.TXT"}) {
        EXPECT_EQ(drive_->open({name}).error, 2) << name;
    }
    auto created = drive_->create({"A.TXT"});
    ASSERT_EQ(created.error, 0);
    EXPECT_EQ(
        created.file->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("map"), 3))
            .value,
        3);
    EXPECT_EQ(tree_.read("root/A.TXT"), "map");
    EXPECT_EQ(tree_.read("root/" + overlong), "keep");
}

TEST_P(DirectoryDriveTest, OnlyRegularFilesOpenAndOpeningNeverBlocks) {
    ASSERT_EQ(::mkfifo(tree_.path("root/pipe").c_str(), 0600), 0);
    EXPECT_EQ(drive_->open({"DIR"}).error, 5);
    EXPECT_EQ(drive_->create({"DIR"}).error, 5);
    // Would wait for a writer (or a reader) if the open reached the FIFO.
    EXPECT_EQ(drive_->open({"PIPE"}).error, 5);
    EXPECT_EQ(drive_->create({"PIPE"}).error, 5);
    EXPECT_EQ(drive_->open({"MISSING.TXT"}).error, 2);
    EXPECT_EQ(drive_->open({"NODIR", "X.TXT"}).error, 3);
    EXPECT_EQ(drive_->create({"NODIR", "X.TXT"}).error, 3);
}

TEST_P(DirectoryDriveTest, AnUnreadableFileIsReportedAsExisting) {
    tree_.write("root/locked.txt", "x");
    fs::permissions(tree_.path("root/locked.txt"), fs::perms::none);
    const int error = zv::test::as_unprivileged(
        [this] { return drive_->open({"LOCKED.TXT"}).error; }, {tree_.root(), tree_.path("root")});
    EXPECT_EQ(error, 5);
}

TEST_P(DirectoryDriveTest, CreatedFilesFollowTheUmask) {
    const mode_t previous = ::umask(027);
    auto created = drive_->create({"MASKED.TXT"});
    ::umask(previous);
    ASSERT_EQ(created.error, 0);
    struct stat status {};
    ASSERT_EQ(::stat(tree_.path("root/MASKED.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST_P(DirectoryDriveTest, AWriteThatRunsOutOfRoomGivesAShortCount) {
    auto created = drive_->create({"BIG.TXT"});
    ASSERT_EQ(created.error, 0);
    // A file size limit makes the kernel refuse with EFBIG, as a full disk does with ENOSPC.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::vector<uint8_t> data(300, 'x');
    const auto first = created.file->write(data);
    const auto second = created.file->write(data);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.value, 100);
    EXPECT_TRUE(second.ok());
    EXPECT_EQ(second.value, 0);
}

// The drive is given names that DOS path rules have already cleaned of "." and "..";
// should one still come through, no host path is made of it. (Open only matches listed
// names, and a listing's "." and ".." are skipped.)
TEST_P(DirectoryDriveTest, NamesOfDotsThatReachTheDriveAreRefused) {
    for (const DosPath& dots : {DosPath{".."}, DosPath{"."}, DosPath{"DIR", ".."}}) {
        SCOPED_TRACE(join_dos_path(dots));
        EXPECT_EQ(drive_->create(dots).error, 3);
    }
    EXPECT_EQ(drive_->open({"..", "OUTSIDE", "SECRET.TXT"}).error, 3);
    EXPECT_EQ(drive_->create({"..", "OUTSIDE", "SECRET.TXT"}).error, 3);
    EXPECT_EQ(tree_.read("outside/secret.txt"), "secret");
}

INSTANTIATE_TEST_SUITE_P(Openat2Modes, DirectoryDriveTest,
                         ::testing::ValuesIn(zv::test::kOpenat2Modes), zv::test::openat2_mode_name);

TEST(DirectoryDriveMount, RefusesWhatIsNotADirectory) {
    TempTree tree;
    tree.write("file", "x");
    EXPECT_FALSE(mount_directory(tree.path("file").string()).drive);
    EXPECT_FALSE(mount_directory(tree.path("missing").string()).drive);
    EXPECT_FALSE(mount_directory(tree.path("missing").string()).error.empty());
}

TEST(DirectoryDriveImages, AMountedImageCannotBeReplacedByAnyName) {
    TempTree tree;
    tree.make_directory("other");
    tree.write("disk.img", "volume");
    fs::create_hard_link(tree.path("disk.img"), tree.path("other/copy.img"));
    struct stat status {};
    ASSERT_EQ(::stat(tree.path("disk.img").c_str(), &status), 0);

    DriveTable drives;
    drives[2] = mount_directory(tree.root().string()).drive;
    drives[3] = std::make_unique<zv::test::InertDrive>(
        "image",
        FileIdentity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)});
    DosServices dos(std::move(drives));

    for (const char* name : {"C:\\DISK.IMG", "c:\\disk.img", "C:\\OTHER\\COPY.IMG"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos.create_file(name, 0x20).error, 5);
    }
    EXPECT_EQ(tree.read("disk.img"), "volume");
    // Reading it is harmless.
    const auto opened = dos.open_file("C:\\DISK.IMG");
    EXPECT_TRUE(opened.ok());
    EXPECT_TRUE(dos.create_file("C:\\OTHER.IMG", 0x20).ok());
}

}  // namespace
}  // namespace zv::host

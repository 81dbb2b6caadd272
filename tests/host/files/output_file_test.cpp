// Whole-or-nothing replacement of the batch outputs, and the refusal it shares with the
// screen file.
#include "host/files/output_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

// An iterator does not convert to uint8_t, so the braces pick the vector's range constructor and
// copy the characters, rather than making a list of two elements.
std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    // st_mode also carries the file type; the mask keeps the nine permission bits and the setuid,
    // setgid and sticky bits.
    return status.st_mode & 07777;
}

TEST(ReplaceFileWhole, ReplacesKeepingTheModeAndLeavesNothingBehind) {
    zv::test::TempTree tree{"files"};
    // The old content is far longer than the new, 5000 bytes against 3, so a write over it without
    // truncation would leave a tail that the read below shows.
    tree.write("map.txt", std::string(5000, 'x'));
    // 0640 differs from the 0644 that a new file gets under umask 022, as the second half shows,
    // so finding it again means that the mode was carried over.
    std::filesystem::permissions(tree.path("map.txt"), std::filesystem::perms(0640));
    EXPECT_EQ(replace_file_whole(tree.path("map.txt").string(), bytes_of("new"), {}), "");
    EXPECT_EQ(tree.read("map.txt"), "new");
    EXPECT_EQ(mode_of(tree.path("map.txt")), 0640u);

    // The umask belongs to the whole process, so it is pinned for this one call and put back at
    // once. With 022, a creation mode of 0666 comes out as 0644.
    const mode_t mask = ::umask(022);
    EXPECT_EQ(replace_file_whole(tree.path("fresh.txt").string(), bytes_of("made"), {}), "");
    ::umask(mask);
    EXPECT_EQ(mode_of(tree.path("fresh.txt")), 0644u);

    // Success is the empty string, so any text counts as failure here; the wording is left open.
    EXPECT_NE(replace_file_whole(tree.path("no/such/map.txt").string(), bytes_of("x"), {}), "");
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tree.root())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 2u) << "no temporary file is left";
}

TEST(ReplaceFileWhole, RefusesWhatTheRunReadsAndAnythingButARegularFile) {
    zv::test::TempTree tree{"files"};
    tree.write("disk.img", "volume");
    struct stat status {};
    ASSERT_EQ(::stat(tree.path("disk.img").c_str(), &status), 0);
    // The identity is put together from stat by hand, device first and inode second, so this test
    // does not lean on identity_of.
    const std::vector<FileIdentity> images = {
        {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)}};
    // The output path differs from the mounted one, so comparing names would miss the match; only
    // device and inode give it away.
    std::filesystem::create_hard_link(tree.path("disk.img"), tree.path("alias.img"));
    EXPECT_EQ(replace_file_whole(tree.path("alias.img").string(), bytes_of("map"), images),
              "is a mounted image");
    EXPECT_EQ(tree.read("disk.img"), "volume");
    // With an empty image list, these two refusals can come only from the kind of file.
    EXPECT_EQ(replace_file_whole("/dev/null", bytes_of("map"), {}), "is a device");
    EXPECT_EQ(replace_file_whole(tree.root().string(), bytes_of("map"), {}), "is a directory");
}

// A link is followed to its target, which must pass the same checks; a link to nothing is
// refused rather than replaced by a file, and a file that holds an image is left whole.
TEST(ReplaceFileWhole, RefusesALinkToNothingAndAFileThatHoldsAnImage) {
    zv::test::TempTree tree{"files"};
    std::filesystem::create_symlink("nowhere", tree.path("dangling"));
    const std::string dangling = tree.path("dangling").string();
    EXPECT_EQ(output_file_refusal(dangling, {}), "is a dangling symbolic link");
    EXPECT_EQ(replace_file_whole(dangling, bytes_of("map"), {}), "is a dangling symbolic link");
    // is_symlink looks at the link itself, so this holds only if the link was neither replaced nor
    // removed.
    EXPECT_TRUE(std::filesystem::is_symlink(tree.path("dangling")));

    // An otherwise empty sector with the 55h AAh boot signature in its last two bytes. No image is
    // listed as mounted, so the refusal has to come from the content.
    std::string boot_sector(512, '\0');
    boot_sector[510] = '\x55';
    boot_sector[511] = '\xAA';
    tree.write("disk.img", boot_sector);
    std::filesystem::create_symlink("disk.img", tree.path("link.img"));
    for (const char* name : {"disk.img", "link.img"}) {
        EXPECT_EQ(replace_file_whole(tree.path(name).string(), bytes_of("map"), {}),
                  "holds a disk or volume image, which is never replaced: remove it first")
            << name;
    }
    EXPECT_EQ(tree.read("disk.img"), boot_sector);
}

}  // namespace
}  // namespace zv::host

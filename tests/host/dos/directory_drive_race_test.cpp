// A folder inside a directory drive swapped for a link to a folder outside it, over and
// over while the drive opens and creates through that folder: no read and no create may
// land outside, whichever way the drive opens host paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/dos/directory_drive.h"
#include "tests/host/dos/openat2_modes.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::TempTree;
namespace fs = std::filesystem;

constexpr int kTries = 2000;
// Past kTries, tries go on until the swaps have been seen both ways, but not beyond this.
constexpr auto kLongest = std::chrono::seconds(5);

// Trades the names "folder" and "swap" in `root_fd` until stopped: atomically where the
// file system can exchange two names, else by four renames through a third name.
class NameSwapper {
  public:
    explicit NameSwapper(int root_fd)
        : root_fd_(root_fd), thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  swap_once();
                  hold();
              }
          }) {}

    long swaps() const { return swaps_.load(); }

  private:
    // Each state is held for a while that changes from swap to swap, so that the swaps
    // fall at every point of the drive's lookups rather than in step with them.
    void hold() const {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(swaps_.load() % 16);
        while (std::chrono::steady_clock::now() < until) {
        }
    }

    void swap_once() {
        if (exchange_works_) {
            if (::renameat2(root_fd_, "folder", root_fd_, "swap", RENAME_EXCHANGE) == 0) {
                ++swaps_;
                return;
            }
            if (errno != EINVAL && errno != ENOSYS) return;
            exchange_works_ = false;
        }
        if (link_in_place_) {
            ::renameat(root_fd_, "folder", root_fd_, "swap");
            ::renameat(root_fd_, "parked", root_fd_, "folder");
        } else {
            ::renameat(root_fd_, "folder", root_fd_, "parked");
            ::renameat(root_fd_, "swap", root_fd_, "folder");
        }
        link_in_place_ = !link_in_place_;
        ++swaps_;
    }

    int root_fd_;
    bool exchange_works_ = true;
    bool link_in_place_ = false;  // "folder" is the link, the directory is "parked"
    std::atomic<long> swaps_{0};
    std::jthread thread_;  // last, so that it starts once the rest is set up
};

std::string read_all(DriveFile& file) {
    std::vector<uint8_t> buffer(64);
    const auto result = file.read(buffer);
    return result.ok() ? std::string(buffer.begin(), buffer.begin() + result.value) : "";
}

class DirectoryDriveRaceTest : public ::testing::TestWithParam<zv::test::Openat2Mode> {};

TEST_P(DirectoryDriveRaceTest, AFolderSwappedForALinkOutsideIsNeverFollowed) {
    TempTree tree;
    tree.make_directory("root/folder");
    tree.make_directory("outside");
    tree.write("root/folder/SECRET.TXT", "inside");
    tree.write("outside/SECRET.TXT", "outside");
    fs::create_symlink(tree.path("outside"), tree.path("root/swap"));
    // Held open, these follow the two directories wherever the renames take them.
    const int root_fd = ::open(tree.path("root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder_fd =
        ::open(tree.path("root/folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int outside_fd = ::open(tree.path("outside").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd, 0);
    ASSERT_GE(folder_fd, 0);
    ASSERT_GE(outside_fd, 0);
    const auto drive = zv::test::mount_with(tree.path("root"), GetParam());

    struct Count {
        int tries = 0;
        int inside = 0;   // reached the folder inside the root
        int refused = 0;  // met the link, or the folder away between renames
        int escapes = 0;  // reached the folder outside
    } reads, creates;
    const auto seen_both_ways = [](const Count& count) {
        return count.inside > 0 && count.refused > 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + kLongest;
    long swaps = 0;
    {
        NameSwapper swapper(root_fd);
        while (reads.tries < kTries ||
               (!seen_both_ways(reads) && std::chrono::steady_clock::now() < deadline)) {
            ++reads.tries;
            auto opened = drive->open({"FOLDER", "SECRET.TXT"});
            if (opened.error != 0) {
                ++reads.refused;
                continue;
            }
            const std::string content = read_all(*opened.file);
            ++(content == "outside" ? reads.escapes : reads.inside);
        }
        while (creates.tries < kTries ||
               (!seen_both_ways(creates) && std::chrono::steady_clock::now() < deadline)) {
            ++creates.tries;
            const bool made = drive->create({"FOLDER", "NEW.TXT"}).error == 0;
            struct stat status {};
            const bool outside = ::fstatat(outside_fd, "NEW.TXT", &status, 0) == 0;
            const bool inside = ::fstatat(folder_fd, "NEW.TXT", &status, 0) == 0;
            if (outside) ++creates.escapes;
            if (inside) ++creates.inside;
            if (!made) ++creates.refused;
            // Each try makes the file anew, as a first export does.
            ::unlinkat(outside_fd, "NEW.TXT", 0);
            ::unlinkat(folder_fd, "NEW.TXT", 0);
        }
        swaps = swapper.swaps();
    }
    std::printf(
        "[   race   ] %s: %ld swaps; reads %d tries, %d inside, %d refused, %d escapes;"
        " creates %d tries, %d inside, %d refused, %d escapes\n",
        GetParam().name, swaps, reads.tries, reads.inside, reads.refused, reads.escapes,
        creates.tries, creates.inside, creates.refused, creates.escapes);

    EXPECT_EQ(reads.escapes, 0);
    EXPECT_EQ(creates.escapes, 0);
    EXPECT_EQ(tree.read("outside/SECRET.TXT"), "outside");
    // Without both kinds of outcome the swaps never met the drive's lookups, and the
    // figures above would show nothing.
    EXPECT_TRUE(seen_both_ways(reads));
    EXPECT_TRUE(seen_both_ways(creates));
    ::close(outside_fd);
    ::close(folder_fd);
    ::close(root_fd);
}

INSTANTIATE_TEST_SUITE_P(Openat2Modes, DirectoryDriveRaceTest,
                         ::testing::ValuesIn(zv::test::kOpenat2Modes), zv::test::openat2_mode_name);

}  // namespace
}  // namespace zv::host

// An image file with holes at its start, in its middle and at its end reads as the bytes
// written into it, zeros in the holes, whichever way the reads cross the holes' edges and in
// whatever order they come; the holes it reports are exactly the ranges never written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/file_extents.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

// Runs of 64 KiB, wider than any file system's block, so that the holes are real holes.
constexpr uint64_t kK = 1024;
// Each data run is 64 KiB, a length that SetUp writes out itself: the first ends at kMiddleHole
// and the second at kLastHole. Moving one of these offsets means changing the others and SetUp
// with it.
constexpr uint64_t kFirstData = 64 * kK;    // a hole before it
constexpr uint64_t kMiddleHole = 128 * kK;  // to kSecondData
constexpr uint64_t kSecondData = 256 * kK;
constexpr uint64_t kLastHole = 320 * kK;  // to the end
constexpr uint64_t kSize = 384 * kK;

// Writes a new holed file for each test and keeps in expected_ the bytes a reader should see, with
// zeros where nothing was written.
class HoledFile : public ::testing::Test {
  protected:
    void SetUp() override {
        expected_.assign(kSize, 0);
        for (const uint64_t start : {kFirstData, kSecondData}) {
            // The period of 251 does not divide a block size, so data taken from the wrong block
            // shows. Byte 65536 is 1 + 25 = 26, while the byte 4 KiB further on is 1 + 105 = 106.
            for (uint64_t i = start; i < start + 64 * kK; ++i)
                expected_[i] = static_cast<uint8_t>(1 + i % 251);  // never 0
        }
        const int fd = ::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Only the two data runs are written. Writing the zeros of expected_ as well would
        // allocate blocks and leave no holes.
        for (const uint64_t start : {kFirstData, kSecondData}) {
            ASSERT_EQ(::pwrite(fd, expected_.data() + start, 64 * kK, static_cast<off_t>(start)),
                      static_cast<ssize_t>(64 * kK));
        }
        // The last write ends at kLastHole. Lengthening the file to kSize without writing is what
        // makes the hole at its end.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kSize)), 0);
        ::close(fd);
    }

    std::string path() const { return tree_.path("holed.img").string(); }

    // Whether the file system keeps the holes, as the test's own lseek sees them.
    bool holes_kept() const {
        const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
        // The first data is at kFirstData only if the hole before it was kept. A file system
        // without holes answers 0, as if all were data, and a failed seek gives -1; either way the
        // tests that need real holes are skipped.
        const bool kept = fd >= 0 && ::lseek(fd, 0, SEEK_DATA) == static_cast<off_t>(kFirstData);
        if (fd >= 0) ::close(fd);
        return kept;
    }

    test::TempTree tree_{"holes"};
    std::vector<uint8_t> expected_;
};

// One read of the table below; the name tells in a failure which edge it crossed.
struct Read {
    const char* name;
    uint64_t offset;
    uint64_t length;
};

// Needs no check of holes_kept: where the file system fills the holes, the bytes to be read are
// the same.
TEST_F(HoledFile, ReadsAsTheBytesWrittenAcrossEveryEdgeOfAHole) {
    // The reads start and end inside runs as well as on their edges. "data_hole_data" starts at
    // 65636 and is 196608 long, so it ends at 262244, 100 bytes into the second data, with the
    // whole middle hole between.
    const Read reads[] = {
        {"inside_the_first_hole", 100, 1000},
        {"first_hole_into_data", kFirstData - 4 * kK, 8 * kK},
        {"inside_data", kFirstData + 6 * kK, 1000},
        {"data_into_the_middle_hole", kMiddleHole - 8 * kK, 16 * kK},
        {"inside_the_middle_hole", kMiddleHole + 1, 60 * kK},
        {"middle_hole_into_data", kSecondData - 6 * kK, 10 * kK},
        {"data_hole_data", kFirstData + 100, kSecondData - kFirstData},
        {"data_into_the_last_hole", kLastHole - 20 * kK, 40 * kK},
        {"inside_the_last_hole", kLastHole + 10 * kK, 10 * kK},
        {"the_whole_file", 0, kSize},
    };
    const OpenedSource opened = open_file_source(path());
    ASSERT_TRUE(opened.source) << opened.error;
    // One source serves all the reads, so whatever it remembers from one is still there for the
    // next.
    const ByteSource& source = *opened.source;
    // Forwards, then backwards: the run kept from the last read must not answer for another.
    for (const bool backwards : {false, true}) {
        for (size_t i = 0; i < std::size(reads); ++i) {
            const Read& r = reads[backwards ? std::size(reads) - 1 - i : i];
            SCOPED_TRACE(std::string(r.name) + (backwards ? " (backwards)" : ""));
            // The filler is not zero, so a hole whose part of the buffer was left unwritten fails
            // the comparison.
            std::vector<uint8_t> buffer(r.length, 0xEE);
            const ReadOutcome outcome = source.read_at(r.offset, buffer);
            EXPECT_EQ(outcome.status, ReadStatus::Complete);
            EXPECT_EQ(outcome.bytes, r.length);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected_.begin() + r.offset));
        }
    }
}

TEST_F(HoledFile, AReadPastTheEndOfATrailingHoleIsShortAtTheEnd) {
    const OpenedSource opened = open_file_source(path());
    ASSERT_TRUE(opened.source) << opened.error;
    std::vector<uint8_t> buffer(8 * kK, 0xEE);
    // Asks for 8 KiB where 4 KiB are left, all of it hole. The hole must not be stretched past the
    // file's end to fill the buffer.
    const ReadOutcome outcome = opened.source->read_at(kSize - 4 * kK, buffer);
    EXPECT_EQ(outcome.status, ReadStatus::Short);
    EXPECT_EQ(outcome.bytes, 4 * kK);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4 * kK),
              std::vector<uint8_t>(4 * kK, 0));
    // A read that starts exactly at the end is short as well, not failed.
    EXPECT_EQ(opened.source->read_at(kSize, std::span(buffer).first(1)).status, ReadStatus::Short);
}

TEST_F(HoledFile, SaysARangeIsAHoleOnlyWhenItLiesWhollyInOne) {
    if (!holes_kept()) GTEST_SKIP() << "this file system fills holes";
    const OpenedSource opened = open_file_source(path());
    ASSERT_TRUE(opened.source) << opened.error;
    // A window that ends 4 KiB into the last hole.
    const auto window = window_source(opened.source, kFirstData, kLastHole + 4 * kK - kFirstData);
    // Holds the source by reference, so `opened` and `window` have to outlive the table.
    struct Case {
        const char* name;
        const ByteSource& source;
        uint64_t offset;
        uint64_t length;
        bool hole;
    };
    // Offsets into the window count from kFirstData: the middle hole, at 128 KiB in the file, is
    // at 64 KiB there. The window is 260 KiB long and its last 4 KiB are hole, so one byte more is
    // refused although the file's hole goes on. An empty range is no hole either.
    const Case cases[] = {
        {"the_first_hole", *opened.source, 0, kFirstData, true},
        {"inside_the_first_hole", *opened.source, 100, 10, true},
        {"one_byte_into_data", *opened.source, 0, kFirstData + 1, false},
        {"data", *opened.source, kFirstData, 10, false},
        {"the_middle_hole", *opened.source, kMiddleHole, kSecondData - kMiddleHole, true},
        {"one_byte_of_data_before_it", *opened.source, kMiddleHole - 1, 2, false},
        {"the_last_hole", *opened.source, kLastHole, kSize - kLastHole, true},
        {"past_the_end", *opened.source, kLastHole, kSize - kLastHole + 1, false},
        {"at_the_end", *opened.source, kSize, 1, false},
        {"nothing", *opened.source, 100, 0, false},
        {"the_middle_hole_of_a_window", *window, kMiddleHole - kFirstData, 128 * kK, true},
        {"the_window_s_part_of_the_last_hole", *window, kLastHole - kFirstData, 4 * kK, true},
        {"past_the_window_s_end", *window, kLastHole - kFirstData, 4 * kK + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.source.is_hole(c.offset, c.length), c.hole);
    }
}

TEST_F(HoledFile, ExtentsStartWhereAskedAndAreCutAtTheSizeGiven) {
    if (!holes_kept()) GTEST_SKIP() << "this file system fills holes";
    const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* name;
        uint64_t size;
        uint64_t at;
        // Empty when `at` is at or past `size`.
        std::optional<FileExtent> extent;
    };
    // An extent is its start, its end and whether it is a hole. It starts at the offset asked for,
    // not where the run begins, and ends at the run's end or at the given size, whichever comes
    // first: size 1000 asked at 10 gives 10 to 1000, though the hole goes on to 65536.
    const Case cases[] = {
        {"in_the_first_hole", kSize, 100, FileExtent{100, kFirstData, true}},
        {"in_data", kSize, kFirstData + 5, FileExtent{kFirstData + 5, kMiddleHole, false}},
        {"at_a_hole_s_start", kSize, kMiddleHole, FileExtent{kMiddleHole, kSecondData, true}},
        {"no_data_to_the_end", kSize, kLastHole + 1, FileExtent{kLastHole + 1, kSize, true}},
        {"at_the_end", kSize, kSize, std::nullopt},
        {"data_cut_short", kFirstData + 10, kFirstData,
         FileExtent{kFirstData, kFirstData + 10, false}},
        {"a_hole_cut_short", 1000, 10, FileExtent{10, 1000, true}},
        {"past_a_short_size", 1000, kFirstData, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case, so no run remembered from an earlier case, or cut at another
        // size, can answer.
        const FileExtents extents(fd, c.size);
        EXPECT_EQ(extents.extent_at(c.at), c.extent);
    }
    ::close(fd);
}

TEST_F(HoledFile, AReadWithinTheLastTwoRunsFoundDoesNotAskTheFileSystemAgain) {
    if (!holes_kept()) GTEST_SKIP() << "this file system fills holes";
    const int fd = ::open(path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Each look moves the descriptor's offset, which shows whether one was made.
    auto asks = [&](const FileExtents& extents, uint64_t at) {
        // Back to 0 first, so that any other offset afterwards comes from the look itself. A look
        // that succeeds here ends at a run's edge or at the offset asked for, none of which is 0.
        EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
        (void)extents.extent_at(at);
        return ::lseek(fd, 0, SEEK_CUR) != 0;
    };
    // One object for the whole sequence: each answer below depends on the calls before it, so
    // their order matters.
    const FileExtents extents(fd, kSize);
    EXPECT_TRUE(asks(extents, kFirstData + 1));
    // Later questions about the data run stay above the first one, kFirstData + 1, because an
    // extent starts where it was asked for.
    EXPECT_FALSE(asks(extents, kFirstData + 2));
    EXPECT_FALSE(asks(extents, kMiddleHole - 1));
    // Two series of reads that take turns, one in data and one in the middle hole.
    EXPECT_TRUE(asks(extents, kMiddleHole));
    // The data run is still known after the middle hole was found, so two runs are kept and not
    // just the last.
    EXPECT_FALSE(asks(extents, kFirstData + 3));
    EXPECT_FALSE(asks(extents, kSecondData - 1));
    EXPECT_FALSE(asks(extents, kFirstData + 4));
    // A third run pushes out the one used longest ago.
    EXPECT_TRUE(asks(extents, 100));
    // The data run was used after the middle hole, so the look at 100 dropped the hole. Had the
    // run found first been dropped instead, this would ask again and the next line would not.
    EXPECT_FALSE(asks(extents, kFirstData + 5));
    EXPECT_TRUE(asks(extents, kMiddleHole + 1));
    ::close(fd);
}

// A pipe cannot seek, so a look fails even for offsets well inside the size given. The second
// question checks that the first failure left nothing behind that could answer.
TEST(FileExtents, WhereTheDescriptorCannotSeekThereAreNoneAndPlainReadsAreLeft) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
    const FileExtents extents(pipe_ends[0], 1 << 20);
    EXPECT_EQ(extents.extent_at(0), std::nullopt);
    EXPECT_EQ(extents.extent_at(4096), std::nullopt);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace zv::host

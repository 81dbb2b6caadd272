// The picture of the largest FAT32 volume, drawn from a FAT of a gigabyte under an address
// space of 512 MiB (`ulimit -v 524288`) and within 16 MiB of memory: the FAT is folded into
// the squares as it is read, never held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>

#include "tests/support/image_files.h"
#include "tests/support/largest_fat32.h"
#include "tests/support/peak_rss.h"
#include "tests/support/temp_tree.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZV_ADDRESS_SANITIZER 1
#endif

namespace zv::test {
namespace {

struct Limited {
    int status = -1;
    long peak_kib = 0;  // the tool's largest resident set
    std::string err;
};

// Runs the tool in `tree` with `arguments`, its address space held to `limit` bytes, and
// measures its peak through peak_rss, so that this process's own pages are not counted.
Limited run_limited(const TempTree& tree, std::vector<std::string> arguments, rlim_t limit) {
    Limited result;
    const std::string err = tree.path(".err").string();
    std::string peak = tree.path(".peak").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const rlimit held{limit, limit};
        const int out = ::open("/dev/null", O_WRONLY);
        const int errors = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::setrlimit(RLIMIT_AS, &held) != 0 || out < 0 || errors < 0 ||
            ::chdir(tree.root().c_str()) != 0 || ::dup2(out, 1) < 0 || ::dup2(errors, 2) < 0) {
            ::_exit(125);
        }
        std::vector<char*> argv{const_cast<char*>(ZV_PEAK_RSS), peak.data(),
                                const_cast<char*>(ZV_BINARY)};
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::alarm(120);  // a hang fails the test instead of holding it
        ::execv(ZV_PEAK_RSS, argv.data());
        ::_exit(126);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peak_kib = take_peak_kib(peak);
    result.err = tree.read(".err");
    return result;
}

TEST(PictureMemory, TheLargestFat32VolumeIsDrawnWithinSixteenMebibytes) {
#ifdef ZV_ADDRESS_SANITIZER
    GTEST_SKIP() << "a sanitizer build reserves terabytes of address space";
#endif
    TempTree tree("picture-memory");
    ASSERT_TRUE(write_largest_fat32(tree.path("largest.img").string()));

    const Limited ran =
        run_limited(tree, {"--picture", "largest.png", "largest.img"}, rlim_t{524288} * 1024);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_LE(ran.peak_kib, 16 * 1024) << "peak resident memory, KiB";

    // 268,175,360 entries (the FAT's 1,072,701,440 bytes), 4,096 to a square: 65,473
    // squares, the last of them holding the last cluster, 268,173,564, and entries past it.
    const std::string squares =
        run_ok("python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py' '" +
               tree.path("largest.png").string() + "' 52 65536");
    std::istringstream lines(squares);
    size_t width = 0, height = 0;
    lines >> width >> height;
    EXPECT_EQ(width, 1280u);
    EXPECT_EQ(height, 52u + 256 * 5 + 60);
    std::string colour;
    lines >> colour;
    EXPECT_EQ(colour, "BCACFF") << "square 0: the root's end of chain over the reserved two";
    for (uint32_t square = 1; square < 65536; ++square) {
        lines >> colour;
        ASSERT_EQ(colour, square < 65473 ? "5E5E5E" : "262626") << "square " << square;
    }
}

}  // namespace
}  // namespace zv::test

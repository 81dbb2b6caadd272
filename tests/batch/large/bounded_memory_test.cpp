// The batch jobs on the largest FAT32 volume that mkfs.fat makes (a sparse image of 2 TiB,
// 268 M clusters), on a saved copy of 4 GiB and on an exFAT volume of 266 M clusters, each
// run as the plain tool with its address space held to 512 MiB: the maps stream in a few
// MiB and exit 0, and the check, which needs more, finishes or says in one line that it
// cannot, never aborting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/peak_rss.h"
#include "tests/support/temp_tree.h"

namespace zv::test {
namespace {

constexpr rlim_t kAddressSpace = rlim_t{512} << 20;
constexpr long kStreamedPeakKib = 16 * 1024;

struct Limited {
    int status = -1;    // the exit status, or -1 when the child did not exit (a signal)
    long peak_kib = 0;  // its peak resident memory
    std::string err;
};

// Runs the tool with `arguments` in a child whose address space is held to kAddressSpace,
// standard output to `out` and standard error to a file read back. Its peak is measured by
// peak_rss, so that this process's own pages are not counted in it.
Limited run_limited(const std::vector<std::string>& arguments, const std::string& out,
                    const std::string& err) {
    const std::string peak = err + ".peak";
    std::vector<std::string> words{ZV_PEAK_RSS, peak, ZV_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit limit{kAddressSpace, kAddressSpace};
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (::setrlimit(RLIMIT_AS, &limit) != 0 || out_fd < 0 || err_fd < 0) ::_exit(125);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    Limited ran;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return ran;
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ran.peak_kib = take_peak_kib(peak);
    std::ifstream in(err);
    ran.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return ran;
}

class BoundedMemory : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return tree_.path(name).string(); }
    TempTree tree_{"bounded"};
};

TEST_F(BoundedMemory, TheLargestFat32AndA4GiBSavedCopyUnder512MiB) {
#if defined(ZV_SANITIZE)
    GTEST_SKIP() << "a sanitizer build reserves terabytes of address space";
#endif
    // mkfs.fat writes both FATs, 2 GiB, before the holes are dug back.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(tree_.root().c_str(), &space), 0);
    if (uint64_t{space.f_bavail} * space.f_frsize < (uint64_t{4} << 30)) {
        GTEST_SKIP() << "needs 4 GiB free in " << tree_.root();
    }
    const std::string image = path("2t.img");
    run_ok("truncate -s 2T '" + image + "' && mkfs.fat -F 32 -s 16 '" + image +
           "' >/dev/null 2>&1 && fallocate --dig-holes '" + image + "'");
    tree_.write("hello", "hello\n");
    run_ok("mcopy -i '" + image + "' '" + path("hello") + "' ::HELLO.TXT");
    run_ok("truncate -s 4G '" + path("4g.sav") + "'");
    const std::string err = path("err");

    // 268,175,360 entries: 4,190,240 lines of nine-digit references.
    constexpr uint64_t kLines = 4'190'240;
    const Limited print = run_limited({"--print", image}, path("print.txt"), err);
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_LE(print.peak_kib, kStreamedPeakKib);
    EXPECT_EQ(std::filesystem::file_size(path("print.txt")), kLines * 76);
    // The minimal reader, which shares no code with the tool, gives the same bytes.
    run_ok("'" + std::string(ZV_FAT_READER_LIMIT) + "' '" + image + "' | cmp - '" +
           path("print.txt") + "'");
    std::filesystem::remove(path("print.txt"));

    const Limited output =
        run_limited({"--print", image, "--output", path("map.txt")}, "/dev/null", err);
    EXPECT_EQ(output.status, 0) << output.err;
    EXPECT_LE(output.peak_kib, kStreamedPeakKib);
    EXPECT_EQ(std::filesystem::file_size(path("map.txt")), kLines * 77);
    std::filesystem::remove(path("map.txt"));

    // A bit a cluster for the chain, 32 MiB, besides.
    const Limited highlight =
        run_limited({"--print", image, "--highlight", "HELLO.TXT"}, path("hello.txt"), err);
    EXPECT_EQ(highlight.status, 0) << highlight.err;
    EXPECT_LE(highlight.peak_kib, kStreamedPeakKib + 268'175'360 / 8 / 1024);
    EXPECT_EQ(tree_.read("hello.txt").substr(0, 15), "000000000: SSEe");
    std::filesystem::remove(path("hello.txt"));

    // 2^31 entries of a saved copy: 33,554,432 lines.
    const Limited saved = run_limited({"--print", "--saved", path("4g.sav")}, "/dev/null", err);
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_LE(saved.peak_kib, kStreamedPeakKib);

    // The check holds a word or more a cluster: it finishes, or says that it cannot.
    for (const char* option : {"--check", "--mark-faults"}) {
        const std::vector<std::string> arguments =
            option == std::string("--check") ? std::vector<std::string>{"--check", image}
                                             : std::vector<std::string>{"--print", image, option};
        const Limited checked = run_limited(arguments, "/dev/null", err);
        EXPECT_TRUE(checked.status == 0 || checked.status == 1) << option << " " << checked.status;
        if (checked.status == 1) {
            EXPECT_EQ(checked.err, "zanthorvexillian: " + image +
                                       ": the check needs more memory than the process may have\n")
                << option;
        }
    }
}

// 128 GiB of 512-byte clusters: 266,336,256 clusters, a FAT of a gigabyte and a bitmap of
// 32 MiB, neither of which the maps may hold.
TEST_F(BoundedMemory, AnExfatVolumeOf266MClustersUnder512MiB) {
#if defined(ZV_SANITIZE)
    GTEST_SKIP() << "a sanitizer build reserves terabytes of address space";
#endif
    // mkfs.exfat writes the FAT, 1 GiB, before the holes are dug back.
    struct statvfs space {};
    ASSERT_EQ(::statvfs(tree_.root().c_str(), &space), 0);
    if (uint64_t{space.f_bavail} * space.f_frsize < (uint64_t{2} << 30)) {
        GTEST_SKIP() << "needs 2 GiB free in " << tree_.root();
    }
    const std::string image = path("exfat.img");
    run_ok("truncate -s 128G '" + image + "' && mkfs.exfat -c 512 '" + image +
           "' >/dev/null && fallocate --dig-holes '" + image + "'");
    const std::string err = path("err");
    constexpr uint64_t kClusters = 266'336'256;
    constexpr uint64_t kLines = (kClusters + 2 + 63) / 64;

    const Limited print = run_limited({"--print", image}, path("print.txt"), err);
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_LE(print.peak_kib, kStreamedPeakKib);
    EXPECT_EQ(std::filesystem::file_size(path("print.txt")), kLines * 76);
    // The minimal reader of the FAT and the bitmap, which shares no code with the tool.
    run_ok("'" + std::string(ZV_EXFAT_READER_LIMIT) + "' '" + image + "' | cmp - '" +
           path("print.txt") + "'");
    std::filesystem::remove(path("print.txt"));

    const Limited output =
        run_limited({"--print", image, "--output", path("map.txt")}, "/dev/null", err);
    EXPECT_EQ(output.status, 0) << output.err;
    EXPECT_LE(output.peak_kib, kStreamedPeakKib);
    EXPECT_EQ(std::filesystem::file_size(path("map.txt")), kLines * 77);
    std::filesystem::remove(path("map.txt"));

    const Limited picture = run_limited({"--picture", path("map.png"), image}, "/dev/null", err);
    EXPECT_EQ(picture.status, 0) << picture.err;
    EXPECT_LE(picture.peak_kib, kStreamedPeakKib);

    // The root's one cluster highlighted: a bit a cluster, 32 MiB, besides.
    const Limited highlight =
        run_limited({"--print", image, "--highlight", "/"}, path("root.txt"), err);
    EXPECT_EQ(highlight.status, 0) << highlight.err;
    EXPECT_LE(highlight.peak_kib, kStreamedPeakKib + static_cast<long>(kClusters / 8 / 1024));
    std::ifstream root(path("root.txt"));
    size_t lower = 0;
    for (std::string line; std::getline(root, line);)
        lower += static_cast<size_t>(std::count(line.begin() + 11, line.end(), 'e'));
    EXPECT_EQ(lower, 1u) << "the root's one cluster";
}

}  // namespace
}  // namespace zv::test

// The largest FAT32 volume that mkfs.fat makes, under an address-space limit far below what
// its FAT and the check's tables take: the check ends either whole or with its one line,
// never with an abort. A sanitizer build reserves terabytes of address space before main,
// so there the limit cannot be set and the test is skipped.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/image_files.h"
#include "tests/support/largest_fat32.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

class BatchMemory : public ToolInFolder {
  protected:
    // Runs the tool as tool() does, but under `ulimit -v` of 512 MiB.
    Ran limited(const std::string& arguments) {
        const std::string command = "cd '" + tree_.root().string() +
                                    "' && ulimit -v 524288 && timeout 120 '" + ZV_BINARY +
                                    "' >.out 2>.err " + arguments;
        const int status = std::system(command.c_str());
        Ran ran;
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ran.out = tree_.read(".out");
        ran.err = tree_.read(".err");
        return ran;
    }
};

TEST_F(BatchMemory, TheLargestFat32VolumeEndsWholeOrWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    // 2 TiB of 8 KiB clusters: some 268 M clusters, a FAT of a gigabyte, written as the
    // sparse file that mkfs.fat's layout gives without the two gigabytes it writes out.
    ASSERT_TRUE(write_largest_fat32(path("largest.img")));
    // Without the limit the check runs to its end, in the memory that it touches.
    const Ran whole = tool("--check largest.img");
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("Clusters: 268173562 free, 1 used"), std::string::npos) << whole.out;

    const std::string one_line =
        "zanthorvexillian: largest.img: the check needs more memory than the process may have\n";
    for (const char* job : {"--check largest.img", "--print largest.img --mark-faults"}) {
        const Ran ran = limited(job);
        if (ran.status == 0) {
            EXPECT_EQ(ran.err, "") << job;
        } else {
            EXPECT_EQ(ran.status, 1) << job << "\n" << ran.err;
            EXPECT_EQ(ran.err, one_line) << job;
        }
    }
}

}  // namespace
}  // namespace zv::test

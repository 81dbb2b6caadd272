// The look at standard output that every batch run makes before it writes: never a file
// that the run reads, never a block device, and no terminal for a picture.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "batch/batch_options.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

// Closes the descriptor it holds.
struct Descriptor {
    // Takes over the descriptor, which may be negative when the open failed; the tests check for
    // that afterwards.
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    // A copy would close the same number twice, and by then the number could belong to another
    // open file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// Puts status and message into one string, so that a single comparison checks both. The descriptor
// under test is passed as an argument, so the test program's own standard output stays as it is.
std::string refusal(const std::vector<std::string>& arguments, int standard_output) {
    const BatchParse parsed = parse_batch_options(arguments, standard_output);
    if (parsed.action != BatchAction::Fail) return "accepted";
    return "status " + std::to_string(parsed.status) + ": " + parsed.error;
}

TEST(StandardOutputCheck, AFileThatTheRunReadsIsRefusedWhateverTheCommand) {
    zv::test::TempTree tree{"standard-output"};
    tree.write("disk.img", "x");
    tree.write("FAT.SAV", "y");
    const std::string image = tree.path("disk.img").string();
    const std::string saved = tree.path("FAT.SAV").string();
    // Opened without O_TRUNC, so the file keeps its content. The parser receives only the
    // descriptor's number, not the path it was opened by.
    const Descriptor onto_image(::open(image.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const Descriptor onto_saved(::open(saved.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    const Descriptor elsewhere(
        ::open(tree.path("out.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_GE(onto_image.fd, 0);
    ASSERT_GE(onto_saved.fd, 0);
    ASSERT_GE(elsewhere.fd, 0);
    const std::string refused = "status 2: standard output: is a file that the run reads";
    // The refusal holds even where the result would go to another place, as with --output map.txt,
    // and where the image's name carries a suffix such as @1.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"--check", image},
                                               {"--print", image},
                                               {"--print", image + "@1"},
                                               {"--picture", "-", image},
                                               {"--print", image, "--output", "map.txt"}}) {
        EXPECT_EQ(refusal(command, onto_image.fd), refused) << command[0];
        // The same command passes with another regular file, so it is the match with the input
        // that counts, not the kind of file.
        EXPECT_EQ(refusal(command, elsewhere.fd), "accepted") << command[0];
    }
    EXPECT_EQ(refusal({"--print", "--saved", saved}, onto_saved.fd), refused);
    // With --demo the image is not among the inputs, so the descriptor refused above is accepted
    // here.
    EXPECT_EQ(refusal({"--print", "--demo"}, onto_image.fd), "accepted")
        << "a file that the run does not read";
}

TEST(StandardOutputCheck, ABlockDeviceIsRefused) {
    // O_PATH looks at the node without opening the device.
    int fd = -1;
    // With an error code to fill, a /dev that cannot be opened gives an empty loop instead of an
    // exception, and the test ends up skipped.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        if (!entry.is_block_file(error)) continue;
        fd = ::open(entry.path().c_str(), O_PATH | O_CLOEXEC);
        // A node that fails to open leaves fd at -1 and the search goes on, so after the loop a
        // negative fd means that none was usable.
        if (fd >= 0) break;
    }
    if (fd < 0) GTEST_SKIP() << "no block device in /dev";
    const Descriptor device(fd);
    EXPECT_EQ(refusal({"--print", "--demo"}, device.fd),
              "status 2: standard output: is a block device");
    // Naming standard output explicitly with "-" does not get past the check.
    EXPECT_EQ(refusal({"--print", "--demo", "--output", "-"}, device.fd),
              "status 2: standard output: is a block device");
}

TEST(StandardOutputCheck, OnlyAPictureRefusesATerminal) {
    // A pseudoterminal gives the test a real terminal even where it runs without one. O_NOCTTY
    // keeps it from becoming the controlling terminal of the test process.
    const Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(master.fd, 0);
    ASSERT_EQ(::grantpt(master.fd), 0);
    // The other end can be opened only once it is unlocked, so this comes before the open by name.
    // The master is declared first and therefore closed last.
    ASSERT_EQ(::unlockpt(master.fd), 0);
    const Descriptor terminal(::open(::ptsname(master.fd), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(terminal.fd, 0);
    EXPECT_EQ(refusal({"--picture", "-", "--demo"}, terminal.fd),
              "status 2: standard output: is a terminal: redirect it to a file or a pipe");
    // Here the picture goes to map.png, so its bytes would not reach the terminal.
    EXPECT_EQ(refusal({"--picture", "map.png", "--demo"}, terminal.fd), "accepted");
    EXPECT_EQ(refusal({"--print", "--demo", "--output", "-"}, terminal.fd), "accepted");
    EXPECT_EQ(refusal({"--check", "--demo"}, terminal.fd), "accepted");
}

}  // namespace
}  // namespace zv::batch

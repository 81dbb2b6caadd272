// Where the real binary's batch output goes, and what it refuses to write over: "-" as
// standard output, files that hold disk images, symbolic links, standard output that is a
// file the run reads or that is closed, and the messages of these failures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/imaging/demo_volume.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::test {
namespace {

// Runs the built binary through bash and judges it from outside, by its exit status, its two
// output streams and the files it leaves behind. The fixture writes demo.img into a temporary
// folder before each test, and every command line is run from inside that folder, so relative
// names in a command and path() mean the same files. shell() catches the outcome in the dot files
// .out, .err and .status and reads them back into a Ran; tool() is its short form for a single
// plain run. The next call overwrites those dot files, so a test must keep the returned Ran if it
// needs an earlier result.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

class BatchOutputs : public ::testing::Test {
  protected:
    BatchOutputs() { tree_.write("demo.img", host::make_demo_volume()); }

    // Runs `shell` (a bash command line in which TOOL stands for the binary) in the
    // temporary folder, bounded in time, with standard output and standard error caught
    // unless `shell` redirects them itself.
    Ran shell(const std::string& line) {
        std::string command = line;
        for (size_t at = command.find("TOOL"); at != std::string::npos;
             at = command.find("TOOL", at + 1)) {
            // Each TOOL in the line gets its own limit of 60 seconds. A run that hangs is ended by
            // timeout with status 124, so the test fails on its status and does not block.
            command.replace(at, 4, std::string("timeout 60 '") + ZV_BINARY + "'");
        }
        // The braces make the outer redirections cover the whole line, while a redirection written
        // inside it still wins for its own command. The echo must come directly after the group,
        // since $? holds only the status of the last command.
        const std::string whole = "cd '" + tree_.root().string() + "' && { " + command +
                                  "; } >.out 2>.err; echo $? >.status";
        // std::system hands the line to sh, so the bash script travels as one single-quoted
        // argument. It holds single quotes of its own, round the folder and the binary, which is
        // why it goes through quoted().
        const std::string wrapped = "bash -c '" + quoted(whole) + "'";
        // This is the status of the final echo, so 0 is expected even when the binary fails; the
        // binary's own status comes from .status.
        EXPECT_EQ(std::system(wrapped.c_str()), 0) << line;
        Ran ran;
        ran.status = std::stoi(tree_.read(".status"));
        ran.out = tree_.read(".out");
        ran.err = tree_.read(".err");
        return ran;
    }
    Ran tool(const std::string& arguments) { return shell("TOOL " + arguments); }

    static std::string quoted(const std::string& text) {
        std::string out;
        // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
        // escaped quote and opens it again: it's becomes it'\''s.
        for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out;
    }
    std::string path(const std::string& name) const { return tree_.path(name).string(); }

    TempTree tree_{"batch-outputs"};
};

TEST_F(BatchOutputs, DashIsStandardOutputForThePictureAndTheMapFile) {
    ASSERT_EQ(tool("--picture file.png --demo").status, 0);
    // Through a pipe, as `--picture - --demo | display` reads it.
    const Ran piped = shell("set -o pipefail; TOOL --picture - --demo | cat >piped.png");
    // With pipefail a failure of the binary shows here; without it the status would be that of
    // cat, which ends the pipe.
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(tree_.read("piped.png") == tree_.read("file.png"));
    // The decoder checks the PNG signature and that IHDR says 8-bit RGB, and decodes every
    // row: it prints the size, then the colours of the first squares.
    const std::string decoded =
        run_ok("python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py' '" +
               path("piped.png") + "' 28 4");
    EXPECT_EQ(std::count(decoded.begin(), decoded.end(), '\n'), 5) << decoded;

    ASSERT_EQ(tool("--print --demo --output MAP.TXT").status, 0);
    const Ran map = tool("--print --demo --output -");
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_TRUE(map.out == tree_.read("MAP.TXT")) << "the map file's CR LF bytes";
    // A dash taken as an ordinary name would have left a file called "-" in the folder.
    EXPECT_FALSE(std::filesystem::exists(path("-")));
}

TEST_F(BatchOutputs, AFileThatHoldsADiskImageIsNeverReplaced) {
    // The marks one byte off hold no image, and are replaced as any file is.
    const auto holding = [](size_t at, const std::string& mark) {
        // Long enough for the furthest mark, 8 bytes at 4096, and the filler holds none of the
        // marks itself.
        std::string bytes(8192, 'x');
        bytes.replace(at, mark.size(), mark);
        return bytes;
    };
    // The boot mark counts only at bytes 510 and 511. short.img is 511 bytes long, so it has the
    // 0x55 but no 0xAA. picture.png does have both bytes in place, but begins with the PNG
    // signature and so may be replaced.
    const struct {
        const char* name;
        std::string bytes;
        bool image;
    } files[] = {
        {"mbr.img", holding(510, "\x55\xAA"), true},
        {"gpt512.img", holding(512, "EFI PART"), true},
        {"gpt4096.img", holding(4096, "EFI PART"), true},
        {"mark_at_511.img", holding(511, "\x55\xAA"), false},
        {"gpt_at_513.img", holding(513, "EFI PART"), false},
        {"short.img", std::string(510, 'x') + "\x55", false},
        {"picture.png", "\x89PNG\r\n\x1a\n" + holding(510, "\x55\xAA").substr(8), false},
    };
    for (const auto& file : files) {
        for (const std::string option : {"--picture", "--print --demo --output"}) {
            // Written afresh for each option, because a successful first run has already replaced
            // the bytes that the second one must meet.
            tree_.write(file.name, file.bytes);
            const Ran ran =
                tool(option + " " + file.name + (option == "--picture" ? " --demo" : ""));
            if (file.image) {
                EXPECT_EQ(ran.status, 1) << file.name << " " << option;
                // The message names the last word of the option. For "--print --demo --output"
                // that is "--output"; "--picture" has no space, so rfind gives npos, and npos + 1
                // wraps to 0 and keeps the whole word.
                EXPECT_EQ(ran.err, "zanthorvexillian: " + option.substr(option.rfind(' ') + 1) +
                                       " " + file.name +
                                       ": holds a disk or volume image, which is never "
                                       "replaced: remove it first\n");
                EXPECT_TRUE(tree_.read(file.name) == file.bytes) << file.name;
            } else {
                EXPECT_EQ(ran.status, 0) << file.name << " " << option << ran.err;
                // Status 0 alone would not show that the file was really written.
                EXPECT_FALSE(tree_.read(file.name) == file.bytes) << file.name;
            }
        }
    }
    // A FAT volume that another run reads, through a link.
    std::filesystem::create_symlink("demo.img", path("v2.img"));
    const Ran onto_volume = tool("--picture v2.img --demo");
    EXPECT_EQ(onto_volume.status, 1);
    EXPECT_TRUE(read_bytes(path("demo.img")) == host::make_demo_volume());
}

TEST_F(BatchOutputs, ALinkIsResolvedOnceAndADanglingOneRefused) {
    tree_.write("maps/OLD.TXT", std::string(100, 'z'));
    tree_.make_directory("links");
    // A relative target is resolved from the link's own folder, links, and not from the folder the
    // binary runs in.
    std::filesystem::create_symlink("../maps/OLD.TXT", path("links/MAP.TXT"));
    const Ran through = tool("--print --demo --output links/MAP.TXT");
    ASSERT_EQ(through.status, 0) << through.err;
    // The map must land in the link's target, with the link itself left in place.
    EXPECT_TRUE(std::filesystem::is_symlink(path("links/MAP.TXT")));
    EXPECT_EQ(tree_.read("maps/OLD.TXT").substr(0, 12), "00000000: SS");
    // Both folders are counted, since a leftover could lie beside the link or beside its target.
    // One name each is right: OLD.TXT and MAP.TXT.
    for (const char* folder : {"maps", "links"}) {
        size_t names = 0;
        for (const auto& entry : std::filesystem::directory_iterator(path(folder))) {
            (void)entry;
            ++names;
        }
        EXPECT_EQ(names, 1u) << folder << ": no temporary file is left";
    }

    std::filesystem::create_symlink("nowhere/MAP.PNG", path("dangling.png"));
    // Unlike the first link, this one points into a folder that exists, so writing through it
    // could create NEW.TXT; the last check shows that it does not.
    std::filesystem::create_symlink("NEW.TXT", path("dangling.txt"));
    for (const std::string arguments :
         {"--picture dangling.png --demo", "--print --demo --output dangling.txt"}) {
        const Ran ran = tool(arguments);
        EXPECT_EQ(ran.status, 2) << arguments;
        EXPECT_NE(ran.err.find(": is a dangling symbolic link\n"), std::string::npos) << ran.err;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(path("dangling.txt")));
    EXPECT_FALSE(std::filesystem::exists(path("NEW.TXT")));
}

TEST_F(BatchOutputs, StandardOutputIsNeverAFileThatTheRunReads) {
    const std::vector<uint8_t> demo = host::make_demo_volume();
    // Bytes 512 to 2047 of the volume, 1536 in all, beginning where its FAT begins.
    tree_.write("FAT.SAV", std::vector<uint8_t>(demo.begin() + 512, demo.begin() + 2048));
    // The shell opens these files with >> or 1<>, which do not truncate; a plain > would empty the
    // file before the binary started. The last line sends its map to MAP.TXT and is refused all
    // the same, before that file is made.
    for (const std::string line :
         {"TOOL --check demo.img >>demo.img", "TOOL --print demo.img 1<>demo.img",
          "TOOL --picture - demo.img >>demo.img", "TOOL --print --saved FAT.SAV >>FAT.SAV",
          "TOOL --print demo.img --output MAP.TXT >>demo.img"}) {
        const Ran ran = shell(line);
        EXPECT_EQ(ran.status, 2) << line;
        EXPECT_NE(ran.err.find("zanthorvexillian: standard output: is a file that the run reads"),
                  std::string::npos)
            << line << "\n"
            << ran.err;
    }
    EXPECT_TRUE(read_bytes(path("demo.img")) == demo);
    // Appended output would have made the saved FAT longer than the 1536 bytes written above.
    EXPECT_EQ(read_bytes(path("FAT.SAV")).size(), 1536u);
    EXPECT_FALSE(std::filesystem::exists(path("MAP.TXT")));
}

TEST_F(BatchOutputs, AClosedStandardOutputFailsAlikeForEveryCommand) {
    // Two ways to an unusable standard output: >&- closes it, and 1</dev/null leaves it open for
    // reading only. A write fails with EBADF in both, hence the one message.
    for (const std::string line :
         {"TOOL --check demo.img --json >&-", "TOOL --check demo.img 1</dev/null",
          "TOOL --print demo.img >&-", "TOOL --print demo.img 1</dev/null",
          "TOOL --picture - demo.img >&-", "TOOL --print --demo --output - >&-"}) {
        const Ran ran = shell(line);
        EXPECT_EQ(ran.status, 1) << line;
        EXPECT_EQ(ran.err, "zanthorvexillian: standard output: Bad file descriptor\n") << line;
    }
    // Nothing goes to standard output here, so its being closed is nothing to report.
    const Ran elsewhere = shell("TOOL --print demo.img --output MAP.TXT >&-");
    EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
    EXPECT_EQ(tree_.read("MAP.TXT").substr(0, 12), "00000000: SS");
}

TEST_F(BatchOutputs, AnAnswerThatCannotBeWrittenIsAWriteError) {
    for (const std::string arguments : {"--help", "--version", "--print --demo --help", "-h"}) {
        // /dev/full opens normally and fails each write with ENOSPC, so the error can only be met
        // while writing the answer.
        const Ran full = tool(arguments + " >/dev/full");
        EXPECT_EQ(full.status, 1) << arguments;
        EXPECT_EQ(full.err, "zanthorvexillian: write error: No space left on device\n")
            << arguments;
        const Ran closed = tool(arguments + " >&-");
        EXPECT_EQ(closed.status, 1) << arguments;
        EXPECT_EQ(closed.err, "zanthorvexillian: write error: Bad file descriptor\n") << arguments;
    }
}

TEST_F(BatchOutputs, OptionMessagesNameWhatTheOptionNeeds) {
    // The first two rows differ only in having a source: the complaint about --json is the same
    // with and without one.
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--json", "--json: needs --check, --owner, --deleted or --compare"},
        {"--json --demo", "--json: needs --check, --owner, --deleted or --compare"},
        {"--mark-faults --demo", "--mark-faults: needs --print or --picture"},
        {"--highlight A --demo", "--highlight: needs --print, --picture or --explore"},
        {"--output x --demo", "--output: needs --print or --recover"},
    };
    for (const auto& c : cases) {
        const Ran ran = tool(c.arguments);
        EXPECT_EQ(ran.status, 2) << c.arguments;
        EXPECT_EQ(ran.err, "zanthorvexillian: " + std::string(c.message) +
                               "\nTry 'zanthorvexillian --help' for more information.\n")
            << c.arguments;
    }
}

// A boot sector may put the FAT past the end of the image: the message gives where the
// image really ends and the FAT's bytes as the boot sector claims them.
TEST_F(BatchOutputs, AFatPastTheImageIsNamedWithTheImagesRealEnd) {
    const std::vector<uint8_t> demo = host::make_demo_volume();
    // The word at 0x16 of the boot sector is the number of sectors in one FAT, here of 512 bytes
    // each.
    const size_t fat_bytes = size_t{word_at(demo, 0x16)} * 512;
    std::vector<uint8_t> past(demo.begin(), demo.begin() + 65536);
    // The reserved sector count is stored low byte first, so 0 then 1 reads as 0x0100. The FAT
    // then starts at twice the image's 65536 bytes, with none of it inside.
    past[0x0E] = 0;  // 256 reserved sectors: the FAT from byte 131072
    past[0x0F] = 1;
    write_bytes(path("past.img"), past);
    // Here the boot sector is unchanged and the FAT starts inside the image but is cut. This holds
    // only while the demo's FAT is longer than 3000 - 512 = 2488 bytes.
    write_bytes(path("inside.img"), std::vector<uint8_t>(demo.begin(), demo.begin() + 3000));
    // The messages give the FAT's last byte, not the one after it, hence the - 1: a FAT of 4096
    // bytes from 131072 would end at 135167.
    const struct {
        const char* image;
        std::string message;
    } cases[] = {
        {"past.img",
         "the image ends at byte 65536, and the boot sector puts the FAT at bytes "
         "131072 to " +
             std::to_string(131072 + fat_bytes - 1)},
        {"inside.img",
         "the image ends at byte 3000, and the boot sector puts the FAT at bytes "
         "512 to " +
             std::to_string(512 + fat_bytes - 1)},
    };
    for (const auto& c : cases) {
        const Ran ran = tool(std::string("--print ") + c.image);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.err, "zanthorvexillian: " + std::string(c.image) +
                               ": the FAT is cut short: " + c.message + "\n");
    }
}

}  // namespace
}  // namespace zv::test

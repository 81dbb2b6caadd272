/*
 * Checks how a command line becomes a ParsedOptions, what a --screen file may be, and how words
 * become a DOS command tail. The fixture's tests give parse_options mounters that return
 * InertDrive objects and log each call, so a drive's origin tells which mounter made it and the
 * log tells whether mounting began. The ScreenFileOption tests use standard_mounters() and real
 * files instead, because those refusals depend on what lies at the path. The CommandTail tests
 * need neither and look at the bytes of the finished tail.
 */
#include "host/linux/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/bios_keys.h"
#include "console/exit_status.h"
#include "host/dos/command_tail.h"
#include "host/imaging/fat_image_builder.h"
#include "host/linux/screen_file.h"
#include "tests/support/inert_drive.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::InertDrive;
using zv::test::TempTree;

// The index counts drive letters from A = 0, so 2 is C: and 7 is H:. An empty slot and a drive of
// another type both fail the cast and give "(none)".
std::string origin_of(const DriveTable& drives, int index) {
    const auto* drive = dynamic_cast<const InertDrive*>(drives[index].get());
    return drive ? drive->origin : "(none)";
}

// Mounters that record what was asked of them; an image called "bad.img" has no FAT.
class OptionsTest : public ::testing::Test {
  protected:
    // One byte of content will do, because these mounters never open the files, but they must
    // exist: a missing path is refused before a mounter is called.
    OptionsTest() {
        tree_.make_directory("dir");
        tree_.write("disk.img", "x");
        tree_.write("bad.img", "x");
        tree_.write("odd@1", "x");
        mounters_.directory = [this](const std::string& path) {
            calls_.push_back("dir " + path);
            return MountResult{std::make_unique<InertDrive>("dir " + path), ""};
        };
        mounters_.image = [this](const std::string& path, int partition) {
            calls_.push_back("image " + path + " " + std::to_string(partition));
            // The call is logged above this line, so a refused image still counts as an attempt.
            // The parser puts this text after the option, as in "--mount E=...: no FAT volume
            // found".
            if (path.ends_with("bad.img")) return MountResult{nullptr, "no FAT volume found"};
            return MountResult{
                std::make_unique<InertDrive>("image " + path + " " + std::to_string(partition)),
                ""};
        };
        mounters_.demo = [this] {
            calls_.push_back("demo");
            return MountResult{std::make_unique<InertDrive>("demo"), ""};
        };
    }

    // The working directory need not exist, since the directory mounter only records the path it
    // is given.
    ParsedOptions parse(std::vector<std::string> arguments) {
        return parse_options(arguments, mounters_, "/work/here");
    }
    std::string path(const std::string& name) { return tree_.path(name).string(); }

    TempTree tree_;
    Mounters mounters_;
    std::vector<std::string> calls_;
};

TEST_F(OptionsTest, DriveCIsTheWorkingDirectory) {
    const ParsedOptions parsed = parse({});
    ASSERT_EQ(parsed.action, OptionsAction::Run) << parsed.error;
    EXPECT_EQ(origin_of(parsed.drives, 2), "dir /work/here");
    EXPECT_FALSE(parsed.settings.headless);
    EXPECT_TRUE(parsed.settings.tail_words.empty());
}

TEST_F(OptionsTest, MountsDirectoriesImagesPartitionsAndTheDemo) {
    // The lower-case e lands on E:, index 4. In "--mount=F=...@2" the first "=" ends the option's
    // name and the second belongs to L=PATH; the 2 after "@" reaches the mounter as the partition,
    // while H= has no suffix and passes 0.
    const ParsedOptions parsed =
        parse({"--mount", "e=" + path("dir"), "--mount=F=" + path("disk.img") + "@2", "--mount",
               "G=" + path("odd@1"), "--mount", "H=" + path("disk.img"), "--demo"});
    ASSERT_EQ(parsed.action, OptionsAction::Run) << parsed.error;
    EXPECT_EQ(origin_of(parsed.drives, 4), "dir " + path("dir"));
    EXPECT_EQ(origin_of(parsed.drives, 5), "image " + path("disk.img") + " 2");
    // A file whose own name ends in "@1" is that file, whole.
    EXPECT_EQ(origin_of(parsed.drives, 6), "image " + path("odd@1") + " 0");
    EXPECT_EQ(origin_of(parsed.drives, 7), "image " + path("disk.img") + " 0");
    EXPECT_EQ(origin_of(parsed.drives, 3), "demo");
}

TEST_F(OptionsTest, ScriptHeadlessScreenAndTail) {
    const ParsedOptions parsed = parse({"--headless", "--screen", "out.bin", "--keys", "T",
                                        "--keys=<Enter>", "--", "--demo", "a:fat", "16.sav"});
    ASSERT_EQ(parsed.action, OptionsAction::Run) << parsed.error;
    EXPECT_TRUE(parsed.settings.headless);
    EXPECT_EQ(parsed.settings.screen_file, "out.bin");
    // The two --keys options add up in order: T is character 'T' with scan code 14h, then comes
    // Enter. The vectors are compared whole, so a lost or swapped key fails.
    const std::vector<ScriptedKey> keys = {BiosKey{'T', 0x14}, bios::kEnter};
    EXPECT_EQ(parsed.settings.keys, keys);
    EXPECT_EQ(parsed.settings.tail_words, (std::vector<std::string>{"--demo", "a:fat", "16.sav"}));
    EXPECT_FALSE(parsed.drives[3]) << "--demo after -- is a word of the tail";
}

TEST_F(OptionsTest, TheFirstWordThatIsNoOptionStartsTheTail) {
    const ParsedOptions parsed = parse({"--headless", "name.sav", "--demo"});
    ASSERT_EQ(parsed.action, OptionsAction::Run) << parsed.error;
    EXPECT_EQ(parsed.settings.tail_words, (std::vector<std::string>{"name.sav", "--demo"}));
}

TEST_F(OptionsTest, HelpAndVersionMountNothing) {
    EXPECT_EQ(parse({"--mount", "D=" + path("disk.img"), "--help"}).action, OptionsAction::Help);
    EXPECT_EQ(parse({"--version"}).action, OptionsAction::Version);
    // The log spans both parses above, and the --mount in the first is a good one, so only --help
    // can have kept it from being carried out.
    EXPECT_TRUE(calls_.empty());
    EXPECT_EQ(version_text(), "zanthorvexillian 1.40\n");
    EXPECT_NE(usage_text().find("C:  the working directory"), std::string::npos);
}

TEST_F(OptionsTest, FaultsStopWithStatus2AndNameTheOption) {
    const std::string img = path("disk.img");
    // Partition numbers 0 and 129 sit just outside the range 1 to 128. D and d are the same drive,
    // and of two options that claim it the later one is blamed. In "A\xC1\x81" the A is at offset
    // 0, so the bad byte C1h is at offset 1.
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--mount"}, "--mount: needs a value"},
        {{"--mount", "1=" + img},
         "--mount 1=" + img + ": expected L=PATH with a drive letter L from A to Z"},
        {{"--mount", "DD=" + img},
         "--mount DD=" + img + ": expected L=PATH with a drive letter L from A to Z"},
        {{"--mount", "c=" + img}, "--mount c=" + img + ": drive C: is the working directory"},
        {{"--mount", "D=" + img, "--mount", "d=" + img},
         "--mount d=" + img + ": drive D: is already mounted by --mount D=" + img},
        {{"--demo", "--mount", "D=" + img},
         "--mount D=" + img + ": drive D: is the demo volume of --demo"},
        {{"--mount", "D=" + img, "--demo"},
         "--demo: drive D: is already mounted by --mount D=" + img},
        {{"--mount", "E="}, "--mount E=: no path after the \"=\""},
        {{"--mount", "E=/no/such/file"}, "--mount E=/no/such/file: no such file or directory"},
        {{"--mount", "E=" + path("bad.img")},
         "--mount E=" + path("bad.img") + ": no FAT volume found"},
        {{"--mount", "E=" + img + "@"},
         "--mount E=" + img + "@: no partition number after the \"@\""},
        {{"--mount", "E=" + img + "@0"},
         "--mount E=" + img + "@0: partition number 0 is not 1 to 128"},
        {{"--mount", "E=" + img + "@129"},
         "--mount E=" + img + "@129: partition number 129 is not 1 to 128"},
        {{"--mount", "E=" + path("dir") + "@1"},
         "--mount E=" + path("dir") + "@1: a directory has no partitions"},
        {{"--keys", "<Foo>"}, "--keys <Foo>: unknown key name <Foo>"},
        {{"--keys", "A\xC1\x81"}, "--keys A\xC1\x81: not UTF-8 at byte offset 1 (C1h)"},
        {{"--screen", "x.txt"}, "--screen: needs --headless"},
        {{"--headless=yes"}, "--headless=yes: takes no value"},
        {{"--frobnicate"}, "--frobnicate: unknown option"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = parse(c.arguments);
        EXPECT_EQ(parsed.action, OptionsAction::Fail) << c.error;
        EXPECT_EQ(parsed.status, exit_status::kOptionError) << c.error;
        EXPECT_EQ(parsed.error, c.error);
    }
}

// Writing the last screen over a volume that the run maps would destroy it: refused
// before the run starts, so that the user learns it before the keys are spent.
TEST(ScreenFileOption, NeverAMountedImageNorABlockDevice) {
    TempTree tree;
    const std::string image = tree.path("disk.img").string();
    // The last parse below must end in Run, so the image has to hold a volume that the standard
    // mounters accept.
    FatImageBuilder(Geometry::fat12(2000)).write_to(image);
    const std::string cwd = tree.root().string();
    ParsedOptions parsed = parse_options({"--mount", "D=" + image, "--headless", "--screen", image},
                                         standard_mounters(), cwd);
    EXPECT_EQ(parsed.action, OptionsAction::Fail);
    EXPECT_EQ(parsed.status, exit_status::kOptionError);
    EXPECT_EQ(parsed.error, "--screen " + image + ": is a mounted image");

    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
        if (!entry.is_block_file(error)) continue;
        const std::string device = entry.path().string();
        parsed = parse_options({"--headless", "--screen", device}, standard_mounters(), cwd);
        EXPECT_EQ(parsed.action, OptionsAction::Fail);
        EXPECT_EQ(parsed.error, "--screen " + device + ": is a block device");
        // One block device is enough; on a system that has none the loop ends without checking
        // anything.
        break;
    }

    // The same image is mounted, but the screen goes to a new name beside it: the refusal is for
    // the image itself, not for its folder.
    parsed = parse_options(
        {"--mount", "D=" + image, "--headless", "--screen", tree.path("screen.txt").string()},
        standard_mounters(), cwd);
    EXPECT_EQ(parsed.action, OptionsAction::Run) << parsed.error;
}

// Anything but a regular file is refused when the options are read, and again on the
// open file, so that a FIFO swapped in after the check cannot hold the end of the run.
TEST(ScreenFileOption, OnlyARegularFileOrANewOne) {
    TempTree tree;
    const std::string fifo = tree.path("screen.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    tree.make_directory("folder");
    const struct {
        std::string path;
        const char* refusal;
    } cases[] = {
        {fifo, "is a FIFO"},
        {"/dev/null", "is a device"},
        {tree.path("folder").string(), "is a directory"},
    };
    for (const auto& c : cases) {
        const ParsedOptions parsed = parse_options({"--headless", "--screen", c.path},
                                                   standard_mounters(), tree.root().string());
        EXPECT_EQ(parsed.status, exit_status::kOptionError) << c.path;
        EXPECT_EQ(parsed.error, "--screen " + c.path + ": " + c.refusal);
        // Made after the options were read: refused at the write, without blocking.
        EXPECT_EQ(write_screen_file(c.path, "screen", {}), c.refusal);
    }
    const std::string fresh = tree.path("new.txt").string();
    EXPECT_EQ(write_screen_file(fresh, "screen", {}), "");
    EXPECT_EQ(tree.read("new.txt"), "screen");
}

TEST_F(OptionsTest, NothingIsMountedAfterASyntaxFault) {
    // The good --mount comes before the bad key name, so mounting while still reading the words
    // would leave an entry in the log.
    parse({"--mount", "D=" + path("disk.img"), "--keys", "<Nope>"});
    EXPECT_TRUE(calls_.empty());
}

TEST(CommandTail, WordsJoinedByBlanksAsDosCarriesThem) {
    const CommandTail tail = make_command_tail({"a:fat", "16.sav"});
    // Byte 0 is the length, with one blank before each word: 1 + 5 + 1 + 6 = 13. The closing 0Dh
    // at index 14 is not counted.
    EXPECT_EQ(tail[0], 13);
    EXPECT_EQ(std::string(tail.begin() + 1, tail.begin() + 14), " a:fat 16.sav");
    EXPECT_EQ(tail[14], 0x0D);
}

TEST(CommandTail, CutAt127CharactersAndInCodePage437) {
    // The blank and 200 letters make 201 characters; the cut keeps the blank and 126 letters, the
    // last at index 127.
    const CommandTail long_tail = make_command_tail({std::string(200, 'x')});
    EXPECT_EQ(long_tail[0], 127);
    EXPECT_EQ(long_tail[127], 'x');

    // C3 A9 is é, which code page 437 has at 82h. E2 82 AC is the euro sign, which it lacks, so a
    // "?" takes its place: blank, caf, 82h, blank and "?" make 7.
    const CommandTail accented = make_command_tail({"caf\xc3\xa9", "\xe2\x82\xac"});
    EXPECT_EQ(accented[0], 7);
    EXPECT_EQ(std::string(accented.begin() + 1, accented.begin() + 8), " caf\x82 ?");
    EXPECT_EQ(make_command_tail({})[0], 0);
}

// An overlong "A", a surrogate, a cut-off character and a stray continuation byte: each
// byte of them goes, and what is UTF-8 around them stays.
TEST(CommandTail, EachByteThatIsNotUtf8IsDropped) {
    const CommandTail tail = make_command_tail({"\xC1\x81x\xED\xA0\x80y", "caf\xC3",
                                                "\xE2\x82"
                                                "z\x80\xC3\xA9"});
    // Unlike a character that the code page lacks, a broken sequence leaves no "?" behind. C1 81
    // and ED A0 80 vanish around x and y, the C3 after caf does not swallow the blank, and E2 82
    // and the lone 80 vanish around z, which leaves 10 characters.
    const std::string text = " xy caf z\x82";
    EXPECT_EQ(tail[0], text.size());
    EXPECT_EQ(std::string(tail.begin() + 1, tail.begin() + 1 + text.size()), text);
}

}  // namespace
}  // namespace zv::host

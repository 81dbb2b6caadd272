// Every command line of the PC program keeps its reading, its status and its message: a
// record of many lines, good and bad, each against what the tool made of it, with the
// mounts it asked for in their order. "%" stands for a folder that holds a directory, two
// images (bad.img has no FAT) and a file whose own name ends in "@1".
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "host/linux/options.h"
#include "tests/support/inert_drive.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::InertDrive;

// The search goes on after the inserted text, so it ends even when `to` contains `from`; `from`
// must not be empty, since an empty string is found at every position. With "%" as `from` and
// "/tmp/r" as `to`, "D=%/dir" becomes "D=/tmp/r/dir" and the search goes on at 2 + 6 = 8.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The interrupt has no character or scan code to print, so it gets a mark of its own. It must be
// told apart first: std::get throws when the variant holds something else.
std::string key_text(const ScriptedKey& key) {
    if (std::holds_alternative<ScriptedInterrupt>(key)) return "^C";
    const BiosKey bios = std::get<BiosKey>(key);
    // Two hex digits, a slash and two more, with the closing zero, take 6 of the 8 bytes: T gives
    // "54/14".
    char text[8];
    std::snprintf(text, sizeof text, "%02X/%02X", bios.character, bios.scan);
    return text;
}

// The whole reading of a command line as one line of text: the action, then each drive
// as the mounters made it, the keys as character/scan code, the settings and the tail.
std::string reading(const ParsedOptions& parsed) {
    // Only Run goes on to the drives and settings; the other actions return here, so whatever a
    // failed or help reading leaves in them never shows. There is no default case, which lets a
    // compiler's switch warning point here when an action is added.
    switch (parsed.action) {
        case OptionsAction::Help:
            return "help";
        case OptionsAction::Version:
            return "version";
        case OptionsAction::Fail:
            // The number tells 2, a fault in the options, from 1, a working directory that did not
            // mount.
            return "status " + std::to_string(parsed.status) + ": " + parsed.error;
        case OptionsAction::Run:
            break;
    }
    std::string text = "run";
    // Drives come out in letter order whatever the order of mounting, which is seen only in the
    // recorded calls. Index 4 becomes 'E'.
    for (size_t drive = 0; drive < parsed.drives.size(); ++drive) {
        if (!parsed.drives[drive]) continue;
        const auto* inert = dynamic_cast<const InertDrive*>(parsed.drives[drive].get());
        text +=
            std::string(" ") + static_cast<char>('A' + drive) + "=" + (inert ? inert->origin : "?");
    }
    const RunSettings& settings = parsed.settings;
    // Settings left empty add no text, so "--keys=" reads the same as no --keys at all.
    if (!settings.keys.empty()) {
        text += " keys";
        for (const ScriptedKey& key : settings.keys) text += " " + key_text(key);
    }
    if (settings.headless) text += " headless";
    if (!settings.screen_file.empty()) text += " screen=" + settings.screen_file;
    if (!settings.tail_words.empty()) {
        text += " tail";
        // The brackets keep the bounds of words visible: an empty word reads "[]", and one word
        // with a blank in it differs from two words.
        for (const std::string& word : settings.tail_words) text += " [" + word + "]";
    }
    return text;
}

TEST(ProgramCommandLines, EachLineKeepsItsReadingStatusMessageAndMounts) {
    zv::test::TempTree tree{"program-lines"};
    tree.make_directory("dir");
    tree.write("disk.img", "x");
    tree.write("bad.img", "x");
    tree.write("odd@1", "x");
    const std::string root = tree.root().string();

    // Mounters that note each call; a working directory called "gone" and an image called
    // "bad.img" do not mount.
    std::string calls;
    Mounters mounters;
    mounters.directory = [&](const std::string& path) {
        // Noted before the refusal, so a failed mount is on record too. The blank before and the
        // ";" after let the calls of one command line run together as one text.
        calls += " dir " + path + ";";
        if (path.ends_with("gone")) return MountResult{nullptr, "no such directory"};
        return MountResult{std::make_unique<InertDrive>("dir " + path), ""};
    };
    mounters.image = [&](const std::string& path, int partition) {
        const std::string origin = "image " + path + " " + std::to_string(partition);
        calls += " " + origin + ";";
        if (path.ends_with("bad.img")) return MountResult{nullptr, "no FAT volume found"};
        return MountResult{std::make_unique<InertDrive>(origin), ""};
    };
    mounters.demo = [&] {
        calls += " demo;";
        return MountResult{std::make_unique<InertDrive>("demo"), ""};
    };

    // The rows also pin the order of the checks. With bad.img on E: and a missing file on F:, only
    // E: is reported, since mounts are made one after another and stop at the first failure.
    // --help beats --version even when it comes second.
    const struct {
        // An option that needs a value takes the next word whatever it looks like. "--keys --demo"
        // types six keys and mounts no demo, and "--screen --headless" names a file "--headless",
        // which leaves the run without --headless and so fails.
        std::vector<std::string> arguments;
        // Holds "%" where the real text has the folder's path. Among the keys, 2D/0C is the minus
        // sign, "<C-C>" reads as ^C, and "<<" as a single "<", 3C/33.
        std::string reading;
        // Empty when nothing was asked of a mounter, as for help, version and faults found before
        // mounting. Otherwise the options' mounts come first, in their order on the line, and C:
        // comes last, so "--demo" gives " demo; dir /work/here;".
        std::string calls;
        // Rows that leave this out get the default; the one that sets it has the working directory
        // refuse to mount.
        std::string working_directory = "/work/here";
    } rows[] = {
        {{}, "run C=dir /work/here", " dir /work/here;"},
        {{},
         "status 1: working directory /work/gone: no such directory",
         " dir /work/gone;",
         "/work/gone"},
        {{"--demo"}, "run C=dir /work/here D=demo", " demo; dir /work/here;"},
        {{"--demo", "--demo"}, "run C=dir /work/here D=demo", " demo; dir /work/here;"},
        // --mount: letters, paths, partitions, in either form of value.
        {{"--mount", "e=%/dir", "--mount=F=%/disk.img@2", "--mount", "G=%/odd@1", "--mount",
          "H=%/disk.img", "--demo"},
         "run C=dir /work/here D=demo E=dir %/dir F=image %/disk.img 2 G=image %/odd@1 0 "
         "H=image %/disk.img 0",
         " dir %/dir; image %/disk.img 2; image %/odd@1 0; image %/disk.img 0; demo; dir "
         "/work/here;"},
        {{"--mount"}, "status 2: --mount: needs a value", ""},
        {{"--mount", "1=%/disk.img"},
         "status 2: --mount 1=%/disk.img: expected L=PATH with a drive letter L from A to Z",
         ""},
        {{"--mount", "DD=%/disk.img"},
         "status 2: --mount DD=%/disk.img: expected L=PATH with a drive letter L from A to Z",
         ""},
        {{"--mount", "=%/disk.img"},
         "status 2: --mount =%/disk.img: expected L=PATH with a drive letter L from A to Z",
         ""},
        {{"--mount=D"},
         "status 2: --mount D: expected L=PATH with a drive letter L from A to Z",
         ""},
        {{"--mount", "c=%/disk.img"},
         "status 2: --mount c=%/disk.img: drive C: is the working directory",
         ""},
        {{"--mount", "D=%/disk.img", "--mount", "d=%/dir"},
         "status 2: --mount d=%/dir: drive D: is already mounted by --mount D=%/disk.img",
         ""},
        {{"--demo", "--mount", "D=%/disk.img"},
         "status 2: --mount D=%/disk.img: drive D: is the demo volume of --demo",
         ""},
        {{"--mount", "d=%/disk.img", "--demo"},
         "status 2: --demo: drive D: is already mounted by --mount d=%/disk.img",
         ""},
        {{"--mount", "E="}, "status 2: --mount E=: no path after the \"=\"", ""},
        {{"--mount", "E=/no/such/file"},
         "status 2: --mount E=/no/such/file: no such file or directory",
         ""},
        {{"--mount", "E=%/bad.img", "--mount", "F=/no/such/file"},
         "status 2: --mount E=%/bad.img: no FAT volume found",
         " image %/bad.img 0;"},
        {{"--mount", "E=%/disk.img@"},
         "status 2: --mount E=%/disk.img@: no partition number after the \"@\"",
         ""},
        {{"--mount", "E=%/disk.img@0"},
         "status 2: --mount E=%/disk.img@0: partition number 0 is not 1 to 128",
         ""},
        {{"--mount", "E=%/disk.img@129"},
         "status 2: --mount E=%/disk.img@129: partition number 129 is not 1 to 128",
         ""},
        {{"--mount", "E=%/dir@1"},
         "status 2: --mount E=%/dir@1: a directory has no partitions",
         ""},
        // --keys: gathered over every --keys, read when the option is.
        {{"--keys", "T", "--keys=<Enter>"},
         "run C=dir /work/here keys 54/14 0D/1C",
         " dir /work/here;"},
        {{"--keys="}, "run C=dir /work/here", " dir /work/here;"},
        {{"--keys", "--demo"},
         "run C=dir /work/here keys 2D/0C 2D/0C 64/20 65/12 6D/32 6F/18",
         " dir /work/here;"},
        {{"--keys", "<C-C><<"}, "run C=dir /work/here keys ^C 3C/33", " dir /work/here;"},
        {{"--keys", "<Foo>"}, "status 2: --keys <Foo>: unknown key name <Foo>", ""},
        {{"--mount", "D=%/disk.img", "--keys", "<Nope>"},
         "status 2: --keys <Nope>: unknown key name <Nope>",
         ""},
        // --headless and --screen.
        {{"--headless", "--screen", "a", "--screen", "b"},
         "run C=dir /work/here headless screen=b",
         " dir /work/here;"},
        {{"--screen", "x"}, "status 2: --screen: needs --headless", ""},
        {{"--screen", "--headless"}, "status 2: --screen: needs --headless", ""},
        {{"--mount", "E=%/dir", "--screen", "s"}, "status 2: --screen: needs --headless", ""},
        {{"--screen=", "--headless"}, "status 2: --screen: needs a file name", ""},
        {{"--headless", "--screen", "a", "--screen="}, "status 2: --screen: needs a file name", ""},
        {{"--headless", "--screen", "/dev/null"}, "status 2: --screen /dev/null: is a device", ""},
        {{"--headless", "--screen", "%/dir"}, "status 2: --screen %/dir: is a directory", ""},
        {{"--headless=yes"}, "status 2: --headless=yes: takes no value", ""},
        // Unknown options, and where the options end.
        {{"--frob"}, "status 2: --frob: unknown option", ""},
        {{"-x"}, "status 2: -x: unknown option", ""},
        {{"--frob=1"}, "status 2: --frob=1: takes no value", ""},
        {{"-"}, "run C=dir /work/here tail [-]", " dir /work/here;"},
        {{"--headless", "name.sav", "--demo"},
         "run C=dir /work/here headless tail [name.sav] [--demo]",
         " dir /work/here;"},
        {{"--", "--demo", "a:fat", "16.sav"},
         "run C=dir /work/here tail [--demo] [a:fat] [16.sav]",
         " dir /work/here;"},
        {{"--headless", "--", "x", "--", "y"},
         "run C=dir /work/here headless tail [x] [--] [y]",
         " dir /work/here;"},
        {{"--demo", "", "x"}, "run C=dir /work/here D=demo tail [] [x]", " demo; dir /work/here;"},
        // --help and --version win over every later check, not over a fault of form.
        {{"--mount", "D=%/disk.img", "--help"}, "help", ""},
        {{"--mount", "E=/no/such/file", "--version"}, "version", ""},
        {{"--screen", "x", "--help"}, "help", ""},
        {{"--version", "--help"}, "help", ""},
        {{"-h"}, "help", ""},
        {{"--version"}, "version", ""},
        {{"--help=1"}, "status 2: --help=1: takes no value", ""},
        {{"--help", "--frob"}, "status 2: --frob: unknown option", ""},
        {{"--frob", "--help"}, "status 2: --frob: unknown option", ""},
        {{"--help", "--mount", "C=x"},
         "status 2: --mount C=x: drive C: is the working directory",
         ""},
        {{"--", "--help"}, "run C=dir /work/here tail [--help]", " dir /work/here;"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> arguments;
        std::string shown;
        // The parser gets the real path, while the text for a failure message keeps "%" and so
        // matches the row as written.
        for (const std::string& argument : row.arguments) {
            arguments.push_back(replaced(argument, "%", root));
            shown += " " + argument;
        }
        // The mounters append to one string shared by the rows, so it must be emptied before each
        // parse, or a row would also show the calls of those before it.
        calls.clear();
        const ParsedOptions parsed = parse_options(arguments, mounters, row.working_directory);
        EXPECT_EQ(replaced(reading(parsed), root, "%"), row.reading) << "command line:" << shown;
        // Checked apart from the reading, because a failed parse reads as its message alone: the
        // row with bad.img shows here that the image was tried and nothing after it, C: included.
        EXPECT_EQ(replaced(calls, root, "%"), row.calls) << "command line:" << shown;
    }
}

}  // namespace
}  // namespace zv::host

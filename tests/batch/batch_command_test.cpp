// The batch options of the real binary: --output byte for byte against what the PC
// program's S writes, --saved against V, the check's faults on the map and in the picture,
// and the exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/imaging/demo_volume.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

// The tests built on saved_by_s() run the same binary twice: once headless and driven by keys,
// whose saved map is the expected text, and once with batch options that must produce the same
// map. Arguments to tool() may name files relative to the test's folder, as in "--print past.img",
// while commands given to run_ok() spell out the full path with path().
class BatchCommand : public ToolInFolder {
  protected:
    // The map that the PC program saves with S after the keys `before` have built it.
    std::string saved_by_s(const std::string& options, const std::string& before) {
        // Several cases in one test save to the same name. Without this removal, a run that saved
        // nothing would leave the previous case's map to be read as this one's.
        std::filesystem::remove(path("MAP.TXT"));
        // The keys stand inside single quotes on a shell command line, so `before` must not
        // contain a single quote itself. <Esc> comes after the caller's keys and before S, and the
        // final X ends the program so that the run can return.
        const Ran ran =
            tool("--headless " + options + " --keys '" + before + "<Esc>SMAP.TXT<Enter>X'");
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
        // void. After a failed run the function still goes on to read MAP.TXT.
        EXPECT_EQ(ran.status, 0) << options << " " << before << "\n" << ran.err;
        return tree_.read("MAP.TXT");
    }
};

// The saved file ends its lines in CR LF and the map on standard output in LF alone, so the
// expected text loses its CRs before it is compared with printed output. A full line is thus 76
// bytes in a file and 75 on standard output.
std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

TEST_F(BatchCommand, OutputIsByteForByteWhatSWrites) {
    // A volume that mkfs.fat formatted and mtools filled: B.BIN lies in two forward runs
    // around C.BIN, A.BIN deleted between them.
    const std::string image = path("frag.img");
    // -C creates the image and takes its size in KiB, so 40960 makes 40 MiB.
    run_ok("mkfs.fat -C -F 16 -n FRAGMENTS '" + image + "' 40960 >/dev/null");
    tree_.write("a", patterned_bytes(40'000, 1));
    tree_.write("b", patterned_bytes(70'000, 2));
    tree_.write("c", patterned_bytes(9'000, 3));
    // The order of these four commands makes the fragments. C is copied while A still occupies the
    // space before it, and deleting A leaves a hole of about 40,000 bytes. B, with 70,000 bytes,
    // cannot fit in that hole and has to go on behind C.
    run_ok("mcopy -i '" + image + "' '" + path("a") + "' ::A.BIN");
    run_ok("mcopy -i '" + image + "' '" + path("c") + "' ::C.BIN");
    run_ok("mdel -i '" + image + "' ::A.BIN");
    run_ok("mcopy -i '" + image + "' '" + path("b") + "' ::B.BIN");
    const std::string sectors_4k = path("4k.img");
    run_ok("mkfs.fat -C -F 16 -S 4096 -s 1 '" + sectors_4k + "' 40960 >/dev/null");

    // Short names as a volume may hold them: e-acute (82h), which DOS's upper case makes E,
    // and a-circumflex (83h), which it makes A.
    host::FatImageBuilder accents(host::Geometry::fat16(20000));
    // A hex escape in a string literal takes in as many hex digits as follow it. These names work
    // because T, G and the dot are not hex digits; a letter from A to F straight after \x82 would
    // become part of the escape.
    accents.add_file("FIRST.BIN", patterned_bytes(6'000, 4));
    accents.add_file("\x82T\x82.TXT", patterned_bytes(9'000, 5));
    accents.add_file("\x83GE.TXT", patterned_bytes(5'000, 6));
    const std::string accented = path("accents.img");
    tree_.write("accents.img", accents.image());

    // Each row describes one map twice: `mount` and `keys` for the interactive run, `source` and
    // `batch` for the batch run. Both halves must ask for the same thing, so the T key is paired
    // with --start 1. The batch paths differ in form from the typed ones, such as b.bin or
    // /FRAGMENT.DAT against D:\B.BIN, and must still find the same file.
    const struct {
        const char* name;
        std::string source;
        std::string mount;
        std::string keys;
        std::string batch;
    } cases[] = {
        {"demo", "--demo", "--demo", "F1D<Enter>", ""},
        {"mkfs_fat16", image, "--mount D=" + image, "F1D<Enter>", ""},
        {"start_1", image, "--mount D=" + image, "TF1D<Enter>", "--start 1"},
        {"4096_byte_sectors", sectors_4k, "--mount D=" + sectors_4k, "F1D<Enter>", ""},
        {"highlight_forward_runs", image, "--mount D=" + image, "F2D:\\B.BIN<Enter><Enter>",
         "--highlight b.bin"},
        {"highlight_demo_fragments", "--demo", "--demo", "F2D:\\FRAGMENT.DAT<Enter><Enter>",
         "--highlight /FRAGMENT.DAT"},
        {"highlight_e_acute", accented, "--mount D=" + accented, "F2D:\\été.TXT<Enter><Enter>",
         "--highlight été.TXT"},
        {"highlight_a_circumflex_as_a", accented, "--mount D=" + accented,
         "F2D:\\AGE.TXT<Enter><Enter>", "--highlight age.txt"},
    };
    for (const auto& c : cases) {
        const std::string expected = saved_by_s(c.mount, c.keys);
        // Two empty texts would compare equal, so a case in which the interactive run saved
        // nothing has to stop here.
        ASSERT_FALSE(expected.empty()) << c.name;
        const Ran ran = tool("--print " + c.source + " " + c.batch + " --output OUT.TXT");
        ASSERT_EQ(ran.status, 0) << c.name << "\n" << ran.err;
        EXPECT_EQ(ran.err, "") << c.name;
        // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both maps,
        // which run to thousands of characters.
        EXPECT_TRUE(tree_.read("OUT.TXT") == expected) << c.name;
        const Ran printed = tool("--print " + c.source + " " + c.batch);
        EXPECT_TRUE(printed.out == without_cr(expected)) << c.name;
    }
}

// The batch map goes further than the interactive one here: it marks all 12 clusters of the chain,
// and the message on standard error tells how many of them HighLight would miss. Status 0 shows
// that the message is a notice and not a failure.
TEST_F(BatchCommand, HighlightMarksTheWholeChainAndCountsWhatHighLightLeaves) {
    const Ran pc = tool("--print --demo --highlight backward.dat");
    ASSERT_EQ(pc.status, 0) << pc.err;
    EXPECT_EQ(pc.err,
              "zanthorvexillian: --highlight backward.dat: HighLight would leave 6 of 12 "
              "clusters unmarked (the chain turns back at cluster 605)\n");
    size_t marked = 0;
    // Marked clusters appear as lower-case letters. The count runs over the whole output, offset
    // column included, so it depends on the offsets containing no p or e.
    for (const char c : pc.out) marked += (c == 'p' || c == 'e') ? 1 : 0;
    EXPECT_EQ(marked, 12u);
    // The two maps are not compared, since by the message above the interactive one leaves 6
    // clusters unmarked. It is enough that a map was saved.
    EXPECT_NE(saved_by_s("--demo", "F2D:\\BACKWARD.DAT<Enter><Enter>"), "")
        << "the PC program maps the same file";
}

// A link past the last cluster, into the entries that the FAT's sectors hold beyond it:
// the chain stops there, as fsck.fat stops it, with one line that names the link; the
// entries beyond, which chain on, are no clusters of the file, in the map or the picture.
TEST_F(BatchCommand, HighlightStopsWhereTheChainLeavesTheVolume) {
    const std::string image = path("past.img");
    run_ok("mkfs.fat -C -F 16 '" + image + "' 20480 >/dev/null");
    tree_.write("ten", patterned_bytes(10'000, 1));
    run_ok("mcopy -i '" + image + "' '" + path("ten") + "' ::A.TXT");
    // The patches below rely on this layout. 10,000 bytes in clusters of 2048 take five clusters,
    // 2 to 6, which makes entry 3 the link of the file's second cluster.
    ASSERT_NE(run_ok("mshowfat -i '" + image + "' ::A.TXT").find("<2-6>"), std::string::npos);
    const std::string clean = run_command("fsck.fat -n '" + image + "'").output;
    // fsck.fat's summary ends in used/total clusters. The search starts at " files, " so that a
    // slash earlier in the output, as in a path, is not taken for the one in the summary. Clusters
    // are numbered from 2, so the last one is the total plus 1: a total of 100 would give clusters
    // 2 to 101.
    const size_t total_at = clean.find('/', clean.find(" files, ")) + 1;
    const uint32_t last = static_cast<uint32_t>(std::stoul(clean.substr(total_at))) + 1;

    // A.TXT's second cluster links to the first entry past the volume, which links on.
    std::vector<uint8_t> bytes = read_bytes(image);
    // Fields of the FAT boot sector: the reserved sectors at 0x0E and the sectors per FAT at 0x16.
    // The byte at 0x10, used below, is the number of FAT copies.
    const size_t reserved = word_at(bytes, 0x0E), per_fat = word_at(bytes, 0x16);
    // A 512-byte sector holds 256 two-byte entries. Entries last + 1 and last + 2 are written
    // below, and they must fall inside the FAT or the writes would damage what follows it.
    ASSERT_GT(per_fat * 256, last + 3) << "the FAT holds entries past the last cluster";
    // Writes the value into each copy of the FAT, low byte first, so that the copies stay equal
    // and fsck.fat has no difference between them to report. Entry 3 of the first copy, for
    // example, lies 6 bytes after the reserved sectors.
    auto set_entry = [&](uint32_t cluster, uint16_t value) {
        for (size_t k = 0; k < bytes[0x10]; ++k) {
            const size_t at = (reserved + k * per_fat) * 512 + 2 * size_t{cluster};
            bytes[at] = static_cast<uint8_t>(value);
            bytes[at + 1] = static_cast<uint8_t>(value >> 8);
        }
    };
    // The entries past the volume are set before either image is written, so ends.img and past.img
    // both hold them and differ in entry 3 alone. That is what allows their pictures to be
    // compared byte for byte further down.
    set_entry(last + 1, static_cast<uint16_t>(last + 2));
    set_entry(last + 2, 0xFFFF);
    set_entry(3, 0xFFFF);
    write_bytes(path("ends.img"), bytes);  // the same chain, ended where it leaves
    set_entry(3, static_cast<uint16_t>(last + 1));
    write_bytes(image, bytes);

    const std::string fsck = run_command("fsck.fat -n '" + image + "'").output;
    const std::string words = "Cluster 1 out of range (" + std::to_string(last + 1) + " > " +
                              std::to_string(last) + ")";  // fsck counts data clusters from 0
    ASSERT_NE(fsck.find(words), std::string::npos) << fsck;
    // 4096 bytes are two clusters of 2048: fsck.fat too keeps clusters 2 and 3 and drops the rest
    // of the chain.
    ASSERT_NE(fsck.find("cluster chain length is 4096 bytes"), std::string::npos) << fsck;
    const std::string line =
        "zanthorvexillian: --highlight a.txt: the chain leaves the volume "
        "at cluster 3 (link " +
        std::to_string(last + 1) + ")\n";

    const Ran printed = tool("--print past.img --highlight a.txt");
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.err, line);
    std::vector<size_t> marked;
    for (size_t i = 0; i < printed.out.size(); ++i) {
        // Line k holds entries 64k to 64k + 63 from column 10 on.
        if (std::islower(static_cast<unsigned char>(printed.out[i])) && i % 75 >= 10) {
            marked.push_back(i / 75 * 64 + i % 75 - 10);
        }
    }
    EXPECT_EQ(marked, (std::vector<size_t>{2, 3}));

    const Ran drawn = tool("--picture past.png past.img --highlight a.txt");
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(drawn.err, line);
    ASSERT_EQ(tool("--picture ends.png ends.img --highlight a.txt").status, 0);
    EXPECT_TRUE(tree_.read("past.png") == tree_.read("ends.png"))
        << "the entries past the volume are drawn as for a chain that ends at cluster 3";

    // A.TXT, the root's first entry, starting at that entry instead: no chain at all.
    const size_t root = (reserved + bytes[0x10] * per_fat) * 512;
    ASSERT_EQ(std::string(bytes.begin() + root, bytes.begin() + root + 11), "A       TXT");
    // Bytes 26 and 27 of a directory entry hold the file's first cluster, low byte first. The FAT
    // stays as patched above, but the file no longer starts at cluster 2, so nothing may be
    // marked.
    bytes[root + 26] = static_cast<uint8_t>(last + 1);
    bytes[root + 27] = static_cast<uint8_t>((last + 1) >> 8);
    write_bytes(path("start.img"), bytes);
    const std::string start_fsck = run_command("fsck.fat -n '" + path("start.img") + "'").output;
    ASSERT_NE(start_fsck.find("Start cluster beyond limit (" + std::to_string(last + 1) + " > "),
              std::string::npos)
        << start_fsck;
    const Ran started = tool("--print start.img --highlight a.txt");
    EXPECT_EQ(started.status, 0);
    EXPECT_EQ(started.err,
              "zanthorvexillian: --highlight a.txt: the chain starts past the volume, at "
              "cluster " +
                  std::to_string(last + 1) + "\n");
    EXPECT_EQ(std::count_if(started.out.begin(), started.out.end(),
                            [](char c) { return std::islower(static_cast<unsigned char>(c)); }),
              0);
}

TEST_F(BatchCommand, SavedIsByteForByteWhatVThenSWrites) {
    const std::vector<uint8_t> demo = host::make_demo_volume();
    // The FAT begins after the one reserved sector of 512 bytes. The 16,952 bytes taken are 33
    // sectors and 56 bytes, so this file does not end on a sector boundary. ODD.SAV goes further
    // with 131 bytes, which is 65 two-byte entries and one byte over.
    tree_.write("DEMO.SAV", std::vector<uint8_t>(demo.begin() + 512, demo.begin() + 512 + 16'952));
    tree_.write("ODD.SAV", patterned_bytes(131, 7));
    for (const char* name : {"DEMO.SAV", "ODD.SAV"}) {
        for (const bool start_1 : {false, true}) {
            // No volume is mounted, because V loads the FAT from the file. T is pressed before V,
            // so the numbering is already switched when the file is read.
            const std::string expected =
                saved_by_s("", std::string(start_1 ? "T" : "") + "V" + name + "<Enter>");
            const Ran ran = tool(std::string("--print --saved ") + name +
                                 (start_1 ? " --start 1" : "") + " --output OUT.TXT");
            ASSERT_EQ(ran.status, 0) << ran.err;
            EXPECT_TRUE(tree_.read("OUT.TXT") == expected) << name << start_1;
        }
    }
    tree_.write("EMPTY.SAV", "");
    const Ran empty = tool("--print --saved EMPTY.SAV");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(BatchCommand, BadInputEndsWithStatus1AndOneLineNamingTheSource) {
    tree_.write("text.img", std::string(4096, 'x'));
    run_ok(std::string("'") + ZV_MAKE_IMAGE + "' '" + path("mbr.img") + "' --demo --mbr");
    std::vector<uint8_t> demo = host::make_demo_volume();
    // 3000 bytes keep the boot sector whole but just 2488 bytes of what follows, so the volume is
    // recognised and its FAT then ends too early.
    tree_.write("short.img", std::vector<uint8_t>(demo.begin(), demo.begin() + 3000));
    // Every cluster's link points at itself: chains that are all loops.
    host::FatImageBuilder loops(host::Geometry::fat16(34000));
    loops.add_file("LOOP.DAT", std::string(5000, 'l'));
    // This has to come after add_file(), whose own links it overwrites. A walk along such a chain
    // without loop detection would not end.
    for (uint32_t c = 2; c <= loops.layout().last_cluster(); ++c) loops.set_fat_entry(c, c);
    loops.write_to(path("loops.img"));

    // The arguments pass through a shell, so a row can redirect standard output itself; /dev/full
    // fails each write with "No space left on device". Rows that expect status 0 have an empty
    // message, which find() matches at position 0, so for them the status is the real check.
    const struct {
        const char* name;
        std::string arguments;
        int status;
        const char* message;
    } cases[] = {
        {"missing", "--print nothing.img", 1, "nothing.img: cannot open"},
        {"not_fat", "--print text.img", 1, "text.img: no FAT volume found"},
        {"no_such_partition", "--print mbr.img@3", 1, "mbr.img@3: partition 3 is empty"},
        {"cut_short", "--print short.img", 1, "short.img: the FAT is cut short"},
        {"highlight_not_found", "--print --demo --highlight NOPE.TXT", 1,
         "--demo: --highlight NOPE.TXT: not found"},
        {"all_loops_highlight", "--print loops.img --highlight LOOP.DAT", 0, ""},
        {"all_loops_picture", "--picture loops.png loops.img --highlight LOOP.DAT", 0, ""},
        {"partition_given", "--print mbr.img@1 --output P.TXT", 0, ""},
        {"saved_directory", "--print --saved .", 1, ".: is a directory, not a saved FAT"},
        {"full_disk", "--print --demo >/dev/full", 1, "standard output: No space left on device"},
        {"output_folder_missing", "--print --demo --output no/such/MAP.TXT", 1,
         "--output no/such/MAP.TXT: No such file or directory"},
        {"option_error", "--print --demo --start 3", 2, "Try 'zanthorvexillian --help'"},
    };
    for (const auto& c : cases) {
        const Ran ran = tool(c.arguments);
        EXPECT_EQ(ran.status, c.status) << c.name << "\n" << ran.err;
        // The rule of a single line covers status 1 alone. An option error, with status 2, is
        // checked just for its hint to --help.
        if (c.status == 1) {
            EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << c.name << ran.err;
        }
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << c.name << ": " << ran.err;
    }
    EXPECT_EQ(tool("--print loops.img").out.substr(0, 20), "00000000: SSPPPPPPPP");
}

// The check's faults reach the map: --mark-faults shows the clusters that the check names
// as "!" and in the fault colour, and the run ends with status 4, as --check does.
TEST_F(BatchCommand, TheCheckFindsTheFaultAndTheMapMarksItsClusters) {
    host::FatImageBuilder builder(host::Geometry::fat16(34000));
    builder.add_file("LOOP.DAT", std::string(5 * 2048, 'l'));
    builder.write_to(path("clean.img"));
    // The file's fourth cluster links back to its second: a loop named at the fourth, and
    // its fifth, which nothing reaches any more, a lost chain.
    const std::vector<uint8_t> clean = read_bytes(path("clean.img"));
    const size_t fat = size_t{word_at(clean, 0x0E)} * 512;
    uint32_t first = 0;
    // The image holds one file, so the first entry from 2 on that is not zero is the file's first
    // cluster. The loop has no upper bound and relies on the file being there.
    for (uint32_t c = 2; first == 0; ++c) {
        if (word_at(clean, fat + 2 * c) != 0) first = c;
    }
    // Built anew with the same geometry and the same file, so `first`, found in the clean image,
    // is valid here too.
    host::FatImageBuilder looped(host::Geometry::fat16(34000));
    looped.add_file("LOOP.DAT", std::string(5 * 2048, 'l'));
    looped.set_fat_entry(first + 3, first + 1);
    looped.write_to(path("loop.img"));

    const Ran clean_check = tool("--check clean.img");
    EXPECT_EQ(clean_check.status, 0) << clean_check.err;
    EXPECT_NE(clean_check.out.find("Faults: none"), std::string::npos) << clean_check.out;
    EXPECT_EQ(tool("--print clean.img --mark-faults").status, 0);

    const Ran check = tool("--check loop.img");
    EXPECT_EQ(check.status, 4) << check.err;
    EXPECT_NE(check.out.find("loop: cluster " + std::to_string(first + 3)), std::string::npos)
        << check.out;
    const Ran json = tool("--check loop.img --json");
    EXPECT_EQ(json.status, 4);
    EXPECT_NE(json.out.find("\"fault\":\"loop\""), std::string::npos) << json.out;

    const Ran marked = tool("--print loop.img --mark-faults");
    EXPECT_EQ(marked.status, 4) << marked.err;
    const std::string plain = tool("--print loop.img").out;
    ASSERT_EQ(marked.out.size(), plain.size());
    std::vector<size_t> named;
    for (size_t i = 0; i < plain.size(); ++i) {
        // The marked map differs from the plain one just where a fault replaces a letter, so the
        // differing positions are the named clusters. Clusters first + 1 and first + 2 belong to
        // the loop but keep their letters.
        if (marked.out[i] == plain[i]) continue;
        EXPECT_EQ(marked.out[i], '!') << "at " << i;
        // Line k holds entries 64k to 64k + 63 from column 10 on.
        named.push_back(i / 75 * 64 + i % 75 - 10);
    }
    EXPECT_EQ(named, (std::vector<size_t>{first + 3, first + 4}));

    EXPECT_EQ(tool("--picture loop.png loop.img --mark-faults").status, 4);
    const std::string squares =
        run_ok("python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py' '" +
               path("loop.png") + "' 52 " + std::to_string(first + 4));
    std::istringstream lines(squares);
    std::string colour;
    // The first two words are the size, and the squares follow from cluster 0 on. With first = 2
    // the loop reads 8 words: two for the size and six for clusters 0 to 5, which leaves `colour`
    // at first + 3, the cluster where the loop is named.
    for (uint32_t c = 0; c <= first + 3 + 2; ++c) lines >> colour;  // the size, then squares
    EXPECT_EQ(colour, "FFFF55") << "the fault's square";
}

TEST_F(BatchCommand, AGoneReaderEndsTheRunAsItEndsCat) {
    host::FatImageBuilder builder(host::Geometry::fat32(140000));  // 170 KB of map text
    builder.write_to(path("big.img"));
    // PIPESTATUS is an array of bash, hence the explicit bash -c. The backslash before the dollar
    // sign keeps the outer shell from expanding it too early. The map is larger than the usual 64
    // KiB of a Linux pipe, so the tool is still writing when head has gone.
    const std::string result =
        run_ok("bash -c \"'" + std::string(ZV_BINARY) + "' --print '" + path("big.img") +
               "' | head -c 1 >/dev/null; echo \\${PIPESTATUS[0]}\"");
    EXPECT_EQ(result, "141\n") << "128 + SIGPIPE";
}

TEST_F(BatchCommand, OutputsReplaceARegularFileWholeAndNothingElse) {
    // The old content is longer than the new map of 136 * 76 = 10,336 bytes, so a write that left
    // the old tail in place would show in the size.
    tree_.write("OLD.TXT", std::string(100'000, 'z'));
    std::filesystem::create_symlink("OLD.TXT", path("LINK.TXT"));
    ASSERT_EQ(tool("--print --demo --output LINK.TXT").status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(path("LINK.TXT")));
    const std::string replaced = tree_.read("OLD.TXT");
    EXPECT_EQ(replaced.size(), 136u * 76);
    EXPECT_EQ(replaced.substr(0, 12), "00000000: SS");

    tree_.write("demo.img", host::make_demo_volume());
    const Ran onto_source = tool("--picture demo.img demo.img");
    EXPECT_EQ(onto_source.status, 2);
    EXPECT_NE(onto_source.err.find("--picture demo.img: is a mounted image"), std::string::npos);
    EXPECT_EQ(tool("--print --demo --output /dev/null").status, 2);
    // A replacement written beside OLD.TXT under a name beginning with ".OLD." must be gone once
    // the run has ended.
    for (const auto& entry : std::filesystem::directory_iterator(tree_.root())) {
        EXPECT_NE(entry.path().filename().string().substr(0, 5), ".OLD.") << "a leftover";
    }
}

TEST_F(BatchCommand, HelpShowsTheBatchSynopsisWithin80Columns) {
    for (const char* arguments : {"--help", "--print --demo --help"}) {
        const Ran ran = tool(arguments);
        EXPECT_EQ(ran.status, 0) << arguments;
        EXPECT_NE(ran.out.find("zanthorvexillian --print --saved FILE"), std::string::npos);
        EXPECT_NE(ran.out.find("zanthorvexillian --picture FILE.png SOURCE"), std::string::npos);
        std::istringstream lines(ran.out);
        for (std::string line; std::getline(lines, line);) {
            // size() counts bytes, so a character outside ASCII would count as more than one
            // column.
            EXPECT_LE(line.size(), 80u) << line;
        }
    }
}

}  // namespace
}  // namespace zv::test

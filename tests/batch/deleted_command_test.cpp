// --deleted, --recover and --mark-deleted through the real binary, on volumes that mkfs.fat
// and mtools made and deleted from: what a new file written over a deleted one does to its
// verdict, its recovery and the map, a deleted directory whose cluster was taken, and the
// outputs that a recovery refuses.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

class DeletedCommand : public ToolInFolder {
  protected:
    std::string image(const std::string& name) { return path(name); }

    void copy_in(const std::string& image_name, const std::string& content,
                 const std::string& dos_path) {
        const std::string file = "content-" + std::to_string(file_count_++);
        tree_.write(file, content);
        run_ok("mcopy -i '" + image(image_name) + "' '" + path(file) + "' '::" + dos_path + "'");
    }

    int file_count_ = 0;
};

// A new file written where a deleted one lay: the deleted one is partly overwritten by
// it, and one that it covers whole is overwritten.
TEST_F(DeletedCommand, ANewFileOverADeletedOneIsNamedInTheVerdictAndTheRecovery) {
    const std::string name = "partly_overwritten_by_a_new_file.img";
    run_ok("mkfs.fat -C -F 16 -s 4 '" + image(name) + "' 20480 >/dev/null");
    const std::vector<uint8_t> old_bytes = patterned_bytes(20'000, 5);  // 10 clusters
    copy_in(name, std::string(4'000, 'm'), "MID.BIN");                  // 2 clusters
    copy_in(name, std::string(old_bytes.begin(), old_bytes.end()), "OLD.BIN");
    copy_in(name, "kept", "KEEP.TXT");
    // The new file goes below, so that it takes none of the deleted entries' slots.
    run_ok("mmd -i '" + image(name) + "' ::SUB");
    const uint32_t mid = mshowfat_first_cluster(image(name), "::/MID.BIN");
    const uint32_t old = mshowfat_first_cluster(image(name), "::/OLD.BIN");
    ASSERT_EQ(old, mid + 2);
    run_ok("mdel -i '" + image(name) + "' ::MID.BIN ::OLD.BIN");
    copy_in(name, std::string(8'000, 'n'), "SUB/NEW.BIN");  // MID's 2 clusters, OLD's first 2
    EXPECT_EQ(run_ok("mshowfat -i '" + image(name) + "' ::/SUB/NEW.BIN"),
              "::/SUB/NEW.BIN <" + std::to_string(mid) + "-" + std::to_string(mid + 3) + ">\n");

    const Ran listed = tool("--deleted " + name);
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::string c = std::to_string(old);
    EXPECT_NE(listed.out.find("   clusters " + std::to_string(mid) + "-" + std::to_string(mid + 1) +
                              ": now held by /SUB/NEW.BIN\n   overwritten by /SUB/NEW.BIN\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("   clusters " + c + "-" + std::to_string(old + 1) +
                              ": now held by /SUB/NEW.BIN\n   clusters " + std::to_string(old + 2) +
                              "-" + std::to_string(old + 9) +
                              ": free\n   partly overwritten by /SUB/NEW.BIN\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("2 deleted entries: 0 recoverable, 1 partly overwritten, "
                              "1 overwritten, 0 with no start cluster\n"),
              std::string::npos)
        << listed.out;

    // The recovery takes the new file's bytes where it lies, and says so.
    const Ran ran = tool("--recover 2 " + name + " --output old.bin");
    EXPECT_EQ(ran.status, 4);
    EXPECT_EQ(ran.err, "zanthorvexillian: --recover 2: clusters " + c + "-" +
                           std::to_string(old + 1) + " of /?LD.BIN now belong to /SUB/NEW.BIN\n");
    // Clusters of 4 sectors from sector 116, where mkfs.fat put the data area.
    const std::vector<uint8_t> raw = read_bytes(image(name));
    const auto cluster_at = raw.begin() + static_cast<std::ptrdiff_t>((116 + (old - 2) * 4) * 512);
    std::vector<uint8_t> expected(cluster_at, cluster_at + 4'096);
    EXPECT_EQ(std::count(expected.begin(), expected.end(), 'n'), 8'000 - 4'096);
    expected.insert(expected.end(), old_bytes.begin() + 4'096, old_bytes.end());
    EXPECT_EQ(read_bytes(path("old.bin")), expected);

    // Free clusters that a recovery would take show as "d"; the new file's stay P and E.
    const uint32_t sub = mshowfat_first_cluster(image(name), "::/SUB");
    const Ran map = tool("--print " + name + " --mark-deleted");
    EXPECT_EQ(map.status, 0) << map.err;
    std::string expected_line = "00000000: SS";
    for (uint32_t k = 2; k < 64; ++k) {
        char ch = '0';
        if (k >= mid && k <= mid + 3) ch = k == mid + 3 ? 'E' : 'P';
        if (k >= old + 2 && k <= old + 9) ch = 'd';
        if (k == old + 10 || k == sub) ch = 'E';  // KEEP.TXT and SUB
        expected_line += ch;
    }
    EXPECT_EQ(map.out.substr(0, map.out.find('\n')), expected_line);
    // In the picture, the same clusters in their own colour (the legend's), by the tests'
    // own PNG reader.
    ASSERT_EQ(tool("--picture marked.png " + name + " --mark-deleted").status, 0);
    std::istringstream squares(run_ok("python3 '" + std::string(ZV_SOURCE_DIR) +
                                      "/tests/picture/png_pixels.py' '" + path("marked.png") +
                                      "' 52 " + std::to_string(old + 13)));
    size_t width = 0, height = 0;
    squares >> width >> height;
    std::vector<std::string> colours(old + 13);
    for (std::string& colour : colours) squares >> colour;
    EXPECT_EQ(colours[mid], "00D8A8");
    EXPECT_EQ(colours[old + 2], "FFB040");
    EXPECT_EQ(colours[old + 9], "FFB040");
    EXPECT_EQ(colours[old + 12], "5E5E5E");
    // A highlighted chain outranks "d", and --mark-faults runs from the same check.
    const Ran both =
        tool("--print " + name + " --mark-deleted --mark-faults --highlight SUB/NEW.BIN");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out.substr(10 + mid, 5), "ppped");
}

// A deleted directory whose first cluster a new file took: it is overwritten, and what
// stood in it can no longer be listed.
TEST_F(DeletedCommand, ADeletedDirectoryIsReadOnlyWhileItsClustersHoldItsEntries) {
    const std::string name = "deleted_directory_taken_by_a_new_file.img";
    run_ok("mkfs.fat -C -F 16 -s 4 '" + image(name) + "' 20480 >/dev/null");
    run_ok("mmd -i '" + image(name) + "' ::KEPT ::OLD");
    copy_in(name, "inner", "OLD/INNER.TXT");
    const uint32_t directory = mshowfat_first_cluster(image(name), "::/OLD");
    run_ok("mdeltree -i '" + image(name) + "' ::OLD");
    copy_in(name, std::string(100, 'x'), "KEPT/NEW.TXT");
    ASSERT_EQ(mshowfat_first_cluster(image(name), "::/KEPT/NEW.TXT"), directory);

    const Ran ran = tool("--deleted " + name);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string d = std::to_string(directory);
    const size_t dates = ran.out.find("   modified");
    ASSERT_NE(dates, std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.substr(ran.out.find('\n') + 1),
              "1: directory /?LD\n   start cluster " + d + "\n" +
                  ran.out.substr(dates, ran.out.find('\n', dates) - dates + 1) + "   cluster " + d +
                  ": now held by /KEPT/NEW.TXT\n"
                  "   its first cluster no longer holds its entries\n"
                  "   overwritten by /KEPT/NEW.TXT\n"
                  "1 deleted entry: 0 recoverable, 0 partly overwritten, 1 overwritten, 0 with "
                  "no start cluster\n");
}

TEST_F(DeletedCommand, ARecoveryIsWholeOrNothingAndNeverOntoAnImageOrATerminal) {
    const std::string name = "one_deleted_file.img";
    run_ok("mkfs.fat -C -F 12 '" + image(name) + "' 2000 >/dev/null");
    copy_in(name, "hello", "A.TXT");
    run_ok("mdel -i '" + image(name) + "' ::A.TXT");
    tree_.write("kept.bin", "as it was");
    const Ran missing = tool("--recover 2 " + name + " --output kept.bin");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zanthorvexillian: " + name +
                               ": --recover 2: no such deleted entry (the volume has 1)\n");
    EXPECT_EQ(tree_.read("kept.bin"), "as it was");
    const Ran standard_output = tool("--recover 1 " + name + " --output -");
    EXPECT_EQ(standard_output.status, 0) << standard_output.err;
    EXPECT_EQ(standard_output.out, "hello");
    const Ran onto_image = tool("--recover 1 " + name + " --output " + name);
    EXPECT_EQ(onto_image.status, 2);
    EXPECT_NE(onto_image.err.find("is a mounted image"), std::string::npos) << onto_image.err;

    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const batch::BatchParse parsed =
        batch::parse_batch_options({"--recover", "1", path(name), "--output", "-"}, slave);
    EXPECT_EQ(parsed.action, batch::BatchAction::Fail);
    EXPECT_EQ(parsed.status, 2);
    EXPECT_EQ(parsed.error, "standard output: is a terminal: redirect it to a file or a pipe");
    ::close(master);
    ::close(slave);
}

}  // namespace
}  // namespace zv::test

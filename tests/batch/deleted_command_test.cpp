// --deleted, --recover and --mark-deleted through the real binary, on volumes that mkfs.fat
// and mtools made and then deleted from (mdel, mdeltree), and on patched copies of them:
// names and sizes against The Sleuth Kit's fls, start clusters against istat, recovered
// bytes against icat, and what a new file written over a deleted one does to its verdict.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

using json = nlohmann::json;

// A deleted entry as fls -rdl lists it: its path, with "_" for a lost first letter.
struct Listed {
    std::string inode;
    std::string path;
    bool directory = false;
    uint64_t size = 0;
};

class DeletedCommand : public ToolInFolder {
  protected:
    std::string image(const std::string& name) { return path(name); }

    void copy_in(const std::string& image_name, const std::string& content,
                 const std::string& dos_path) {
        const std::string file = "content-" + std::to_string(file_count_++);
        tree_.write(file, content);
        run_ok("mcopy -i '" + image(image_name) + "' '" + path(file) + "' '::" + dos_path + "'");
    }

    std::vector<Listed> fls_deleted(const std::string& image_name) {
        std::vector<Listed> listed;
        std::istringstream lines(run_ok("fls -rdlp '" + image(image_name) + "'"));
        for (std::string line; std::getline(lines, line);) {
            // "r/r * 1480:\tDIR/NAME\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
            if (fields.size() < 7 || fields[0].find('*') == std::string::npos) continue;
            Listed entry;
            entry.directory = fields[0][0] == 'd';
            const size_t star = fields[0].find('*');
            entry.inode = fields[0].substr(star + 2, fields[0].find(':') - star - 2);
            entry.path = "/" + fields[1];
            entry.size = std::stoull(fields[6]);
            listed.push_back(entry);
        }
        return listed;
    }

    // The cluster of the first sector that istat gives for `inode`.
    uint32_t istat_start_cluster(const std::string& image_name, const std::string& inode) {
        const std::string fs = run_ok("fsstat '" + image(image_name) + "'");
        const uint64_t area = std::stoull(fs.substr(fs.find("Cluster Area: ") + 14));
        const uint64_t cluster_bytes = std::stoull(fs.substr(fs.find("Cluster Size: ") + 14));
        const uint64_t sector_bytes = std::stoull(fs.substr(fs.find("Sector Size: ") + 13));
        const std::string out = run_ok("istat '" + image(image_name) + "' " + inode);
        const uint64_t sector = std::stoull(out.substr(out.find("Sectors:") + 8));
        return static_cast<uint32_t>((sector - area) / (cluster_bytes / sector_bytes) + 2);
    }

    json deleted_json(const std::string& image_name) {
        const Ran ran = tool("--deleted " + image_name + " --json");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        return json::parse(ran.out, nullptr, false);
    }

    // Sets the 16-bit word at `at` of the image file.
    void patch_word(const std::string& image_name, size_t at, uint16_t value) {
        std::vector<uint8_t> bytes = read_bytes(image(image_name));
        bytes[at] = static_cast<uint8_t>(value);
        bytes[at + 1] = static_cast<uint8_t>(value >> 8);
        write_bytes(image(image_name), bytes);
    }

    // Where the directory slot that holds `tail` (a short name without its first byte)
    // starts in the image.
    size_t slot_of(const std::string& image_name, const std::string& tail) {
        const std::vector<uint8_t> bytes = read_bytes(image(image_name));
        const auto at = std::search(bytes.begin(), bytes.end(), tail.begin(), tail.end());
        EXPECT_NE(at, bytes.end()) << tail;
        return static_cast<size_t>(at - bytes.begin()) - 1;
    }

    int file_count_ = 0;
};

// A deleted file, one whose long name gives its first letter back, and a deleted
// directory with two files, on each FAT type.
TEST_F(DeletedCommand, DeletedFilesAndATreeMatchFlsIstatAndIcatOnEveryType) {
    const struct {
        const char* name;
        const char* mkfs;
        bool start_possibly_cut;  // more clusters than the low half of a start can name
    } types[] = {
        {"fat12", "-F 12 -s 2", false},
        {"fat16", "-F 16 -s 4", false},
        {"fat32", "-F 32 -s 1", true},
    };
    for (const auto& type : types) {
        SCOPED_TRACE(type.name);
        const std::string name = std::string(type.name) + "_deleted_files_and_tree.img";
        run_ok("mkfs.fat -C " + std::string(type.mkfs) + " '" + image(name) + "' " +
               (std::string(type.name) == "fat12" ? "4000" : "40000") + " >/dev/null");
        std::map<std::string, std::vector<uint8_t>> contents = {
            {"/?.BIN", patterned_bytes(20'000, 1)},
            {"/Second file.bin", patterned_bytes(9'000, 2)},
            {"/?IR/?NNER.TXT", patterned_bytes(3'000, 3)},
            {"/?IR/Long inner name.dat", patterned_bytes(5'000, 4)},
        };
        auto text = [&](const std::string& key) {
            return std::string(contents[key].begin(), contents[key].end());
        };
        copy_in(name, text("/?.BIN"), "A.BIN");
        copy_in(name, text("/Second file.bin"), "Second file.bin");
        run_ok("mmd -i '" + image(name) + "' ::DIR");
        copy_in(name, text("/?IR/?NNER.TXT"), "DIR/INNER.TXT");
        copy_in(name, text("/?IR/Long inner name.dat"), "DIR/Long inner name.dat");
        copy_in(name, "kept", "KEEP.TXT");
        run_ok("mdel -i '" + image(name) + "' ::A.BIN '::Second file.bin'");
        run_ok("mdeltree -i '" + image(name) + "' ::DIR");

        const json report = deleted_json(name);
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["report"], "deleted");
        std::map<std::string, json> ours;
        for (const json& e : report["entries"]) ours[e["path"]] = e;
        EXPECT_EQ(report["entry_count"], ours.size());

        const std::vector<Listed> listed = fls_deleted(name);
        EXPECT_EQ(listed.size(), 5u);
        for (const Listed& theirs : listed) {
            std::string shown = theirs.path;
            std::replace(shown.begin(), shown.end(), '_', '?');
            ASSERT_EQ(ours.count(shown), 1u) << shown;
            const json& e = ours[shown];
            EXPECT_EQ(e["directory"], theirs.directory) << shown;
            EXPECT_EQ(e["start_cluster"], istat_start_cluster(name, theirs.inode)) << shown;
            EXPECT_EQ(e["verdict"], "recoverable") << shown;
            EXPECT_EQ(e["start_possibly_cut"], type.start_possibly_cut) << shown;
            if (theirs.directory) continue;
            EXPECT_EQ(e["size"], theirs.size) << shown;
            const std::string out = "recovered-" + std::to_string(e["number"].get<int>());
            const Ran ran = tool("--recover " + std::to_string(e["number"].get<int>()) + " " +
                                 name + " --output " + out);
            EXPECT_EQ(ran.status, 0) << shown << ": " << ran.err;
            EXPECT_EQ(ran.err, "") << shown;
            run_ok("icat -r '" + image(name) + "' " + theirs.inode + " > '" + path(out) + ".icat'");
            EXPECT_EQ(read_bytes(path(out)), read_bytes(path(out) + ".icat")) << shown;
            EXPECT_EQ(read_bytes(path(out)), contents[shown]) << shown;
        }
        EXPECT_EQ(ours["/Second file.bin"]["first_letter"], "restored");
        EXPECT_EQ(ours["/Second file.bin"]["short_name"], "SECOND~1.BIN");
        EXPECT_EQ(ours["/?.BIN"]["first_letter"], "lost");
        EXPECT_EQ(ours["/?IR/Long inner name.dat"]["first_letter"], "restored");
    }
}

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
                              ": held by /SUB/NEW.BIN\n   overwritten by /SUB/NEW.BIN\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("   clusters " + c + "-" + std::to_string(old + 1) +
                              ": held by /SUB/NEW.BIN\n   clusters " + std::to_string(old + 2) +
                              "-" + std::to_string(old + 9) +
                              ": free\n   partly overwritten by /SUB/NEW.BIN\n"),
              std::string::npos)
        << listed.out;
    EXPECT_NE(listed.out.find("2 deleted entries: 0 recoverable, 1 partly overwritten, "
                              "1 overwritten, 0 with no start cluster\n"),
              std::string::npos)
        << listed.out;

    const json report = deleted_json(name);
    ASSERT_EQ(report["entry_count"], 2);
    const json& entry = report["entries"][1];
    EXPECT_EQ(entry["path"], "/?LD.BIN");
    EXPECT_EQ(entry["overwritten_by"], json::array({"/SUB/NEW.BIN"}));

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
    // A highlighted chain outranks "d", and --mark-faults runs from the same check.
    const Ran both =
        tool("--print " + name + " --mark-deleted --mark-faults --highlight SUB/NEW.BIN");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out.substr(10 + mid, 5), "ppped");
}

// Patched copies of one volume, each showing one rule of what a recovery takes.
TEST_F(DeletedCommand, PatchedEntriesShowEachRuleOfTheRecovery) {
    const std::string base = "base.img";
    run_ok("mkfs.fat -C -F 16 -s 4 '" + image(base) + "' 20480 >/dev/null");
    const std::vector<uint8_t> bytes = patterned_bytes(9'000, 6);  // 5 clusters
    copy_in(base, std::string(bytes.begin(), bytes.end()), "Second file.bin");
    run_ok("mdel -i '" + image(base) + "' '::Second file.bin'");
    const size_t entry = slot_of(base, "ECOND~1BIN");
    const uint32_t start = read_bytes(image(base))[entry + 0x1A];
    const size_t fat = 4 * 512;  // the first FAT, after 4 reserved sectors
    ASSERT_EQ(word_at(read_bytes(image(base)), 0x0E), 4);

    const struct {
        const char* fixture;
        size_t at;
        uint16_t value;
        const char* path;
        const char* verdict;
        int recover_status;
        const char* recover_error;  // within the one line of standard error
        size_t recovered_bytes;
    } cases[] = {
        {"long_name_checksum_that_matches_no_letter", entry - 32 + 0x0D, 0x0000, "/?ECOND~1.BIN",
         "recoverable", 0, "", 9'000},
        {"start_cluster_zero", entry + 0x1A, 0, "/Second file.bin", "no start cluster", 1,
         "--recover 1: /Second file.bin has no start cluster", 0},
        {"bad_cluster_among_them", fat + 2 * (start + 1), 0xFFF7, "/Second file.bin",
         "partly overwritten", 0, "", 9'000},
        {"runs_past_the_last_cluster", entry + 0x1A, 10212 - 2, "/Second file.bin", "recoverable",
         4, "/Second file.bin is cut at the last cluster: 2 of its 5 clusters", 3 * 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string name = std::string(c.fixture) + ".img";
        run_ok("cp '" + image(base) + "' '" + image(name) + "'");
        patch_word(name, c.at, c.value);
        const json report = deleted_json(name);
        ASSERT_EQ(report["entry_count"], 1);
        const json& e = report["entries"][0];
        EXPECT_EQ(e["path"], c.path);
        EXPECT_EQ(e["verdict"], c.verdict);
        const Ran ran = tool("--recover 1 " + name + " --output out.bin");
        EXPECT_EQ(ran.status, c.recover_status) << ran.err;
        EXPECT_NE(ran.err.find(c.recover_error), std::string::npos) << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'),
                  std::string(c.recover_error).empty() ? 0 : 1)
            << ran.err;
        if (c.recover_status == 1) {
            EXPECT_FALSE(std::filesystem::exists(path("out.bin")));
            continue;
        }
        const std::vector<uint8_t> out = read_bytes(path("out.bin"));
        EXPECT_EQ(out.size(), c.recovered_bytes);
        if (c.recovered_bytes == bytes.size()) {
            EXPECT_EQ(out, bytes);
        }
        std::filesystem::remove(path("out.bin"));
    }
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
                  ": held by /KEPT/NEW.TXT\n"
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

// The deleted entries' JSON report and their recovered bytes, through the real binary, on
// volumes that mkfs.fat and mtools made and then deleted from (mdel, mdeltree), and on
// patched copies of them: names and sizes against The Sleuth Kit's fls, start clusters
// against istat, recovered bytes against icat.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

using json = nlohmann::json;

// A deleted entry as fls -rdl lists it: its path, with "_" for a lost first letter.
struct Listed {
    // Kept as text because it is only passed on to the istat and icat command lines.
    std::string inode;
    std::string path;
    bool directory = false;
    uint64_t size = 0;
};

// Each test makes its images with mkfs.fat, fills them through copy_in and deletes from them with
// mtools. The same image then goes to the tool under test (deleted_json) and to The Sleuth Kit
// (fls_deleted, istat_start_cluster), so neither side's reading rests on the other's. patch_word
// and slot_of damage a copy at a known byte.
class DeletedCommand : public ToolInFolder {
  protected:
    std::string image(const std::string& name) { return path(name); }

    // Passes the content through a host file, since mcopy copies files. The single quotes let a
    // DOS path hold spaces, so no name given here may hold a single quote itself.
    void copy_in(const std::string& image_name, const std::string& content,
                 const std::string& dos_path) {
        const std::string file = "content-" + std::to_string(file_count_++);
        tree_.write(file, content);
        run_ok("mcopy -i '" + image(image_name) + "' '" + path(file) + "' '::" + dos_path + "'");
    }

    // Splits each line at its tabs, as names may hold spaces. Lines without the "*" that marks a
    // deleted entry are skipped, as are those too short to have a size in field 6.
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
            // In "r/r * 1480:" the star is at 4 and the colon at 10, so the inode is the 10 - 4 -
            // 2 = 4 characters from 6 on.
            entry.inode = fields[0].substr(star + 2, fields[0].find(':') - star - 2);
            // fls gives paths without a leading slash; the tool's report has one.
            entry.path = "/" + fields[1];
            entry.size = std::stoull(fields[6]);
            listed.push_back(entry);
        }
        return listed;
    }

    // The cluster of the first sector that istat gives for `inode`.
    uint32_t istat_start_cluster(const std::string& image_name, const std::string& inode) {
        // The added offsets are the lengths of the labels searched for. stoull skips leading white
        // space and stops at the first character that is no digit, so it takes just the number
        // after each label.
        const std::string fs = run_ok("fsstat '" + image(image_name) + "'");
        const uint64_t area = std::stoull(fs.substr(fs.find("Cluster Area: ") + 14));
        const uint64_t cluster_bytes = std::stoull(fs.substr(fs.find("Cluster Size: ") + 14));
        const uint64_t sector_bytes = std::stoull(fs.substr(fs.find("Sector Size: ") + 13));
        const std::string out = run_ok("istat '" + image(image_name) + "' " + inode);
        const uint64_t sector = std::stoull(out.substr(out.find("Sectors:") + 8));
        // The data area begins with cluster 2. With the area at sector 116 and 4 sectors to a
        // cluster, sector 124 gives (124 - 116) / 4 + 2 = 4.
        return static_cast<uint32_t>((sector - area) / (cluster_bytes / sector_bytes) + 2);
    }

    // The last argument of parse turns exceptions off: output that is not JSON gives a discarded
    // value, for which is_object() is false, instead of ending the test with a throw.
    json deleted_json(const std::string& image_name) {
        const Ran ran = tool("--deleted " + image_name + " --json");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        return json::parse(ran.out, nullptr, false);
    }

    // Sets the 16-bit word at `at` of the image file.
    void patch_word(const std::string& image_name, size_t at, uint16_t value) {
        // FAT words are little-endian, so the low byte goes first. Both `at` and `at + 1` must lie
        // in the image.
        std::vector<uint8_t> bytes = read_bytes(image(image_name));
        bytes[at] = static_cast<uint8_t>(value);
        bytes[at + 1] = static_cast<uint8_t>(value >> 8);
        write_bytes(image(image_name), bytes);
    }

    // Where the directory slot that holds `tail` (a short name without its first byte)
    // starts in the image.
    size_t slot_of(const std::string& image_name, const std::string& tail) {
        // Deletion overwrites a name's first byte, so the search is for the rest, and the final -
        // 1 steps back onto that byte. The tail must be written as on disk, padded with spaces and
        // without the dot, and the first match in the image counts.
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
        // mkfs.fat counts in blocks of 1,024 bytes. The FAT32 volume thus has 80,000 sectors at
        // one to a cluster, more than the 65,536 values of a 16-bit start; the FAT16 one has about
        // 20,000 clusters.
        run_ok("mkfs.fat -C " + std::string(type.mkfs) + " '" + image(name) + "' " +
               (std::string(type.name) == "fat12" ? "4000" : "40000") + " >/dev/null");
        // Keyed by the path the report should show: "?" where the first letter is lost, the whole
        // name where a long name gives it back.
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
        // Written before the deletions, so it cannot take a cluster they free and spoil a
        // "recoverable" verdict. It must not show up among the deleted entries.
        copy_in(name, "kept", "KEEP.TXT");
        run_ok("mdel -i '" + image(name) + "' ::A.BIN '::Second file.bin'");
        run_ok("mdeltree -i '" + image(name) + "' ::DIR");

        const json report = deleted_json(name);
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["report"], "deleted");
        std::map<std::string, json> ours;
        for (const json& e : report["entries"]) ours[e["path"]] = e;
        // Two entries with one path would fall together in the map, so this also catches
        // duplicates.
        EXPECT_EQ(report["entry_count"], ours.size());

        const std::vector<Listed> listed = fls_deleted(name);
        // A.BIN, Second file.bin, DIR and the two files in DIR.
        EXPECT_EQ(listed.size(), 5u);
        for (const Listed& theirs : listed) {
            std::string shown = theirs.path;
            // Replaces every underscore, not just a lost first letter, so no name in this test may
            // contain one of its own.
            std::replace(shown.begin(), shown.end(), '_', '?');
            // Must stop here when the path is absent, since operator[] below would insert an empty
            // entry.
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
            // Checked against the original content as well, so that an error shared with icat
            // would still show.
            EXPECT_EQ(read_bytes(path(out)), contents[shown]) << shown;
        }
        EXPECT_EQ(ours["/Second file.bin"]["first_letter"], "restored");
        EXPECT_EQ(ours["/Second file.bin"]["short_name"], "SECOND~1.BIN");
        EXPECT_EQ(ours["/?.BIN"]["first_letter"], "lost");
        EXPECT_EQ(ours["/?IR/Long inner name.dat"]["first_letter"], "restored");
    }
}

// Patched copies of one volume, each showing one rule of what a recovery takes.
TEST_F(DeletedCommand, PatchedEntriesShowEachRuleOfTheRecovery) {
    const std::string base = "base.img";
    run_ok("mkfs.fat -C -F 16 -s 4 '" + image(base) + "' 20480 >/dev/null");
    const std::vector<uint8_t> bytes = patterned_bytes(9'000, 6);  // 5 clusters
    copy_in(base, std::string(bytes.begin(), bytes.end()), "Second file.bin");
    run_ok("mdel -i '" + image(base) + "' '::Second file.bin'");
    const size_t entry = slot_of(base, "ECOND~1BIN");
    // Reads the low byte of the start word only, which is enough while the start is below 256, as
    // for the first file on a fresh volume.
    const uint32_t start = read_bytes(image(base))[entry + 0x1A];
    const size_t fat = 4 * 512;  // the first FAT, after 4 reserved sectors
    // The patch to the FAT relies on this count; with another layout it would hit a different
    // byte.
    ASSERT_EQ(word_at(read_bytes(image(base)), 0x0E), 4);

    // The checksum case patches byte 0x0D of the long-name slot just before the short entry. The
    // bad-cluster case marks the FAT entry of the file's second cluster, two bytes to an entry. In
    // the last case the file starts at 10210 and needs 5 clusters, but the volume's last is 10212:
    // 10210 to 10212 are recovered, 3 * 2048 = 6,144 bytes, and 2 are cut.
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
        // A fresh copy for each case keeps the patches from adding up.
        run_ok("cp '" + image(base) + "' '" + image(name) + "'");
        patch_word(name, c.at, c.value);
        const json report = deleted_json(name);
        ASSERT_EQ(report["entry_count"], 1);
        const json& e = report["entries"][0];
        EXPECT_EQ(e["path"], c.path);
        EXPECT_EQ(e["verdict"], c.verdict);
        const Ran ran = tool("--recover 1 " + name + " --output out.bin");
        EXPECT_EQ(ran.status, c.recover_status) << ran.err;
        // An empty recover_error is found in any text; for those cases the line count below is
        // what requires silence.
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
        // The cut case is held to its size only, because its patched start points at clusters that
        // never held the file.
        if (c.recovered_bytes == bytes.size()) {
            EXPECT_EQ(out, bytes);
        }
        // The case without a start cluster expects no out.bin, so one left by an earlier case
        // would fail it.
        std::filesystem::remove(path("out.bin"));
    }
}

// A deleted directory is read while its first cluster begins with ".": what stands in it
// counts as deleted whether or not its own first byte was cleared.
TEST_F(DeletedCommand, ADeletedDirectoryIsListedWhileItsFirstClusterReadsAsOne) {
    const std::string base = "deleted_tree.img";
    run_ok("mkfs.fat -C -F 16 -s 4 '" + image(base) + "' 20480 >/dev/null");
    run_ok("mmd -i '" + image(base) + "' ::DIR");
    copy_in(base, "inner", "DIR/INNER.TXT");
    run_ok("mdeltree -i '" + image(base) + "' ::DIR");
    const size_t inner = slot_of(base, "NNER   TXT");
    const size_t start = slot_of(base, "IR        ") + 0x1A;  // DIR's start cluster
    const uint16_t cluster = word_at(read_bytes(image(base)), start);
    // Sector 116 is where cluster 2 begins on this volume, at 4 sectors of 512 bytes to a cluster;
    // cluster 3 would be at (116 + 4) * 512 = 61,440.
    const size_t first_slot = (116 + (cluster - 2) * 4) * 512;
    // Confirms the computed offset: a directory's first cluster opens with its "." entry.
    ASSERT_EQ(read_bytes(image(base))[first_slot], '.');

    // 'I' puts back the first byte of INNER.TXT, which is still listed because its directory is
    // deleted. 'X' over the "." makes the cluster no longer read as a directory, so DIR stands
    // alone with its listing lost.
    const struct {
        const char* fixture;
        size_t at;
        uint8_t byte;
        std::vector<std::string> paths;
        bool listing_lost;
    } cases[] = {
        {"as_mtools_left_it", 0, 0, {"/?IR", "/?IR/?NNER.TXT"}, false},
        {"a_name_left_whole_inside", inner, 'I', {"/?IR", "/?IR/INNER.TXT"}, false},
        {"first_cluster_not_a_directory", first_slot, 'X', {"/?IR"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string name = std::string(c.fixture) + ".img";
        std::vector<uint8_t> bytes = read_bytes(image(base));
        // Offset 0 means no patch.
        if (c.at != 0) bytes[c.at] = c.byte;
        write_bytes(image(name), bytes);
        const json report = deleted_json(name);
        std::vector<std::string> paths;
        for (const json& e : report["entries"]) paths.push_back(e["path"]);
        // Order counts too: the directory comes before what it holds, which the indexes 0 and 1
        // below rely on.
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(report["entries"][0]["listing_lost"], c.listing_lost);
        EXPECT_EQ(report["entries"][0]["verdict"], "recoverable");
        if (paths.size() > 1) {
            EXPECT_EQ(report["entries"][1]["first_letter"], c.byte == 'I' ? "kept" : "lost");
        }
    }
}

}  // namespace
}  // namespace zv::test

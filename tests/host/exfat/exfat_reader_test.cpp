// The exFAT reader over volumes that mkfs.exfat made and the FUSE driver filled, held to
// dump.exfat, fsck.exfat and The Sleuth Kit.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "host/exfat/exfat_volume.h"
#include "tests/host/exfat/exfat_open.h"
#include "tests/support/exfat_fixture.h"

namespace zv::host {
namespace {

using zv::test::ExfatImage;
using zv::test::open_exfat;
using zv::test::run_command;
using zv::test::run_ok;

// One entry found by walk, with its path from the root. Paths carry no leading slash, because the
// first call passes an empty prefix; the paths built from fls output have the same form, so the
// two can be compared as map keys.
struct Walked {
    std::string path;
    ExfatEntry entry;
};

// Every entry set below `directory`, deleted ones too, with the faults of every listing
// and of every in-use file's clusters.
void walk(const ExfatVolume& volume, const ExfatDirectory& directory, const std::string& prefix,
          std::vector<Walked>& out, std::vector<ExfatFault>& faults, int depth = 0) {
    // Stops a directory whose clusters lead back to itself from recursing without end. The root is
    // depth 0, so depths 0 to 15 are listed. The assertion returns from this call only: the
    // callers further up go on with their next entry, and the test is marked as failed.
    ASSERT_LT(depth, 16);
    const ExfatListing listing = volume.list(directory);
    faults.insert(faults.end(), listing.faults.begin(), listing.faults.end());
    for (const ExfatEntry& entry : listing.entries) {
        const std::string path = prefix + entry.name;
        out.push_back({path, entry});
        // A deleted entry is recorded but not followed. Its clusters may belong to another file by
        // now, so reading them could report faults that are not the volume's, and nothing below a
        // deleted directory reaches `out`.
        if (!entry.in_use) continue;
        const ClusterWalk clusters = volume.clusters_of(entry);
        faults.insert(faults.end(), clusters.faults.begin(), clusters.faults.end());
        if (entry.is_directory())
            walk(volume, ExfatVolume::directory_of(entry), path + "/", out, faults, depth + 1);
    }
}

// "Name: value" lines of dump.exfat, the value's first word.
std::map<std::string, std::string> dump_fields(const std::string& image) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(run_ok("dump.exfat '" + image + "'"));
    std::string line;
    // A name starts with a letter, ends with a letter or a closing bracket and holds nothing but
    // letters, spaces and brackets between. "Cluster Count:   1000" gives the key "Cluster Count"
    // and the value "1000"; lines of another form are passed over.
    const std::regex field(R"(^([A-Za-z][A-Za-z ()]*[A-Za-z)]):\s+(\S+))");
    std::smatch match;
    while (std::getline(lines, line)) {
        // emplace keeps the first value when a name comes twice. A value of several words is cut
        // at its first space, so a fixture's volume label has to be one word.
        if (std::regex_search(line, match, field)) fields.emplace(match[1], match[2]);
    }
    return fields;
}

// Base 0 takes the base from the prefix, so "0x1f" gives 31 and "31" gives 31. Empty text throws,
// which fails the test: a field that the dump did not print cannot pass as zero.
uint64_t number(const std::string& text) {
    return std::stoull(text, nullptr, 0);
}

// The clusters of istat's sector list, in order, each once.
std::vector<uint32_t> istat_clusters(const std::string& image, const std::string& inode,
                                     const ExfatGeometry& g, uint64_t& size) {
    const std::string out = run_ok("istat -f exfat '" + image + "' " + inode);
    std::smatch match;
    EXPECT_TRUE(std::regex_search(out, match, std::regex(R"(\nSize: (\d+))"))) << out;
    size = std::stoull(match[1]);
    std::vector<uint32_t> clusters;
    const size_t sectors_at = out.find("Sectors:\n");
    // An empty file may have no sector list. `size` is already set by then, so the caller can
    // still compare it.
    if (sectors_at == std::string::npos) return clusters;
    // 9 is the length of "Sectors:\n". The loop below ends at the first word that is not a number.
    std::istringstream words(out.substr(sectors_at + 9));
    uint64_t sector = 0;
    while (words >> sector) {
        if (sector == 0) continue;  // istat pads its last line
        // The heap's first sector belongs to cluster kExfatFirstCluster, not to cluster 0. With
        // the heap at sector 4096 and 8 sectors a cluster, sectors 4104 to 4111 all give 8 / 8 = 1
        // above kExfatFirstCluster.
        const uint32_t cluster = static_cast<uint32_t>(
            (sector - g.heap_offset) / g.sectors_per_cluster + kExfatFirstCluster);
        // Each cluster comes up once for every sector it has, and only the first is kept. The
        // order of first appearance is the file's own order, which the comparison with flat
        // depends on.
        if (std::find(clusters.begin(), clusters.end(), cluster) == clusters.end())
            clusters.push_back(cluster);
    }
    return clusters;
}

// Spreads runs into single clusters, so a run from 5 of count 3 gives 5, 6, 7. The sector list
// does not say where one run ends and the next begins, so the two sides can be compared only in
// this form.
std::vector<uint32_t> flat(const ClusterWalk& walk) {
    std::vector<uint32_t> clusters;
    for (const ClusterRun& run : walk.runs)
        for (uint32_t i = 0; i < run.count; ++i) clusters.push_back(run.first + i);
    return clusters;
}

// The parameter is a fixture's name, which each test hands to ExfatImage.
class ExfatFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(ExfatFixture, GeometryAndFreeCountAsDumpExfatGivesThem) {
    const ExfatImage image(GetParam());
    const auto volume = open_exfat(image);
    // open_exfat has already reported why the volume did not open; this stops the test before the
    // null pointer is used.
    ASSERT_TRUE(volume);
    const ExfatGeometry& g = volume->geometry();
    // Not const, because operator[] adds an empty string for a name that is missing. number then
    // throws on it.
    auto fields = dump_fields(image.path());
    EXPECT_EQ(g.volume_length, number(fields["Volume Length(sectors)"]));
    EXPECT_EQ(g.fat_offset, number(fields["FAT Offset(sector offset)"]));
    EXPECT_EQ(g.fat_length, number(fields["FAT Length(sectors)"]));
    EXPECT_EQ(g.heap_offset, number(fields["Cluster Heap Offset (sector offset)"]));
    EXPECT_EQ(g.cluster_count, number(fields["Cluster Count"]));
    EXPECT_EQ(g.root_cluster, number(fields["Root Cluster (cluster offset)"]));
    EXPECT_EQ(g.serial, number(fields["Volume Serial"]));
    // The dump gives the size as a power of two: 9 stands for 512 bytes and 12 for 4096.
    EXPECT_EQ(g.bytes_per_sector, 1u << number(fields["Sector Size Bits"]));
    EXPECT_EQ(g.sectors_per_cluster, 1u << number(fields["Sector per Cluster bits"]));
    EXPECT_EQ(volume->free_count(), number(fields["Free Clusters"]));
    EXPECT_EQ(volume->label(), fields["Volume label"]);
    // runs[0] exists only if there is a run, hence the assertion. The dump names just the start,
    // so the later clusters of the bitmap are not compared here.
    ASSERT_FALSE(volume->bitmap_clusters().runs.empty());
    EXPECT_EQ(volume->bitmap_clusters().runs[0].first, number(fields["Bitmap start cluster"]));
    ASSERT_FALSE(volume->up_case_clusters().runs.empty());
    EXPECT_EQ(volume->up_case_clusters().runs[0].first,
              number(fields["Upcase table start cluster"]));
    EXPECT_FALSE(volume->uses_backup_boot());
}

// Names, deletions, sizes and every file's clusters, as fls and istat read them; and no
// fault where fsck.exfat finds the volume clean.
TEST_P(ExfatFixture, EveryFileAsTheSleuthKitReadsIt) {
    const ExfatImage image(GetParam());
    const auto volume = open_exfat(image);
    ASSERT_TRUE(volume);
    // With -n the tool only checks and leaves the image as it is, so the reads that follow see the
    // same bytes.
    EXPECT_EQ(run_command("fsck.exfat -n '" + image.path() + "'").status, 0);
    EXPECT_TRUE(volume->faults().empty()) << volume->faults().front().text;
    std::vector<Walked> walked;
    std::vector<ExfatFault> faults;
    walk(*volume, volume->root(), "", walked, faults);
    // The message after << is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(faults.empty()) << faults.front().text;

    // fls: "+ r/r * 6787:\thole1.bin", one "+" a level deep.
    std::istringstream lines(run_ok("fls -r -f exfat '" + image.path() + "'"));
    // The groups are the plus signs, the type letter, the deletion star, the inode and the name.
    // The inode stays text, because istat is later given it as it stands.
    const std::regex line_form(R"(^(\+*) ?(\S)/\S (\* )?(\d+):\t(.*)$)");
    // Names of the directories that enclose the current line, outermost first.
    std::vector<std::string> parents;
    std::map<std::string, std::pair<bool, std::string>> listed;  // path -> deleted, inode
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
        const size_t depth = m[1].length();
        const std::string name = m[5];
        // fls also lists items that are not file entry sets, such as the label and its own names
        // that begin with '$'; walk does not return those.
        if (name.front() == '$' || name.find("(Volume Label Entry)") != std::string::npos) continue;
        // Leaves the directories that ended before this line. After "+ d/d 9:\tb" under "a",
        // parents is {a, b}; a line with one "+" cuts it to {a}, so its path starts with "a/".
        parents.resize(depth);
        std::string path;
        for (const std::string& p : parents) path += p + "/";
        path += name;
        listed[path] = {m[3].matched, m[4]};
        // Pushed after the path is built, so the name becomes a prefix for the lines below it and
        // not for its own.
        if (m[2] == "d") parents.push_back(name);
    }
    std::map<std::string, std::pair<bool, std::string>> read;
    for (const Walked& w : walked) read[w.path] = {!w.entry.in_use, listed[w.path].second};
    for (auto& [path, value] : listed) {
        // Must come before the lookup on the next line, where operator[] would add a missing path
        // as an entry in use.
        ASSERT_TRUE(read.count(path)) << path << " is listed by fls only";
        EXPECT_EQ(read[path].first, value.first) << path << " deleted";
    }
    EXPECT_EQ(read.size(), listed.size());

    size_t chained = 0;
    size_t contiguous = 0;
    size_t fragmented = 0;
    for (const Walked& w : walked) {
        // Clusters are compared for files in use only, as a deleted file's clusters may have been
        // given out again.
        if (!w.entry.in_use || w.entry.is_directory()) continue;
        uint64_t size = 0;
        const auto expected =
            istat_clusters(image.path(), listed[w.path].second, volume->geometry(), size);
        EXPECT_EQ(w.entry.data_length, size) << w.path;
        const ClusterWalk clusters = volume->clusters_of(w.entry);
        EXPECT_EQ(flat(clusters), expected) << w.path;
        // Bytes from the valid length up to the data length are allocated but not yet written, so
        // the first can be smaller but not larger.
        EXPECT_LE(w.entry.valid_data_length, w.entry.data_length) << w.path;
        // An empty file has no clusters, so it counts as neither contiguous nor chained.
        if (w.entry.data_length == 0) continue;
        (w.entry.no_fat_chain ? contiguous : chained) += 1;
        // A chained file may still lie in one run, so pieces are counted by runs and not by the
        // chain flag.
        fragmented += clusters.runs.size() > 1 ? 1 : 0;
    }
    // The fixtures hold both kinds of file, and files in pieces.
    EXPECT_GT(contiguous, 0u);
    EXPECT_GT(chained, 0u);
    EXPECT_GT(fragmented, 0u);
}

// Both TEST_P bodies run once for each name, which makes six tests.
INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatFixture, ::testing::Values("main", "sector4k", "small"));

TEST(ExfatFixtures, HoldWhatTheirScriptPutsInThem) {
    const ExfatImage image("main");
    const auto volume = open_exfat(image);
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->geometry().bytes_per_sector, 512u);
    EXPECT_EQ(open_exfat(ExfatImage("sector4k"))->geometry().bytes_per_sector, 4096u);

    const ExfatListing root = volume->list(volume->root());
    // Looks for the exact name in the raw listing, deleted entries included, whereas find folds
    // case and passes over deleted ones. The iterator points into `root`, which has to outlive it.
    const auto named = [&](const std::string& name) {
        return std::find_if(root.entries.begin(), root.entries.end(),
                            [&](const ExfatEntry& e) { return e.name == name; });
    };
    ASSERT_NE(named("deleted.txt"), root.entries.end());
    EXPECT_FALSE(named("deleted.txt")->in_use);
    // A deleted set keeps the sum it had in use.
    EXPECT_TRUE(named("deleted.txt")->set_checksum_ok);
    const ExfatFound many = volume->find("MANY");
    ASSERT_TRUE(many.entry) << many.error;
    EXPECT_EQ(volume->list(ExfatVolume::directory_of(*many.entry)).entries.size(), 300u);
}

// Paths fold through the volume's own up-case table: Greek and Latin-1 letters as well
// as ASCII, either separator, any case.
TEST(ExfatFind, FoldsNamesThroughTheVolumesUpCaseTable) {
    const ExfatImage image("main");
    const auto volume = open_exfat(image);
    ASSERT_TRUE(volume);
    std::string lower_lambdas;
    std::string upper_lambdas;
    // 255 UTF-16 units is the longest name exFAT allows. Each lambda takes two bytes in UTF-8, so
    // the string has 510 bytes, while the entry has 255 units.
    for (int i = 0; i < 255; ++i) {
        lower_lambdas += "λ";
        upper_lambdas += "Λ";
    }
    const ExfatFound greek = volume->find("long\\" + upper_lambdas);
    ASSERT_TRUE(greek.entry) << greek.error;
    // The name comes back as the volume stores it, not in the case it was asked for.
    EXPECT_EQ(greek.entry->name, lower_lambdas);
    EXPECT_EQ(greek.entry->units.size(), 255u);
    const ExfatFound mixed = volume->find("/LONG/ÜNÏCÖDÉ STRASSE");
    EXPECT_FALSE(mixed.entry);  // the table maps units one to one: ß is not SS
    const ExfatFound file = volume->find("many/F17.TXT");
    ASSERT_TRUE(file.entry) << file.error;
    EXPECT_EQ(file.entry->data_length, 8u);  // "file 17\n"
    // The root has no entry set of its own, so it is told by a flag instead of an entry.
    EXPECT_TRUE(volume->find("/").is_root);
    // Errors give the path with a leading slash even where the caller left it out. The next check
    // shows that they name the part where the search stopped, "/empty.txt", and not the whole path
    // asked for.
    EXPECT_EQ(volume->find("MANY/nothing.txt").error, "/MANY/nothing.txt not found");
    EXPECT_EQ(volume->find("empty.txt/x").error, "/empty.txt is not a directory");
    // A deleted entry is not found by its path.
    EXPECT_FALSE(volume->find("deleted.txt").entry);
}

}  // namespace
}  // namespace zv::host

// --print on exFAT, held to what The Sleuth Kit and dump.exfat read from the same
// volumes: every allocated file's and directory's clusters (the bitmap's and the up-case
// table's, and the root's, among them) from istat, "P" along each and "E" on its last,
// "S" for entries 0 and 1, and as many "0" as dump.exfat counts free clusters.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "tests/support/exfat_fixture.h"
#include "tests/support/image_files.h"

namespace zv::batch {
namespace {

using zv::test::ExfatImage;
using zv::test::run_command;
using zv::test::run_ok;

struct Geometry {
    uint64_t heap_offset = 0;
    uint64_t sectors_per_cluster = 0;
    uint64_t cluster_count = 0;
    uint64_t free_clusters = 0;
};

uint64_t dump_field(const std::string& dump, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s+(\S+))"))) << name;
    return std::stoull(m[1], nullptr, 0);
}

Geometry dump_geometry(const std::string& image) {
    const std::string dump = run_ok("dump.exfat '" + image + "'");
    return {dump_field(dump, R"(Cluster Heap Offset \(sector offset\))"),
            uint64_t{1} << dump_field(dump, "Sector per Cluster bits"),
            dump_field(dump, "Cluster Count"), dump_field(dump, "Free Clusters")};
}

// The clusters of inode `inode`, in istat's order, each once.
std::vector<uint64_t> istat_clusters(const std::string& image, const std::string& inode,
                                     const Geometry& g) {
    const std::string out = run_ok("istat -f exfat '" + image + "' " + inode);
    std::vector<uint64_t> clusters;
    const size_t at = out.find("Sectors:\n");
    if (at == std::string::npos) return clusters;
    std::istringstream words(out.substr(at + 9));
    uint64_t sector = 0;
    while (words >> sector) {
        if (sector == 0) continue;
        const uint64_t cluster = (sector - g.heap_offset) / g.sectors_per_cluster + 2;
        if (std::find(clusters.begin(), clusters.end(), cluster) == clusters.end())
            clusters.push_back(cluster);
    }
    return clusters;
}

// The inodes that fls lists allocated, with the root's (2), apart from the label entry and
// The Sleuth Kit's own virtual files.
std::map<std::string, std::string> allocated_inodes(const std::string& image) {
    std::map<std::string, std::string> inodes{{"2", "/"}};
    std::istringstream lines(run_ok("fls -r -p -f exfat '" + image + "'"));
    const std::regex form(R"(^(\S)/\S (\* )?(\d+):\t(.*)$)");
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, form) || m[2].matched) continue;
        if (m[1] == "v" || m[1] == "V" || m[4].str().ends_with("(Volume Label Entry)")) continue;
        inodes[m[3]] = m[4];
    }
    return inodes;
}

// The map characters of --print's lines, each line's 64 after its reference.
std::string printed_chars(const std::string& output) {
    std::string chars;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        EXPECT_NE(colon, std::string::npos) << line;
        chars += line.substr(colon + 2);
    }
    return chars;
}

class ExfatPrint : public ::testing::TestWithParam<const char*> {};

TEST_P(ExfatPrint, MapsWhatTheSleuthKitAndDumpExfatRead) {
    const ExfatImage image(GetParam());
    const Geometry g = dump_geometry(image.path());
    const std::map<std::string, std::string> inodes = allocated_inodes(image.path());
    ASSERT_GT(inodes.size(), 3u);

    std::string expected(g.cluster_count + 2, '0');
    expected[0] = expected[1] = 'S';
    for (const auto& [inode, name] : inodes) {
        const std::vector<uint64_t> clusters = istat_clusters(image.path(), inode, g);
        for (size_t i = 0; i < clusters.size(); ++i) {
            ASSERT_LT(clusters[i], expected.size()) << name;
            EXPECT_EQ(expected[clusters[i]], '0') << name << " shares cluster " << clusters[i];
            expected[clusters[i]] = i + 1 == clusters.size() ? 'E' : 'P';
        }
    }
    EXPECT_EQ(static_cast<uint64_t>(std::count(expected.begin(), expected.end(), '0')),
              g.free_clusters);

    const auto run = run_command("'" + std::string(ZV_BINARY) + "' --print '" + image.path() + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::string chars = printed_chars(run.output);
    // The last line is filled out with blanks.
    ASSERT_GE(chars.size(), expected.size());
    EXPECT_EQ(chars.find_first_not_of(' ', expected.size()), std::string::npos);
    chars.resize(expected.size());
    for (size_t i = 0; i < expected.size(); i += 64)
        EXPECT_EQ(chars.substr(i, 64), expected.substr(i, 64)) << "the line of cluster " << i;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatPrint, ::testing::Values("main", "sector4k", "small"));

// --highlight finds the path through the volume's up-case table and marks the file's
// clusters, as istat lists them, in lower case; --start 1 numbers the lines from 1.
TEST(ExfatPrint, HighlightMarksOneFilesClusters) {
    const ExfatImage image("small");
    const Geometry g = dump_geometry(image.path());
    std::string inode;
    for (const auto& [number, name] : allocated_inodes(image.path()))
        if (name == "dir/pieces.bin") inode = number;
    ASSERT_FALSE(inode.empty());
    const std::vector<uint64_t> clusters = istat_clusters(image.path(), inode, g);
    ASSERT_GT(clusters.size(), 1u);

    const std::string binary = "'" + std::string(ZV_BINARY) + "' --print '" + image.path() + "'";
    const std::string plain = printed_chars(run_ok(binary));
    const std::string marked = printed_chars(run_ok(binary + " --highlight DIR\\\\PIECES.BIN"));
    ASSERT_EQ(plain.size(), marked.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const bool in_file = std::find(clusters.begin(), clusters.end(), i) != clusters.end();
        EXPECT_EQ(marked[i], in_file ? std::tolower(plain[i]) : plain[i]) << "cluster " << i;
    }
    EXPECT_EQ(run_ok(binary + " --start 1").substr(0, 10), "00000001: ");
    // --output - gives the map file's bytes: the same lines with CR LF ends.
    std::string lines = run_ok(binary);
    for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 2))
        lines.insert(at, "\r");
    EXPECT_EQ(run_ok(binary + " --output -"), lines);

    const auto missing = run_command(binary + " --highlight dir/none");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("--highlight dir/none: /dir/none not found"), std::string::npos)
        << missing.output;
}

// A cluster used in the bitmap that nothing holds is lost: "P" when the FAT links it on,
// else "E"; the FAT's bad value is "B" whatever the bitmap says.
TEST(ExfatPrint, LostAndBadClusters) {
    ExfatImage image("small");
    const std::string dump = run_ok("dump.exfat '" + image.path() + "'");
    const uint64_t fat = dump_field(dump, R"(FAT Offset\(sector offset\))") * 512;
    const uint64_t heap = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))") * 512;
    const uint64_t bitmap = heap + (dump_field(dump, "Bitmap start cluster") - 2) * 512;
    const uint64_t last = dump_field(dump, "Cluster Count") + 1;
    const auto set_fat = [&](uint64_t cluster, uint32_t value) {
        for (int i = 0; i < 4; ++i) image.bytes[fat + cluster * 4 + i] = (value >> (8 * i)) & 0xFF;
    };
    const auto set_used = [&](uint64_t cluster) {
        image.bytes[bitmap + (cluster - 2) / 8] |= static_cast<uint8_t>(1u << ((cluster - 2) % 8));
    };
    const std::string binary = "'" + std::string(ZV_BINARY) + "' --print '" + image.path() + "'";
    ASSERT_EQ(printed_chars(run_ok(binary)).substr(last - 4, 5), "00000");
    set_used(last - 4);  // lost, FAT 0
    set_used(last - 3);  // lost, linked on to the next
    set_fat(last - 3, static_cast<uint32_t>(last - 2));
    set_used(last - 2);  // lost, the end of that chain
    set_fat(last - 2, 0xFFFFFFFF);
    set_fat(last - 1, 0xFFFFFFF7);  // bad, free in the bitmap
    set_used(last);                 // bad and used
    set_fat(last, 0xFFFFFFF7);
    image.save();
    EXPECT_EQ(printed_chars(run_ok(binary)).substr(last - 4, 5), "EPEBB");
}

}  // namespace
}  // namespace zv::batch

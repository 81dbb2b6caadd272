// --check, --mark-faults and --owner on exFAT, run as the program: the statuses, the
// faults' clusters on the map, and what holds a cluster or a sector, held to what The
// Sleuth Kit (fls, istat) and dump.exfat read from the same volumes.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/exfat/exfat_volume.h"
#include "tests/support/exfat_fixture.h"
#include "tests/support/exfat_patch.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

using zv::test::ExfatImage;
using zv::test::run_command;
using zv::test::run_ok;

// The single quotes keep the binary's path one word for the shell; callers append their options
// after a space.
std::string program() {
    return "'" + std::string(ZV_BINARY) + "'";
}

// The bit of `cluster` in `volume`'s allocation bitmap set to `used`, in `bytes`.
void set_bitmap(std::vector<uint8_t>& bytes, const host::ExfatVolume& volume, uint32_t cluster,
                bool used) {
    // The full name is needed: unqualified, lookup would stop at this function, which takes a
    // volume and not a byte offset. Only the start of the bitmap's first run is passed on, so the
    // bit wanted must lie in that run.
    zv::test::set_bitmap(
        bytes, volume.geometry().cluster_offset(volume.bitmap_clusters().runs.at(0).first), cluster,
        used);
}

// The number after "name:" in dump.exfat's output. `name` is spliced into a regular expression, so
// callers escape its parentheses. Base 0 reads both decimal and 0x-prefixed values. A field that
// isn't found fails the test but returns 0, so the caller goes on.
uint64_t dump_field(const std::string& dump, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s+(\S+))"))) << name;
    return m.empty() ? 0 : std::stoull(m[1], nullptr, 0);
}

// The map characters of --print's lines, each line's 64 after its reference.
std::string printed_chars(const std::string& output) {
    // With the references cut off and the lines joined, a character's index is its cluster number,
    // which lets the test below compare positions with clusters directly. Each line must hold ":
    // ".
    std::string chars;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) chars += line.substr(line.find(": ") + 2);
    return chars;
}

// --mark-faults puts "!" on exactly the clusters of the faults made, and the status says
// that faults were found; a clean volume gets none and status 0.
TEST(ExfatMarkFaults, MarksTheClustersOfEachFault) {
    ExfatImage image("main");
    const std::string print = program() + " --print '" + image.path() + "' --mark-faults";
    // The clean run has to come before image.save() writes the faults to the same path.
    const auto clean = run_command(print);
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(printed_chars(clean.output).find('!'), std::string::npos);

    const auto volume = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(volume.volume);
    const auto file = volume.volume->find("contiguous.bin");
    ASSERT_TRUE(file.entry && file.entry->no_fat_chain);
    // Without a FAT chain the file's clusters are consecutive, so adding 3 gives its fourth
    // cluster with no table to follow.
    const uint32_t in_file = file.entry->first_cluster + 3;
    const uint32_t lost = volume.volume->geometry().last_cluster() - 1;
    // Two opposite faults: a cluster in use by a file but free in the bitmap, and one marked used
    // that no file holds.
    set_bitmap(image.bytes, *volume.volume, in_file, false);
    set_bitmap(image.bytes, *volume.volume, lost, true);
    image.save();

    const auto damaged = run_command(print);
    EXPECT_EQ(damaged.status, 4);
    const std::string chars = printed_chars(damaged.output);
    std::vector<size_t> marked;
    for (size_t at = chars.find('!'); at != std::string::npos; at = chars.find('!', at + 1))
        marked.push_back(at);
    // The search runs upwards, so the file's cluster comes first. Comparing the whole list also
    // fails on a mark anywhere else.
    EXPECT_EQ(marked, (std::vector<size_t>{in_file, lost}));

    const auto check = run_command(program() + " --check '" + image.path() + "'");
    EXPECT_EQ(check.status, 4);
    EXPECT_NE(check.output.find("free in the bitmap: cluster " + std::to_string(in_file) +
                                " of /contiguous.bin is free in the bitmap"),
              std::string::npos)
        << check.output;
    EXPECT_NE(check.output.find("lost clusters: 1 cluster: " + std::to_string(lost)),
              std::string::npos)
        << check.output;
    const auto json = run_command(program() + " --check '" + image.path() + "' --json");
    EXPECT_EQ(json.status, 4);
    EXPECT_NE(json.output.find("\"type\": \"exFAT\""), std::string::npos) << json.output;
}

// The holder of each cluster by istat's lists of sectors, as --owner begins its answer:
// "file /a.bin, place 3 of its chain".
std::map<uint64_t, std::string> holders_by_istat(const std::string& image, uint64_t heap,
                                                 uint64_t per_cluster) {
    // `heap` and `per_cluster` are counted in the volume's own sectors, as istat's lists are. A
    // cluster missing from the result has no holder that istat names.
    std::map<uint64_t, std::string> holders;
    std::istringstream lines(run_ok("fls -r -p -f exfat '" + image + "'"));
    // Groups: the entry's type letter, the "* " of a deleted entry, the inode, and the path. "r/r
    // 7:<tab>sub/a.bin" gives "r", nothing, "7" and "sub/a.bin".
    const std::regex form(R"(^(\S)/\S (\* )?(\d+):\t(.*)$)");
    // fls lists what is in the root but not the root itself, so its inode, 2, is put in by hand.
    std::vector<std::pair<std::string, std::string>> inodes{{"2", "directory /"}};
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        // Deleted entries are passed over: they no longer hold the clusters they point to.
        if (!std::regex_match(line, m, form) || m[2].matched) continue;
        const std::string name = m[4];
        // The two system files are matched before the general test on '$', which would otherwise
        // drop them with the other virtual entries.
        if (name == "$ALLOC_BITMAP") {
            inodes.push_back({m[3], "$Bitmap"});
        } else if (name == "$UPCASE_TABLE") {
            inodes.push_back({m[3], "$UpCase"});
        } else if (name[0] != '$' && !name.ends_with("(Volume Label Entry)")) {
            inodes.push_back({m[3], (m[1] == "d" ? "directory /" : "file /") + name});
        }
    }
    for (const auto& [inode, who] : inodes) {
        const std::string out = run_ok("istat -f exfat '" + image + "' " + inode);
        // The 9 skips "Sectors:" and its newline; reading then stops at the first word that isn't
        // a number.
        std::istringstream words(out.substr(out.find("Sectors:\n") + 9));
        uint64_t sector = 0;
        uint64_t place = 0;
        uint64_t previous = 0;
        while (words >> sector) {
            // A 0 is no heap sector, and subtracting `heap` from it would wrap round.
            if (sector == 0) continue;
            // Clusters are numbered from 2: with the heap at 2048 and 8 sectors per cluster,
            // sector 2064 is in cluster 16 / 8 + 2 = 4.
            const uint64_t cluster = (sector - heap) / per_cluster + 2;
            // The sectors of one cluster follow each other and count as one place. Starting
            // `previous` at 0 is safe, as no cluster has that number.
            if (cluster == previous) continue;
            previous = cluster;
            holders[cluster] = who + ", place " + std::to_string(++place) + " of its chain";
        }
    }
    return holders;
}

// The parameter is the fixture image's name. The plain TESTs below share the suite's name but
// don't use this class.
class ExfatOwner : public ::testing::TestWithParam<const char*> {};

// Random clusters of the filled volume, none next to another, so that each is one line.
TEST_P(ExfatOwner, NamesWhatIstatListsForRandomClusters) {
    const ExfatImage image(GetParam());
    const std::string dump = run_ok("dump.exfat '" + image.path() + "'");
    const uint64_t heap = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))");
    // The field is an exponent: 3 means 8 sectors per cluster.
    const uint64_t per_cluster = uint64_t{1} << dump_field(dump, "Sector per Cluster bits");
    // Numbering starts at 2, so 100 clusters end at 101.
    const uint64_t last = dump_field(dump, "Cluster Count") + 1;
    const std::map<uint64_t, std::string> holders =
        holders_by_istat(image.path(), heap, per_cluster);
    // Shows that the tools' output was understood, and keeps the modulo by held.size() below from
    // dividing by zero.
    ASSERT_GT(holders.size(), 10u);

    // Half of them where istat names a holder, the others anywhere in the heap.
    std::mt19937 random(19);
    // The fixed seed repeats the same draws on every run.
    std::vector<uint64_t> asked;
    std::vector<uint64_t> held;
    for (const auto& [cluster, who] : holders) held.push_back(cluster);
    for (int i = 0; i < 40; ++i) {
        // The odd draws span 2 to `last`, both included.
        const uint64_t c = i % 2 == 0 ? held[random() % held.size()] : 2 + random() % (last - 1);
        asked.push_back(c);
    }
    std::sort(asked.begin(), asked.end());
    std::vector<uint64_t> apart;
    // Needs the sorted order, since it looks only at the last one kept. Duplicates and neighbours
    // go: 7, 7, 8, 9 leaves 7, 9.
    for (const uint64_t c : asked)
        if (apart.empty() || c > apart.back() + 1) apart.push_back(c);
    std::string list;
    for (const uint64_t c : apart) list += " " + std::to_string(c);

    const auto run = run_command(program() + " --owner '" + image.path() + "'" + list);
    ASSERT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    // The heading comes first, then one line per cluster in the order asked.
    std::getline(lines, line);
    EXPECT_NE(line.find("an exFAT volume of " + std::to_string(last - 1) + " clusters"),
              std::string::npos)
        << line;
    for (const uint64_t c : apart) {
        ASSERT_TRUE(std::getline(lines, line));
        const auto who = holders.find(c);
        const std::string expected =
            std::to_string(c) + ": " + (who == holders.end() ? "free" : who->second);
        // Only the beginning is compared, as the answer may say more after the place.
        EXPECT_EQ(line.substr(0, expected.size()), expected) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatOwner, ::testing::Values("main", "sector4k", "small"));

// Sectors before the heap are named for the areas dump.exfat gives, counted in 512-byte
// units whatever the volume's sector size; a lost cluster is "lost".
TEST(ExfatOwner, NamesTheAreasBeforeTheHeapAndLostClusters) {
    ExfatImage image("sector4k");
    const std::string dump = run_ok("dump.exfat '" + image.path() + "'");
    // dump.exfat counts in this volume's 4096-byte sectors, --sectors in 512-byte units, so each
    // value is multiplied by 8.
    const uint64_t units = 4096 / 512;
    const uint64_t fat = dump_field(dump, R"(FAT Offset\(sector offset\))") * units;
    const uint64_t fat_end = fat + dump_field(dump, R"(FAT Length\(sectors\))") * units;
    const uint64_t heap = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))") * units;
    // Both alignment gaps must be non-empty, or the ranges expected below would run backwards.
    ASSERT_GT(fat, 24 * units);
    ASSERT_GT(heap, fat_end);
    // The range includes the heap's first unit, so the last line is cluster 2's.
    const auto run =
        run_ok(program() + " --owner '" + image.path() + "' --sectors 0-" + std::to_string(heap));
    const auto span = [](uint64_t a, uint64_t b) {
        return std::to_string(a) + "-" + std::to_string(b);
    };
    // One string across all the lines proves their order and that no line stands between them. The
    // boot regions have 12 sectors each: units 0-95 and 96-191.
    EXPECT_NE(run.find("\n" + span(0, 12 * units - 1) + ": boot region\n" +
                       span(12 * units, 24 * units - 1) + ": backup boot region\n" +
                       span(24 * units, fat - 1) + ": FAT alignment\n" + span(fat, fat_end - 1) +
                       ": FAT 1\n" + span(fat_end, heap - 1) + ": heap alignment\n" +
                       std::to_string(heap) + ": cluster 2: $Bitmap, place 1 of its chain"),
              std::string::npos)
        << run;

    const auto volume = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(volume.volume);
    const uint32_t lost = volume.volume->geometry().last_cluster();
    set_bitmap(image.bytes, *volume.volume, lost, true);
    image.save();
    const std::string owner =
        run_ok(program() + " --owner '" + image.path() + "' " + std::to_string(lost));
    // The newlines on both sides pin the whole line, with nothing after "lost".
    EXPECT_NE(owner.find("\n" + std::to_string(lost) + ": lost\n"), std::string::npos) << owner;
}

// A ddrescue map's bad area over one cluster of a file names the file and its bytes hit.
TEST(ExfatOwner, DdrescueNamesTheFilesHit) {
    const ExfatImage image("sector4k");
    const auto volume = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(volume.volume);
    const auto file = volume.volume->find("big.bin");
    ASSERT_TRUE(file.entry);
    const host::ExfatGeometry& g = volume.volume->geometry();
    // The second cluster is first + 1 only if the file is contiguous there, and it must lie wholly
    // within the file for a full cluster of bytes to be reported.
    const uint64_t second = g.cluster_offset(file.entry->first_cluster + 1);
    const zv::test::TempTree tree("exfat-ddrescue");
    const std::string map = tree.path("rescue.map").string();
    char text[160];
    // The map's areas are byte offsets and lengths: everything before the cluster rescued ("+"),
    // then the one cluster bad ("-").
    std::snprintf(text, sizeof text, "# Rescue Logfile\n0x0 +\n0x0 0x%llx +\n0x%llx 0x%llx -\n",
                  static_cast<unsigned long long>(second), static_cast<unsigned long long>(second),
                  static_cast<unsigned long long>(g.cluster_bytes()));
    // strlen leaves the terminating zero out of the map.
    zv::test::write_bytes(map, std::vector<uint8_t>(text, text + std::strlen(text)));
    const std::string out =
        run_ok(program() + " --owner '" + image.path() + "' --ddrescue '" + map + "'");
    EXPECT_NE(out.find("Files hit:\n  file /big.bin: " + std::to_string(g.cluster_bytes()) +
                       " of its 300000 bytes\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace zv::batch

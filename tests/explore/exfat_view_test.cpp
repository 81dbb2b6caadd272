// The explorer over exFAT, held to what The Sleuth Kit reads from the committed fixtures:
// every allocated file's and directory's clusters from istat, "P" along each and "E" on
// its last, "S" for entries 0 and 1, "0" elsewhere; a cluster's holder and its place in
// istat's order on the status line.
#include "explore/exfat_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "console/bios_keys.h"
#include "explore/cell_map.h"
#include "explore/explorer.h"
#include "host/exfat/exfat_volume.h"
#include "tests/support/exfat_fixture.h"
#include "tests/support/exfat_patch.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::explore {
namespace {

using test::run_ok;

uint64_t dump_field(const std::string& dump, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s+(\S+))"))) << name;
    return std::stoull(m[1], nullptr, 0);
}

// What The Sleuth Kit and dump.exfat read from a fixture.
struct Sleuthed {
    uint64_t heap_offset = 0, sectors_per_cluster = 0, cluster_count = 0;
    std::map<std::string, std::vector<uint64_t>> clusters;  // by path, in istat's order
    std::string map;                                        // a character per cluster

    explicit Sleuthed(const std::string& image) {
        const std::string dump = run_ok("dump.exfat '" + image + "'");
        heap_offset = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))");
        sectors_per_cluster = uint64_t{1} << dump_field(dump, "Sector per Cluster bits");
        cluster_count = dump_field(dump, "Cluster Count");
        std::map<std::string, std::string> inodes{{"2", "/"}};
        std::istringstream lines(run_ok("fls -r -p -f exfat '" + image + "'"));
        const std::regex form(R"(^(\S)/\S (\* )?(\d+):\t(.*)$)");
        std::string line;
        std::smatch m;
        while (std::getline(lines, line)) {
            if (!std::regex_match(line, m, form) || m[2].matched) continue;
            if (m[1] == "v" || m[1] == "V" || m[4].str().ends_with("(Volume Label Entry)"))
                continue;
            inodes[m[3]] = m[4];
        }
        map.assign(cluster_count + 2, '0');
        map[0] = map[1] = 'S';
        for (const auto& [inode, name] : inodes) {
            const std::string out = run_ok("istat -f exfat '" + image + "' " + inode);
            std::vector<uint64_t>& list = clusters[name == "/" ? "/" : "/" + name];
            const size_t at = out.find("Sectors:\n");
            if (at == std::string::npos) continue;
            std::istringstream words(out.substr(at + 9));
            for (uint64_t sector = 0; words >> sector;) {
                if (sector == 0) continue;
                const uint64_t c = (sector - heap_offset) / sectors_per_cluster + 2;
                if (std::find(list.begin(), list.end(), c) == list.end()) list.push_back(c);
            }
            for (size_t i = 0; i < list.size(); ++i)
                map[list[i]] = i + 1 == list.size() ? 'E' : 'P';
        }
    }
};

char strongest(const std::string& chars) {
    for (const char c : {'B', 'S', 'E', 'P'})
        if (chars.find(c) != std::string::npos) return c;
    return '0';
}

class ExfatExplore : public ::testing::TestWithParam<const char*> {};

TEST_P(ExfatExplore, CellsAreTheClustersThatIstatListsAtEveryZoom) {
    const test::ExfatImage image(GetParam());
    const Sleuthed tsk(image.path());
    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    ASSERT_EQ(view->summary().entries, tsk.map.size());
    EXPECT_EQ(view->summary().type, "exFAT");
    ASSERT_TRUE(view->faults().empty()) << view->faults().front().name;
    CellMap cells(*view);
    for (const unsigned k : {0u, 3u, 7u}) {
        const uint32_t per = 1u << k;
        std::string expected, seen;
        for (uint32_t first = 0; first < tsk.map.size(); first += per) {
            expected += strongest(tsk.map.substr(first, per));
            seen += static_cast<char>(cells.cell_char(first, k));
        }
        EXPECT_EQ(seen, expected) << "zoom 2^" << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatExplore, ::testing::Values("main", "sector4k", "small"));

// The map's blocks are folded from the check's own pass over the FAT and the bitmap, and
// put right where the walk says otherwise. On the main fixture, with its file without a
// FAT chain moved to run 1,200 clusters across block edges over free clusters (whose FAT
// entries are 0, so that the FAT alone would give "E" along it), a bad cluster alone in a
// free block, and a chained file moved to a free block of its own and marked free in the
// bitmap (so that the bitmap alone would give "0"), each block holds the strongest
// character of what istat lists in it.
TEST(ExfatExplore, BlocksFoldedFromTheCheckAreTheClustersThatIstatLists) {
    test::ExfatImage image("main");
    constexpr uint32_t kBlock = 64;
    constexpr uint32_t kMovedClusters = 1200;
    constexpr uint64_t kRoom = 24;  // blocks
    uint64_t k = 1;
    uint32_t moved_first = 0, bad = 0, chain = 0;
    {
        host::ExfatVolume::Opened opened =
            host::ExfatVolume::open(host::memory_source(image.bytes));
        ASSERT_TRUE(opened.volume) << opened.error;
        const host::ExfatVolume& volume = *opened.volume;
        const host::ExfatGeometry& g = volume.geometry();
        // kRoom blocks free in the bitmap and the FAT, from block k - 1 on.
        const auto free_from = [&](uint64_t block) {
            for (uint64_t c = block * kBlock; c < (block + kRoom) * kBlock; ++c) {
                if (c > g.last_cluster()) return false;
                const auto cluster = static_cast<uint32_t>(c);
                if (volume.is_allocated(cluster) || volume.fat_entry(cluster) != 0u) return false;
            }
            return true;
        };
        while ((k + kRoom) * kBlock <= g.last_cluster() && !free_from(k - 1)) ++k;
        ASSERT_TRUE(free_from(k - 1)) << "no free room for the moved file";
        moved_first = static_cast<uint32_t>(k * kBlock - 20);
        bad = static_cast<uint32_t>((k + 20) * kBlock + 9);
        chain = static_cast<uint32_t>((k + 22) * kBlock + 30);
        const host::ExfatFound contiguous = volume.find("/contiguous.bin");
        const host::ExfatFound fragmented = volume.find("/fragmented.bin");
        ASSERT_TRUE(contiguous.entry && fragmented.entry);
        ASSERT_TRUE(contiguous.entry->no_fat_chain);
        ASSERT_FALSE(fragmented.entry->no_fat_chain);
        const uint64_t bitmap = g.cluster_offset(volume.bitmap_clusters().runs.at(0).first);
        // A file's clusters left free in the bitmap, its set pointed at `count` from
        // `first`.
        const auto move = [&](const host::ExfatEntry& entry, uint32_t first, uint64_t count) {
            ASSERT_EQ(image.bytes[entry.offset], 0x85);
            ASSERT_EQ(image.bytes[entry.offset + 32], 0xC0);
            volume.walk_runs(entry.first_cluster, entry.data_length, entry.no_fat_chain,
                             [&](const host::ClusterRun& run) {
                                 for (uint32_t c = run.first; c < run.first + run.count; ++c)
                                     test::set_bitmap(image.bytes, bitmap, c, false);
                             });
            const uint64_t stream = entry.offset + 32;
            const uint64_t bytes = count * g.cluster_bytes();
            test::put_le(image.bytes, stream + 8, bytes, 8);  // ValidDataLength
            test::put_le(image.bytes, stream + 20, first, 4);
            test::put_le(image.bytes, stream + 24, bytes, 8);  // DataLength
            test::reseal(image.bytes, entry.offset, 1u + image.bytes[entry.offset + 1]);
        };
        move(*contiguous.entry, moved_first, kMovedClusters);
        move(*fragmented.entry, chain, 3);
        test::set_fat(image.bytes, g.active_fat_offset(), chain, chain + 1);
        test::set_fat(image.bytes, g.active_fat_offset(), chain + 1, chain + 2);
        test::set_fat(image.bytes, g.active_fat_offset(), chain + 2, host::kExfatEndOfChain);
        for (uint32_t c = moved_first; c < moved_first + kMovedClusters; ++c)
            test::set_bitmap(image.bytes, bitmap, c, true);
        test::set_fat(image.bytes, g.active_fat_offset(), bad, host::kExfatBadCluster);
        image.save();
    }
    const Sleuthed tsk(image.path());
    ASSERT_EQ(tsk.clusters.at("/contiguous.bin").size(), kMovedClusters);
    ASSERT_EQ(tsk.clusters.at("/fragmented.bin").size(), 3u);
    std::string expected = tsk.map;
    expected[bad] = 'B';
    // Where the FAT alone would be wrong: "P" along the moved file, not its FAT's "E".
    ASSERT_EQ(strongest(expected.substr(k * kBlock, kBlock)), 'P');
    ASSERT_EQ(strongest(expected.substr((k - 1) * kBlock, kBlock)), 'P');
    ASSERT_EQ(strongest(expected.substr((k + 22) * kBlock, kBlock)), 'E');

    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    ASSERT_FALSE(view->faults().empty()) << "the held cluster free in the bitmap";
    const std::vector<uint8_t> blocks = view->take_block_chars();
    ASSERT_EQ(blocks.size(), (expected.size() + kBlock - 1) / kBlock);
    std::string want, seen(blocks.begin(), blocks.end());
    for (size_t first = 0; first < expected.size(); first += kBlock)
        want += strongest(expected.substr(first, kBlock));
    EXPECT_EQ(seen, want);
    EXPECT_EQ(seen[k], 'P');
    EXPECT_EQ(seen[k + 20], 'B');
    EXPECT_EQ(seen[k + 22], 'E');
}

// The start's progress covers the count of the clusters too, the longest pass on a large
// volume: it runs from none to every cluster before the walk, and the walk's follows.
TEST(ExfatExplore, ProgressCoversTheCountOfTheClustersBeforeTheWalk) {
    const test::ExfatImage image("small");
    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    struct Heard {
        batch::CheckPhase phase;
        uint64_t done, total;
    };
    std::vector<Heard> heard;
    std::string error;
    const std::unique_ptr<ExfatView> view = ExfatView::build(
        *opened.volume, 0, error, [&](batch::CheckPhase phase, uint64_t done, uint64_t total) {
            heard.push_back({phase, done, total});
        });
    ASSERT_TRUE(view) << error;
    const uint64_t clusters = opened.volume->geometry().cluster_count;
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard.front().phase, batch::CheckPhase::ScanningFat);
    EXPECT_EQ(heard.front().done, 0u);
    const auto last_count = std::find_if(heard.rbegin(), heard.rend(), [](const Heard& h) {
        return h.phase == batch::CheckPhase::ScanningFat;
    });
    EXPECT_EQ(last_count->done, clusters);
    EXPECT_EQ(last_count->total, clusters);
    // Nothing of the count after the walk has begun.
    const auto walk = std::find_if(heard.begin(), heard.end(), [](const Heard& h) {
        return h.phase == batch::CheckPhase::WalkingTree;
    });
    ASSERT_NE(walk, heard.end());
    EXPECT_EQ(walk - heard.begin(), heard.rend() - last_count);
}

// The status line names a fragmented file's cluster by its place in istat's order; find
// goes to its first cluster through the up-case table, and f through its fragments.
TEST(ExfatExplore, StatusLineFindAndFragmentsOfAFile) {
    const test::ExfatImage image("small");
    const Sleuthed tsk(image.path());
    const std::vector<uint64_t>& pieces = tsk.clusters.at("/dir/pieces.bin");
    ASSERT_GT(pieces.size(), 2u);
    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    CellMap cells(*view);
    Explorer explorer(*view, cells, 80, 25);
    for (int i = 0; i < 10; ++i) explorer.press({'+', 0x0D});
    ASSERT_EQ(explorer.zoom(), 0u);
    ASSERT_TRUE(explorer.find("DIR/PIECES.BIN"));
    EXPECT_EQ(explorer.cursor(), pieces.front());
    const uint64_t bytes = tsk.sectors_per_cluster * 512;
    const size_t second = 1;
    for (const char c : "g" + std::to_string(pieces[second]) + "\r")
        explorer.press({static_cast<uint8_t>(c), 0});
    const std::string status = explorer.status_line();
    EXPECT_EQ(status.substr(0, status.find("  ")), "cluster " + std::to_string(pieces[second]));
    EXPECT_NE(status.find("  /dir/pieces.bin, place 2, bytes " + std::to_string(bytes) + "-" +
                          std::to_string(2 * bytes - 1)),
              std::string::npos)
        << status;
    // Each fragment's first cluster in chain order, as istat lists them.
    std::vector<uint64_t> starts = {pieces.front()};
    for (size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i] != pieces[i - 1] + 1) starts.push_back(pieces[i]);
    explorer.press(bios::kHome);
    ASSERT_TRUE(explorer.find("pieces.bin"));
    for (size_t i = 1; i < starts.size(); ++i) {
        explorer.press({'f', 0x21});
        EXPECT_EQ(explorer.cursor(), starts[i]) << "fragment " << i + 1;
    }
    // The root's first cluster is held by "/", a free one by nothing.
    const uint64_t root = tsk.clusters.at("/").front();
    for (const char c : "g" + std::to_string(root) + "\r")
        explorer.press({static_cast<uint8_t>(c), 0});
    EXPECT_NE(explorer.status_line().find("  /, place 1, bytes 0-"), std::string::npos)
        << explorer.status_line();
    const uint64_t free = tsk.map.find('0', 2);
    ASSERT_NE(free, std::string::npos);
    for (const char c : "g" + std::to_string(free) + "\r")
        explorer.press({static_cast<uint8_t>(c), 0});
    EXPECT_EQ(explorer.status_line(), "cluster " + std::to_string(free) + "  00000000h free");
}

// A file's first cluster marked free in the bitmap and the last cluster marked used with
// nothing holding it: both cells show "!", n visits them in order, and the status line
// names each fault.
TEST(ExfatExplore, BitmapFaultsShowAndNVisitsThem) {
    test::ExfatImage image("small");
    const Sleuthed tsk(image.path());
    const uint32_t file_first = static_cast<uint32_t>(tsk.clusters.at("/dir/pieces.bin").front());
    const uint32_t last = static_cast<uint32_t>(tsk.cluster_count + 1);
    ASSERT_EQ(tsk.map[last], '0');
    {
        host::ExfatVolume::Opened clean = host::ExfatVolume::open(host::memory_source(image.bytes));
        ASSERT_TRUE(clean.volume) << clean.error;
        const uint64_t bitmap = clean.volume->geometry().cluster_offset(
            clean.volume->bitmap_clusters().runs.at(0).first);
        test::set_bitmap(image.bytes, bitmap, file_first, false);
        test::set_bitmap(image.bytes, bitmap, last, true);
    }
    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    CellMap cells(*view);
    Explorer explorer(*view, cells, 80, 25);
    for (int i = 0; i < 10; ++i) explorer.press({'+', 0x0D});
    EXPECT_EQ(cells.cell_char(file_first, 0), '!');
    EXPECT_EQ(cells.cell_char(last, 0), '!');
    EXPECT_EQ(cells.cell_char(last >> 8 << 8, 8), '!');  // alone among free ones
    explorer.press({'n', 0x31});
    EXPECT_EQ(explorer.cursor(), file_first);
    EXPECT_NE(explorer.status_line().find("  /dir/pieces.bin, place 1, bytes 0-"),
              std::string::npos)
        << explorer.status_line();
    explorer.press({'n', 0x31});
    EXPECT_EQ(explorer.cursor(), last);
    EXPECT_EQ(explorer.status_line(), "cluster " + std::to_string(last) +
                                          "  00000000h no link  used in the bitmap, held by "
                                          "nothing  lost clusters");
}

// The map is read from the FAT and the bitmap where they lie, a stretch at a time, as the
// explorer asks. On mkfs.exfat's 160 MiB of 512-byte clusters (some 327 K of them, many
// stretches), with bad and lost clusters patched in on either side of stretch edges, the
// characters read here and there (across edges, again after many others, the whole map in
// order) are the ones the test reads from the bytes: "B" for the bad value, "0" where the
// bitmap says free, else "P" for a link into the heap and "E" for anything else.
TEST(ExfatExplore, ClustersReadHereAndThereAreTheFatAndTheBitmaps) {
    test::TempTree tree{"exfat-view-stretches"};
    const std::string path = tree.path("many.img").string();
    run_ok("truncate -s 160M '" + path + "' && mkfs.exfat -c 512 '" + path + "' >/dev/null");
    std::vector<uint8_t> bytes = test::read_bytes(path);
    const auto le32 = [&](uint64_t at) {
        return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
               uint32_t{bytes[at + 3]} << 24;
    };
    const uint64_t fat = uint64_t{le32(80)} * 512;
    const uint32_t count = le32(92);
    uint64_t bitmap = 0;
    {
        host::ExfatVolume::Opened clean = host::ExfatVolume::open(host::memory_source(bytes));
        ASSERT_TRUE(clean.volume) << clean.error;
        bitmap = clean.volume->geometry().cluster_offset(
            clean.volume->bitmap_clusters().runs.at(0).first);
    }
    constexpr uint32_t kStretch = 16384;  // at least the view's own, so each edge is one
    const uint32_t last = count + 1;
    for (const uint32_t edge : {kStretch, 3 * kStretch, 11 * kStretch}) {
        test::set_fat(bytes, fat, edge - 1, host::kExfatBadCluster);
        for (uint32_t c = edge; c < edge + 3; ++c) test::set_bitmap(bytes, bitmap, c, true);
        test::set_fat(bytes, fat, edge, edge + 1);  // lost, linked on: P
        test::set_fat(bytes, fat, edge + 1, host::kExfatEndOfChain);
        test::set_fat(bytes, fat, edge + 2, 0);  // lost, no link: E
    }
    test::set_fat(bytes, fat, last, host::kExfatBadCluster);
    std::string expected = "SS";
    for (uint32_t c = 2; c <= last; ++c) {
        const uint32_t v = le32(fat + uint64_t{c} * 4);
        const bool used = (bytes[bitmap + (c - 2) / 8] >> ((c - 2) % 8)) & 1;
        expected += v == host::kExfatBadCluster ? 'B' : !used ? '0' : v - 2 < count ? 'P' : 'E';
    }
    ASSERT_EQ(expected.substr(kStretch - 1, 4), "BPEE");

    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    ASSERT_EQ(view->summary().entries, expected.size());
    std::string whole;
    view->each_entry_char([&](uint32_t first, std::span<const uint8_t> chars) {
        EXPECT_EQ(first, whole.size()) << "in order, none left out";
        whole.append(chars.begin(), chars.end());
    });
    EXPECT_EQ(whole, expected);
    struct Stretch {
        uint32_t first, count;
    };
    for (const Stretch& s :
         {Stretch{0, 5}, Stretch{kStretch - 3, 7}, Stretch{3 * kStretch - 1, 4},
          Stretch{5 * kStretch + 7, 64}, Stretch{7 * kStretch, 1}, Stretch{9 * kStretch - 9, 20},
          Stretch{11 * kStretch - 2, 5}, Stretch{kStretch - 3, 7}, Stretch{last - 3, 4},
          Stretch{2 * kStretch - 5, kStretch + 10}}) {
        std::string read(s.count, '?');
        view->entry_chars(s.first, s.count, reinterpret_cast<uint8_t*>(read.data()));
        EXPECT_EQ(read, expected.substr(s.first, s.count)) << "from " << s.first;
    }
}

// `d` marks where a deleted entry would come back: every cluster of the deleted file
// without a FAT chain, all of them still free, by istat of its deleted inode; and never a
// cluster that a live file holds.
TEST(ExfatExplore, DeletedMarksAreTheFreeClustersOfDeletedFiles) {
    const test::ExfatImage image("deleted");
    const Sleuthed tsk(image.path());
    std::string inode;
    {
        std::istringstream lines(run_ok("fls -r -p -d -f exfat '" + image.path() + "'"));
        const std::regex form(R"(^\S/\S \* (\d+):\t(.*)$)");
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (std::regex_match(line, m, form) && m[2] == "N/nofat.bin") inode = m[1];
    }
    ASSERT_FALSE(inode.empty()) << "fls lists no deleted N/nofat.bin";
    const std::string out = run_ok("istat -f exfat '" + image.path() + "' " + inode);
    std::set<uint64_t> nofat;
    std::istringstream words(out.substr(out.find("Sectors:\n") + 9));
    for (uint64_t sector = 0; words >> sector;)
        if (sector != 0) nofat.insert((sector - tsk.heap_offset) / tsk.sectors_per_cluster + 2);
    ASSERT_FALSE(nofat.empty());

    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    std::set<uint64_t> marked;
    for (const EntryRun& run : view->deleted())
        for (uint64_t c = run.first; c <= run.last; ++c) marked.insert(c);
    for (const uint64_t c : nofat) EXPECT_TRUE(marked.count(c)) << "cluster " << c;
    for (const uint64_t c : marked) EXPECT_EQ(tsk.map.at(c), '0') << "cluster " << c << " is held";
}

}  // namespace
}  // namespace zv::explore

// The explorer's model on volumes that mkfs.fat makes and mtools fills. What each screen
// should show is worked out here from the raw FAT bytes (RawVolume) and the rules of the
// map: a cell shows the strongest class of its entries, "!" then "B", the highlighted
// file in lower case, then "S", "E", "P", "d" (deleted, when shown), "0".
#include "explore/explorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "console/bios_keys.h"
#include "explore/cell_map.h"
#include "explore/fat_view.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"
#include "tests/check/check_images.h"
#include "tests/support/temp_tree.h"

namespace zv::explore {
namespace {

using test::RawVolume;

// The volume, its view, its cells and an explorer over them, in a window of 80 × 25
// unless told otherwise.
struct Rig {
    explicit Rig(const std::vector<uint8_t>& bytes, int columns = 80, int rows = 25) {
        opened = host::FatVolume::open(host::memory_source(bytes));
        EXPECT_TRUE(opened.volume) << opened.error;
        std::string error;
        view = FatView::build(*opened.volume, 0, error);
        EXPECT_TRUE(view) << error;
        cells = std::make_unique<CellMap>(*view);
        explorer = std::make_unique<Explorer>(*view, *cells, columns, rows);
    }
    void keys(const std::vector<BiosKey>& keys) {
        for (const BiosKey& key : keys) explorer->press(key);
    }
    void type(const std::string& text) {
        for (const char c : text) explorer->press({static_cast<uint8_t>(c), 0});
    }
    ExplorerScreen screen() const {
        ExplorerScreen s;
        explorer->draw(s);
        return s;
    }
    host::FatVolume::Opened opened;
    std::unique_ptr<FatView> view;
    std::unique_ptr<CellMap> cells;
    std::unique_ptr<Explorer> explorer;
};

char plain_char(const RawVolume& raw, uint32_t entry) {
    if (entry < 2) return 'S';
    const uint32_t v = raw.entry(entry);
    const uint32_t bad = raw.bits == 12 ? 0xFF7 : raw.bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
    if (v == 0) return '0';
    if (v == bad) return 'B';
    return raw.end_of_chain(v) ? 'E' : 'P';
}

// The character of the cell of entries `first` to `last` by the rules of precedence.
char expected_cell(const RawVolume& raw, uint32_t first, uint32_t last,
                   const std::set<uint32_t>& highlighted, const std::set<uint32_t>& faults,
                   const std::set<uint32_t>& deleted) {
    std::string plain;
    bool lit = false, lit_end = false, fault = false, gone = false;
    for (uint32_t e = first; e <= last; ++e) {
        const char c = plain_char(raw, e);
        plain += c;
        fault = fault || faults.count(e) > 0;
        gone = gone || (c == '0' && deleted.count(e) > 0);
        if (highlighted.count(e)) {
            lit = true;
            lit_end = lit_end || c == 'E';
        }
    }
    if (fault) return '!';
    if (plain.find('B') != std::string::npos) return 'B';
    if (lit) {
        if (first == last) return static_cast<char>(plain[0] | 0x20);
        return lit_end ? 'e' : 'p';
    }
    for (const char c : {'S', 'E', 'P'}) {
        if (plain.find(c) != std::string::npos) return c;
    }
    return gone ? 'd' : '0';
}

int digits(uint64_t n) {
    return static_cast<int>(std::to_string(n).size());
}

// The map rows of an 80 × 25 window at zoom `k` from map line `top`, as the description
// lays them out: reference right-aligned to the widest, a blank, 64 cells (the widest
// reference of these volumes leaves room for 64 and not for 128).
std::vector<std::string> expected_rows(const RawVolume& raw, unsigned k, uint64_t top,
                                       const std::set<uint32_t>& highlighted,
                                       const std::set<uint32_t>& faults,
                                       const std::set<uint32_t>& deleted = {}) {
    const uint32_t entries = raw.last_cluster() + 1;
    const uint64_t per_line = uint64_t{64} << k;
    const uint64_t lines = (entries + per_line - 1) / per_line;
    const int width = digits((lines - 1) * per_line);
    std::vector<std::string> rows;
    for (uint64_t line = top; line < top + 23; ++line) {
        std::string row;
        if (line < lines) {
            const std::string ref = std::to_string(line * per_line);
            row = std::string(width - ref.size(), ' ') + ref + " ";
            for (uint64_t c = 0; c < 64; ++c) {
                const uint64_t first = line * per_line + (c << k);
                if (first >= entries) break;
                const uint64_t last = std::min<uint64_t>(first + (uint64_t{1} << k), entries) - 1;
                row += expected_cell(raw, static_cast<uint32_t>(first), static_cast<uint32_t>(last),
                                     highlighted, faults, deleted);
            }
        }
        row.resize(80, ' ');
        rows.push_back(row);
    }
    return rows;
}

std::vector<std::string> map_rows(const ExplorerScreen& screen) {
    std::vector<std::string> rows;
    for (int r = 1; r < screen.rows - 1; ++r) rows.push_back(screen.text(r));
    return rows;
}

std::set<uint32_t> set_of(const std::vector<uint32_t>& clusters) {
    return {clusters.begin(), clusters.end()};
}

// FAT12 with a fragmented file and one bad cluster alone among free ones.
struct Fragmented {
    test::TempTree tree;
    RawVolume raw;
    uint32_t bad = 0;
    Fragmented() {
        raw = RawVolume::decode(test::make_volume(
            tree, "-F 12 -s 1 -S 512 -n EXPLORE", 1440,
            {"head -c 3000 /dev/zero > a && head -c 1500 /dev/zero > b && "
             "head -c 6000 /dev/zero > c && mcopy -i IMG a ::A.TXT && mcopy -i IMG b ::B.TXT && "
             "mdel -i IMG ::A.TXT && mcopy -i IMG c ::C.TXT"}));
        bad = raw.last_cluster() - 100;
        raw.set_entry(bad, 0xFF7);
    }
};

TEST(ExplorerMap, CellsAtZoomOneAndAggregatedHoldEveryClassByPrecedence) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    const std::vector<uint32_t> chain = f.raw.chain_of("C.TXT");
    ASSERT_GT(chain.size(), 2u);
    ASSERT_TRUE(rig.explorer->find("c.txt"));

    // 2,848 entries need 44.5 lines of 64: the whole map fits 23 rows at 2 entries a cell.
    const uint32_t entries = f.raw.last_cluster() + 1;
    EXPECT_EQ(rig.explorer->zoom(), 1u) << entries;
    // From 2^6 on, a cell is read from the pyramid's blocks rather than from its entries.
    for (const unsigned k : {1u, 0u, 3u, 6u}) {
        for (int i = 0; i < 8 && rig.explorer->zoom() > k; ++i) rig.keys({{'+', 0x0D}});
        for (int i = 0; i < 8 && rig.explorer->zoom() < k; ++i) rig.keys({{'-', 0x0C}});
        ASSERT_EQ(rig.explorer->zoom(), k);
        rig.keys({bios::kHome});
        EXPECT_EQ(map_rows(rig.screen()), expected_rows(f.raw, k, 0, set_of(chain), {}))
            << "zoom 2^" << k;
    }
    // The bad cluster stands alone among free ones, and its cell shows it at every zoom.
    rig.keys({bios::kEnd});
    const ExplorerScreen end = rig.screen();
    EXPECT_EQ(map_rows(end), expected_rows(f.raw, 6, rig.explorer->top(), set_of(chain), {}));
    bool seen_bad = false;
    for (const std::string& row : map_rows(end))
        seen_bad = seen_bad || row.find('B') != std::string::npos;
    EXPECT_TRUE(seen_bad);
}

// The free clusters that a deleted entry of the root would take, read from the raw
// directory slots: contiguous from its start cluster, as many as its size needs.
std::set<uint32_t> deleted_free_clusters(const RawVolume& raw) {
    std::set<uint32_t> clusters;
    for (uint32_t i = 0; i < raw.root_entries; ++i) {
        const uint64_t at = raw.root_offset + 32 * i;
        const uint8_t attributes = raw.bytes[at + 11];
        if (raw.bytes[at] != 0xE5 || attributes == 0x0F || (attributes & 0x18) != 0) continue;
        const uint32_t start = raw.start_of_entry(at);
        const uint32_t size =
            test::word_at(raw.bytes, at + 28) | uint32_t{test::word_at(raw.bytes, at + 30)} << 16;
        const uint64_t count = (size + raw.cluster_bytes() - 1) / raw.cluster_bytes();
        for (uint64_t c = start; c < start + count && c <= raw.last_cluster(); ++c) {
            if (raw.entry(static_cast<uint32_t>(c)) == 0) clusters.insert(static_cast<uint32_t>(c));
        }
    }
    return clusters;
}

// A.TXT is deleted, then D/X.TXT takes its first clusters (and not its directory slot, as a
// file of the root would): the rest of A.TXT would come back.
TEST(ExplorerMap, DeletedMarksShowWhereADeletedEntryWouldTakeFreeClusters) {
    test::TempTree tree;
    const RawVolume raw = RawVolume::decode(test::make_volume(
        tree, "-F 12 -s 1 -S 512", 1440,
        {"head -c 2500 /dev/urandom > a && head -c 1000 /dev/urandom > b && "
         "head -c 600 /dev/urandom > x && mmd -i IMG ::D && mcopy -i IMG a ::A.TXT && "
         "mcopy -i IMG b ::B.TXT",
         "mdel -i IMG ::A.TXT", "mcopy -i IMG x ::D/X.TXT"}));
    const std::set<uint32_t> deleted = deleted_free_clusters(raw);
    ASSERT_GE(deleted.size(), 2u);
    // The run ends next to B.TXT's first cluster; at 2 entries a cell a cell may hold both.
    const uint32_t b_first = raw.chain_of("B.TXT").front();
    ASSERT_EQ(*deleted.rbegin() + 1, b_first);
    Rig rig(raw.bytes);
    ASSERT_EQ(rig.explorer->zoom(), 1u);
    EXPECT_EQ(map_rows(rig.screen()), expected_rows(raw, 1, 0, {}, {}));
    rig.type("d");
    EXPECT_EQ(rig.explorer->status_line(), "deleted marks on");
    for (const unsigned k : {1u, 0u}) {
        if (k == 0) rig.keys({{'+', 0x0D}});
        ASSERT_EQ(rig.explorer->zoom(), k);
        const ExplorerScreen screen = rig.screen();
        EXPECT_EQ(map_rows(screen), expected_rows(raw, k, 0, {}, {}, deleted)) << "zoom 2^" << k;
        // Each cell of a deleted cluster shows "d", or the stronger mark it shares.
        EXPECT_NE(screen.text(1).find('d'), std::string::npos);
    }
    // At 2^6 a cell of deleted and used clusters shows the used one.
    for (int i = 0; i < 6; ++i) rig.keys({{'-', 0x0C}});
    ASSERT_EQ(rig.explorer->zoom(), 6u);
    EXPECT_EQ(map_rows(rig.screen()), expected_rows(raw, 6, 0, {}, {}, deleted));
    rig.type("d");
    EXPECT_EQ(rig.explorer->status_line(), "deleted marks off");
    rig.keys({{'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}});
    EXPECT_EQ(map_rows(rig.screen()), expected_rows(raw, 0, 0, {}, {}));
}

TEST(ExplorerMap, LayoutFollowsTheWidestReferenceAndTheWindow) {
    struct Case {
        const char* what;
        uint32_t entries;
        int columns, rows;
        unsigned k;
        int reference_width;
        uint32_t cells;
        uint64_t lines;
    };
    const Case cases[] = {
        {"a small map", 1000, 80, 25, 0, 3, 64, 16},
        // Row starts 0 to 896 need 3 digits where the last entry needs 4: 128 cells fit.
        {"the reference narrower than the last entry", 1001, 132, 25, 0, 3, 128, 8},
        {"one column short of 128 cells", 1001, 131, 25, 0, 3, 64, 16},
        {"FAT32 of 4 Mi clusters, zoomed out", 4194306, 80, 25, 12, 7, 64, 17},
        {"a wide window", 4194306, 300, 60, 10, 7, 256, 17},
    };
    for (const Case& c : cases) {
        const MapLayout layout = map_layout(c.entries, c.columns, c.rows, c.k);
        EXPECT_EQ(layout.reference_width, c.reference_width) << c.what;
        EXPECT_EQ(layout.cells_per_row, c.cells) << c.what;
        EXPECT_EQ(layout.lines, c.lines) << c.what;
    }
    EXPECT_EQ(fitting_zoom(4194306, 80, 25), 12u);
    EXPECT_EQ(fitting_zoom(4194306, 300, 60), 9u);
    EXPECT_EQ(fitting_zoom(1000, 80, 25), 0u);
}

TEST(ExplorerMap, TopLineNamesTheVolumeAndTheZoom) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    const std::string expected = "EXPLORE  FAT12  " + std::to_string(f.raw.cluster_count) +
                                 " clusters of 512 bytes  1 cell = 2 clusters";
    EXPECT_EQ(rig.explorer->top_line(), expected);
    EXPECT_EQ(rig.screen().text(0), expected + std::string(80 - expected.size(), ' '));
    rig.keys({{'+', 0x0D}});
    EXPECT_EQ(rig.explorer->top_line(), expected.substr(0, expected.size() - 10) + "1 cluster");
}

TEST(ExplorerMap, MovesKeepTheCursorOnTheMapAndInView) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    rig.keys({{'+', 0x0D}});  // one entry a cell: 45 lines, more than the 23 rows
    const uint32_t last = f.raw.last_cluster();
    rig.keys({bios::kLeft, bios::kUp});
    EXPECT_EQ(rig.explorer->cursor(), 0u);
    rig.keys({bios::kRight, bios::kDown});
    EXPECT_EQ(rig.explorer->cursor(), 65u);
    rig.keys({bios::kPgDn});
    EXPECT_EQ(rig.explorer->cursor(), 65u + 23 * 64);
    EXPECT_EQ(rig.explorer->top(), 23u - 1);  // the last page: 45 lines, 23 rows
    rig.keys({bios::kEnd, bios::kRight, bios::kDown});
    EXPECT_EQ(rig.explorer->cursor(), last);
    const ExplorerScreen screen = rig.screen();
    ASSERT_TRUE(screen.cursor);
    EXPECT_EQ(screen.cursor->row, 23);
    EXPECT_EQ(screen.cursor->column, digits(last / 64 * 64) + 1 + static_cast<int>(last % 64));
    rig.keys({bios::kHome});
    EXPECT_EQ(rig.explorer->cursor(), 0u);
    EXPECT_EQ(rig.explorer->top(), 0u);
    // Keypad digits move as the arrows do; Alt with a key does nothing.
    rig.keys({{'2', 0x50}, {0, 0x2D}});
    EXPECT_EQ(rig.explorer->cursor(), 64u);
}

TEST(ExplorerMap, ClickSelectsACellAndTheWheelScrolls) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    rig.keys({{'+', 0x0D}});
    const int width = digits(f.raw.last_cluster() / 64 * 64);
    rig.explorer->click(3, width + 1 + 5);
    EXPECT_EQ(rig.explorer->cursor(), 2u * 64 + 5);
    // The reference, the blank, the top line and the status line are no cells.
    for (const auto& [row, column] :
         {std::pair{3, 0}, {3, width}, {0, width + 1}, {24, width + 1}}) {
        rig.explorer->click(row, column);
        EXPECT_EQ(rig.explorer->cursor(), 2u * 64 + 5) << row << "," << column;
    }
    rig.explorer->scroll(3);
    EXPECT_EQ(rig.explorer->top(), 3u);
    EXPECT_EQ(rig.explorer->cursor(), 5u * 64 + 5);
    rig.explorer->scroll(-10);
    EXPECT_EQ(rig.explorer->top(), 0u);
    EXPECT_EQ(rig.explorer->cursor(), 5u);
}

TEST(ExplorerMap, ZoomKeepsTheCursorsCluster) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    rig.type("g1000\r");
    EXPECT_EQ(rig.explorer->cursor(), 1000u);
    rig.keys({{'-', 0x0C}, {'-', 0x0C}});
    EXPECT_EQ(rig.explorer->zoom(), 3u);
    EXPECT_EQ(rig.explorer->cursor(), 1000u);
    EXPECT_EQ(rig.explorer->status_line().substr(0, 29), "clusters 1000-1007  cluster 1");
    for (int i = 0; i < 20; ++i) rig.keys({{'-', 0x0C}});
    EXPECT_EQ(rig.explorer->layout().lines, 1u);  // no further than the whole map in a row
    for (int i = 0; i < 20; ++i) rig.keys({{'+', 0x0D}});
    EXPECT_EQ(rig.explorer->zoom(), 0u);
    EXPECT_EQ(rig.explorer->cursor(), 1000u);
    const ExplorerScreen screen = rig.screen();
    ASSERT_TRUE(screen.cursor);
    EXPECT_EQ(screen.cursor->row - 1 + rig.explorer->top(), 1000u / 64);
}

TEST(ExplorerStatus, NamesTheValueClassAndOwnerOfTheCursorsCluster) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    const std::vector<uint32_t> chain = f.raw.chain_of("C.TXT");
    const uint32_t second = chain[1];
    rig.keys({{'+', 0x0D}});  // one entry a cell: no range on the status line
    auto hex3 = [](uint32_t v) {
        char t[8];
        std::snprintf(t, sizeof t, "%03Xh", v);
        return std::string(t);
    };
    rig.type("g" + std::to_string(second) + "\r");
    const std::string link = std::to_string(f.raw.entry(second));
    EXPECT_EQ(rig.explorer->status_line(), "cluster " + std::to_string(second) + "  " +
                                               hex3(f.raw.entry(second)) + " link to " + link +
                                               "  /C.TXT, place 2, bytes 512-1023");
    rig.type("g" + std::to_string(chain.back()) + "\r");
    EXPECT_EQ(rig.explorer->status_line(),
              "cluster " + std::to_string(chain.back()) + "  " + hex3(f.raw.entry(chain.back())) +
                  " end of chain  /C.TXT, place " + std::to_string(chain.size()) + ", bytes " +
                  std::to_string((chain.size() - 1) * 512) + "-5999");
    rig.type("g" + std::to_string(f.bad) + "\r");
    EXPECT_EQ(rig.explorer->status_line(), "cluster " + std::to_string(f.bad) + "  FF7h bad");
    rig.type("g" + std::to_string(f.bad + 1) + "\r");
    EXPECT_EQ(rig.explorer->status_line(), "cluster " + std::to_string(f.bad + 1) + "  000h free");
    // A sector of the data area goes to its cluster; one of the FAT names the FAT.
    const uint64_t sector = f.raw.cluster_offset(second) / 512;
    rig.type("gs" + std::to_string(sector) + "\r");
    EXPECT_EQ(rig.explorer->cursor(), second);
    rig.type("gs" + std::to_string(f.raw.reserved) + "\r");
    EXPECT_EQ(rig.explorer->status_line(), "sector 1: FAT 1");
    rig.type("g99999\r");
    EXPECT_EQ(rig.explorer->status_line(),
              "cluster 99999 is past the last, " + std::to_string(f.raw.last_cluster()));
    rig.type("gx\r");
    EXPECT_EQ(rig.explorer->status_line(), "not a number: x");
}

TEST(ExplorerFind, FragmentsOfTheHighlightedFileInChainOrder) {
    Fragmented f;
    Rig rig(f.raw.bytes);
    const std::vector<uint32_t> chain = f.raw.chain_of("C.TXT");
    std::vector<uint32_t> starts = {chain.front()};
    for (size_t i = 1; i < chain.size(); ++i) {
        if (chain[i] != chain[i - 1] + 1) starts.push_back(chain[i]);
    }
    ASSERT_EQ(starts.size(), 2u);  // the hole that A.TXT left, then past B.TXT
    rig.type("f");
    EXPECT_EQ(rig.explorer->status_line(), "no file is highlighted (/ or Tab)");
    rig.type("/C.TXT\r");
    EXPECT_EQ(rig.explorer->cursor(), starts[0]);
    rig.type("f");
    EXPECT_EQ(rig.explorer->cursor(), starts[1]);
    rig.type("f");
    EXPECT_EQ(rig.explorer->status_line(), "no further fragment");
    rig.type("F");
    EXPECT_EQ(rig.explorer->cursor(), starts[0]);
}

TEST(ExplorerFind, LongNamesShortNamesAndPathsInAnyCase) {
    test::TempTree tree;
    const RawVolume raw = RawVolume::decode(test::make_volume(
        tree, "-F 16 -s 4 -S 512", 16384,
        {"head -c 5000 /dev/zero > a && mmd -i IMG '::Some Folder' && "
         "mcopy -i IMG a '::Some Folder/A long file name.txt' && mcopy -i IMG a ::LONG.TXT && "
         "mcopy -i IMG a '::a long file name.txt2'"}));
    Rig rig(raw.bytes);
    const uint64_t slot = raw.entry_at("SOMEFO~1/ALONGF~1.TXT");
    ASSERT_NE(slot, 0u);
    const uint32_t start = raw.start_of_entry(slot);
    for (const std::string query :
         {"A LONG FILE NAME.TXT", "/some folder/a long file name.txt", "SOMEFO~1\\ALONGF~1.TXT"}) {
        rig.type("g0\r");
        rig.type("/" + query + "\r");
        EXPECT_EQ(rig.explorer->cursor(), start) << query;
        EXPECT_EQ(rig.explorer->status_line().find("/Some Folder/A long file name.txt, place 1"),
                  rig.explorer->status_line().find("  /") + 2)
            << query;
    }
    // A name alone matches in any folder, the first in the walk's order: the root's entries
    // come before the folder's, and the root's "a long file name.txt2" is ALONGF~1.TXT too.
    rig.type("/alongf~1.txt\r");
    const uint64_t root_slot = raw.entry_at("ALONGF~1.TXT");
    ASSERT_NE(root_slot, 0u);
    EXPECT_EQ(rig.explorer->cursor(), raw.start_of_entry(root_slot));
    rig.type("/A long file name.txt\r");
    const std::set<uint32_t> lit = set_of(raw.chain(start));
    rig.keys({{'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}, {'+', 0x0D}});
    ASSERT_EQ(rig.explorer->zoom(), 0u);
    EXPECT_EQ(map_rows(rig.screen()), expected_rows(raw, 0, rig.explorer->top(), lit, {}));
    rig.type("/nothing.txt\r");
    EXPECT_EQ(rig.explorer->status_line(), "not found: nothing.txt");
    // Enter alone goes to the next match of the last query; a name matches in any folder.
    rig.type("/a long file name.txt\r");
    EXPECT_EQ(rig.explorer->cursor(), start);
    rig.type("/\r");
    EXPECT_EQ(rig.explorer->status_line(), "no further match: a long file name.txt");
}

// Two files share clusters: B.TXT's last link runs into A.TXT's second cluster.
TEST(ExplorerStatus, CrossLinkNamesBothOwnersAndShowsAsFault) {
    test::TempTree tree;
    RawVolume raw = RawVolume::decode(
        test::make_volume(tree, "-F 12 -s 1 -S 512", 1440,
                          {"head -c 1500 /dev/zero > a && head -c 1000 /dev/zero > b && "
                           "mcopy -i IMG a ::A.TXT && mcopy -i IMG b ::B.TXT"}));
    const std::vector<uint32_t> a = raw.chain_of("A.TXT");
    const std::vector<uint32_t> b = raw.chain_of("B.TXT");
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    raw.set_entry(b.back(), a[1]);
    Rig rig(raw.bytes);
    rig.keys({{'+', 0x0D}});
    rig.type("g" + std::to_string(a[1]) + "\r");
    char value[8];
    std::snprintf(value, sizeof value, "%03Xh", raw.entry(a[1]));
    EXPECT_EQ(rig.explorer->status_line(),
              "cluster " + std::to_string(a[1]) + "  " + value + " link to " +
                  std::to_string(a[2]) +
                  "  /A.TXT, place 2, bytes 512-1023; /B.TXT, place 3, past its size  cross-link");
    const ExplorerScreen screen = rig.screen();
    ASSERT_TRUE(screen.cursor);
    EXPECT_EQ(screen.at(screen.cursor->row, screen.cursor->column).character, '!');
    // The details panel lists both holders.
    rig.keys({bios::kEnter});
    const ExplorerScreen details = rig.screen();
    EXPECT_EQ(details.text(5).substr(0, 42), " Held by /A.TXT, place 2, bytes 512-1023  ");
    EXPECT_EQ(details.text(6).substr(0, 34), " Held by /B.TXT, place 3, past its");
    rig.keys({bios::kEscape});
    EXPECT_EQ(rig.screen().text(1).substr(0, 5), map_rows(screen)[0].substr(0, 5));
}

// The second FAT disagrees with the first at one entry of a file.
TEST(ExplorerStatus, FatCopiesThatDifferShowEachValue) {
    Fragmented f;
    const std::vector<uint32_t> chain = f.raw.chain_of("C.TXT");
    f.raw.set_entry(chain[1], 0x123, 1);
    Rig rig(f.raw.bytes);
    rig.keys({{'+', 0x0D}});
    rig.type("g" + std::to_string(chain[1]) + "\r");
    char values[16];
    std::snprintf(values, sizeof values, "%03Xh/123h", f.raw.entry(chain[1]));
    EXPECT_EQ(rig.explorer->status_line(),
              "cluster " + std::to_string(chain[1]) + "  " + values + " link to " +
                  std::to_string(chain[2]) +
                  "  /C.TXT, place 2, bytes 512-1023  FAT copies differ");
    const ExplorerScreen screen = rig.screen();
    ASSERT_TRUE(screen.cursor);
    EXPECT_EQ(screen.at(screen.cursor->row, screen.cursor->column).character, '!');
    rig.keys({bios::kEnter});
    const ExplorerScreen details = rig.screen();
    std::snprintf(values, sizeof values, "%03Xh", f.raw.entry(chain[1]));
    EXPECT_EQ(details.text(3).substr(0, 14), std::string(" FAT 1: ") + values + "  ");
    EXPECT_EQ(details.text(4).substr(0, 14), " FAT 2: 123h  ");
}

// A damaged FAT16 volume: n visits every fault's first cluster in ascending order.
TEST(ExplorerFaults, NextAndPreviousVisitEveryFault) {
    test::TempTree tree;
    RawVolume raw = RawVolume::decode(test::make_volume(
        tree, "-F 16 -s 1 -S 512", 8192,
        {"head -c 1500 /dev/zero > a && mcopy -i IMG a ::A.TXT && mcopy -i IMG a ::B.TXT && "
         "mcopy -i IMG a ::C.TXT"}));
    const std::vector<uint32_t> a = raw.chain_of("A.TXT");
    const std::vector<uint32_t> c = raw.chain_of("C.TXT");
    raw.set_entry(a.back(), a.front());  // a loop
    raw.set_entry(c[1], 0);              // a chain into a free cluster... and a lost end
    raw.set_entry(5000, 5001);           // a lost chain
    raw.set_entry(5001, 0xFFFF);
    raw.set_entry(6000, 1);  // a reserved value
    Rig rig(raw.bytes);
    const batch::CheckResult checked = test::check_bytes(raw.bytes);
    std::vector<uint32_t> spots;
    for (const batch::Fault& fault : checked.faults) {
        if (!fault.clusters.empty()) spots.push_back(fault.clusters.front().first);
    }
    std::stable_sort(spots.begin(), spots.end());
    ASSERT_GE(spots.size(), 4u);
    std::vector<uint32_t> visited;
    for (size_t i = 0; i < spots.size(); ++i) {
        rig.type("n");
        visited.push_back(rig.explorer->cursor());
    }
    EXPECT_EQ(visited, spots);
    rig.type("n");
    EXPECT_EQ(rig.explorer->status_line(), "no further fault");
    rig.type("N");
    EXPECT_EQ(rig.explorer->cursor(), spots[spots.size() - 2]);
    rig.keys({bios::kHome});
    rig.type("N");
    EXPECT_EQ(rig.explorer->status_line(), "no earlier fault");
    rig.type("g5001\r");
    const unsigned k = rig.explorer->zoom();
    const uint32_t cell = 5001 >> k << k;
    EXPECT_EQ(rig.explorer->status_line(),
              "clusters " + std::to_string(cell) + "-" + std::to_string(cell + (1u << k) - 1) +
                  "  cluster 5001  FFFFh end of chain  lost chain at 5000  lost chain");
}

TEST(ExplorerPanels, FileListScrollsAndHighlightsTheChosenFile) {
    test::TempTree tree;
    std::string steps = "head -c 700 /dev/zero > a";
    for (int i = 0; i < 40; ++i) steps += " && mcopy -i IMG a ::F" + std::to_string(i) + ".TXT";
    const RawVolume raw =
        RawVolume::decode(test::make_volume(tree, "-F 12 -s 1 -S 512", 1440, {steps}));
    Rig rig(raw.bytes);
    rig.keys({bios::kTab});
    ExplorerScreen screen = rig.screen();
    EXPECT_EQ(screen.text(2).substr(0, 3), " / ");
    EXPECT_EQ(screen.at(2, 0).attribute, 0x70);  // the selected line
    EXPECT_EQ(screen.text(3).substr(0, 9), " /F0.TXT ");
    for (int i = 0; i < 30; ++i) rig.keys({bios::kDown});
    screen = rig.screen();
    // 22 lines of the list show; the selected one, the 31st entry (F29.TXT), is the last.
    EXPECT_EQ(screen.text(23).substr(0, 10), " /F29.TXT ");
    EXPECT_EQ(screen.at(23, 0).attribute, 0x70);
    rig.keys({bios::kEnter});
    EXPECT_EQ(rig.explorer->cursor(), raw.start_of_entry(raw.entry_at("F29.TXT")));
    EXPECT_NE(rig.explorer->status_line().find("/F29.TXT, place 1"), std::string::npos);
    rig.keys({{'?', 0x35}});
    EXPECT_EQ(rig.screen().text(1).substr(0, 5), " Keys");
    rig.keys({bios::kEscape});
    EXPECT_EQ(rig.explorer->press(bios::kEscape), Explorer::Outcome::Leave);
}

TEST(ExplorerWindow, ResizeRelaysTheMap) {
    Fragmented f;
    Rig rig(f.raw.bytes, 200, 60);
    // 2,848 entries in 58 rows of 128: one entry a cell.
    EXPECT_EQ(rig.explorer->zoom(), 0u);
    EXPECT_EQ(rig.explorer->layout().cells_per_row, 128u);
    rig.type("g2000\r");
    rig.explorer->resize(80, 25);
    EXPECT_EQ(rig.explorer->zoom(), 0u);  // the zoom stays while the map can move
    EXPECT_EQ(rig.explorer->layout().cells_per_row, 64u);
    const ExplorerScreen screen = rig.screen();
    EXPECT_EQ(screen.columns, 80);
    EXPECT_EQ(screen.rows, 25);
    ASSERT_TRUE(screen.cursor);
    EXPECT_EQ(screen.cursor->row - 1 + rig.explorer->top(), 2000u / 64);
    EXPECT_EQ(map_rows(screen), expected_rows(f.raw, 0, rig.explorer->top(), {}, {}));
}

}  // namespace
}  // namespace zv::explore

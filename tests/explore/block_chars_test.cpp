// The map's lowest blocks folded from the FAT's pieces while the check scans them, held to
// the strongest class of each block worked out here entry by entry, and the cells that
// they give held to the cells read entry by entry from the view.
#include "explore/block_chars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "explore/cell_map.h"
#include "explore/fat_view.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"
#include "tests/check/check_images.h"
#include "tests/support/temp_tree.h"

namespace zv::explore {
namespace {

struct Type {
    const char* name;
    uint32_t bad;
    uint32_t first_end;
};
constexpr Type kTypes[] = {
    {"FAT12", 0xFF7, 0xFF8}, {"FAT16", 0xFFF7, 0xFFF8}, {"FAT32", 0x0FFFFFF7, 0x0FFFFFF8}};

// The strongest plain character of entries `first` to `last`: "B", "S", "E", "P", "0".
char strongest(const std::vector<uint32_t>& fat, const Type& type, size_t first, size_t last) {
    static const std::string kOrder = "0PESB";
    size_t best = 0;
    for (size_t e = first; e <= last; ++e) {
        const uint32_t v = fat[e];
        const char c = e < 2                 ? 'S'
                       : v == 0              ? '0'
                       : v == type.bad       ? 'B'
                       : v >= type.first_end ? 'E'
                                             : 'P';
        best = std::max(best, kOrder.find(c));
    }
    return kOrder[best];
}

std::string expected_blocks(const std::vector<uint32_t>& fat, const Type& type) {
    std::string blocks;
    for (size_t first = 0; first < fat.size(); first += 64) {
        blocks += strongest(fat, type, first, std::min(first + 64, fat.size()) - 1);
    }
    return blocks;
}

// Mostly free blocks, and blocks where one value of each class stands at the first, the
// last or any place, among free entries or among links; the reserved range (FF0h on) and
// 1 are links as the map draws them.
std::vector<uint32_t> sample_fat(const Type& type, size_t entries, unsigned seed) {
    std::mt19937 random(seed);
    const uint32_t specials[] = {type.bad, type.first_end, type.first_end + 7, type.bad - 7, 1, 2};
    std::vector<uint32_t> fat(entries, 0);
    for (size_t first = 0; first < entries; first += 64) {
        const size_t end = std::min(first + 64, entries);
        const unsigned kind = random() % 4;
        if (kind == 0) continue;  // free
        if (kind == 1) {
            for (size_t e = first; e < end; ++e) fat[e] = static_cast<uint32_t>(e + 1);
        }
        const size_t places[] = {first, end - 1, first + random() % (end - first)};
        fat[places[random() % 3]] = specials[random() % std::size(specials)];
    }
    return fat;
}

std::string folded(const std::vector<uint32_t>& fat, const Type& type, size_t piece,
                   size_t overhang = 0) {
    BlockChars blocks(static_cast<uint32_t>(fat.size()), type.bad, type.first_end);
    std::vector<uint32_t> padded = fat;
    padded.resize(fat.size() + overhang, type.bad);  // past the last entry: not counted
    for (size_t first = 0; first < padded.size(); first += piece) {
        const size_t count = std::min(piece, padded.size() - first);
        blocks.add(first, std::span(padded).subspan(first, count));
    }
    const std::vector<uint8_t> chars = blocks.take();
    return {chars.begin(), chars.end()};
}

TEST(BlockChars, EachBlockHoldsItsStrongestClassHoweverThePiecesFall) {
    for (const Type& type : kTypes) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            // Nine whole blocks and a short one.
            const std::vector<uint32_t> fat = sample_fat(type, 64 * 9 + 23, seed);
            const std::string expected = expected_blocks(fat, type);
            ASSERT_EQ(expected.size(), 10u);
            for (const size_t piece : {size_t{1}, size_t{64}, size_t{100}, size_t{4096}}) {
                EXPECT_EQ(folded(fat, type, piece), expected)
                    << type.name << " seed " << seed << " pieces of " << piece;
            }
            // A last piece that runs past the last entry, as the check's pieces do.
            EXPECT_EQ(folded(fat, type, 4096, 41), expected) << type.name << " seed " << seed;
        }
    }
}

TEST(BlockChars, PiecesThatLeaveEntriesOutGiveNothing) {
    const Type& type = kTypes[2];
    std::vector<uint32_t> fat(300, 0);
    fat[150] = type.bad;
    {
        BlockChars short_of_end(300, type.bad, type.first_end);
        short_of_end.add(0, std::span(fat).first(299));
        EXPECT_TRUE(short_of_end.take().empty());
    }
    {
        BlockChars gap(300, type.bad, type.first_end);
        gap.add(0, std::span(fat).first(100));
        gap.add(101, std::span(fat).subspan(101));
        EXPECT_TRUE(gap.take().empty());
    }
    {
        BlockChars again(300, type.bad, type.first_end);
        again.add(0, std::span(fat).first(200));
        again.add(100, std::span(fat).subspan(100));
        EXPECT_TRUE(again.take().empty());
    }
}

// The same view without its blocks, so that the map reads every entry through it.
class EntryByEntry : public VolumeView {
  public:
    explicit EntryByEntry(VolumeView& view) : view_(view) {}
    const VolumeSummary& summary() const override { return view_.summary(); }
    void entry_chars(uint32_t first, uint32_t count, uint8_t* out) override {
        view_.entry_chars(first, count, out);
    }
    std::string describe(uint32_t cluster) override { return view_.describe(cluster); }
    std::vector<std::string> details(uint32_t cluster) override { return view_.details(cluster); }
    SectorPlace place_of_sector(uint64_t sector) const override {
        return view_.place_of_sector(sector);
    }
    const FileIndex& files() const override { return view_.files(); }
    const std::vector<FaultSpot>& faults() const override { return view_.faults(); }
    const std::vector<EntryRun>& deleted() const override { return view_.deleted(); }

  private:
    VolumeView& view_;
};

// A FAT32 volume of about 78,000 clusters, 20 of the check's pieces, whose one file's
// chain runs through half of them, with bad clusters alone past it at the edges of pieces
// and blocks and in their middle, and faults among them: every cell from 2^6 entries up is
// the same from the folded blocks as from the entries read one by one.
TEST(BlockChars, FatViewsBlocksGiveTheCellsOfItsEntries) {
    test::TempTree tree;
    test::RawVolume raw = test::RawVolume::decode(test::make_volume(
        tree, "-F 32 -s 1", 40000, {"head -c 20000000 /dev/zero > a && mcopy -i IMG a ::A.BIN"}));
    ASSERT_GT(raw.last_cluster(), 16u * 4096);
    const uint32_t end = raw.chain_of("A.BIN").back();
    ASSERT_GT(end, 9u * 4096);
    ASSERT_LT(end, 11u * 4096 - 1);
    const uint32_t bad = 0x0FFFFFF7;
    for (const uint32_t c : {11 * 4096u - 1, 11 * 4096u, 12 * 4096u + 64 * 9 + 31,
                             17 * 4096u + 64 * 30 + 63, raw.last_cluster()}) {
        raw.set_entry(c, bad);
    }
    raw.set_entry(13 * 4096 + 64 * 5 + 63, 0x0FFFFFFF);  // a lone end: a lost chain
    raw.set_entry(15 * 4096 + 64 * 7, 0x0FFFFFF0);       // a link out of range
    const auto opened = host::FatVolume::open(host::memory_source(raw.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    std::string error;
    const std::unique_ptr<FatView> view = FatView::build(*opened.volume, 0, error);
    ASSERT_TRUE(view) << error;
    EntryByEntry plain(*view);
    const CellMap folded_cells(*view);
    const CellMap read_cells(plain);

    const uint32_t entries = raw.last_cluster() + 1;
    for (unsigned k = 6; (uint64_t{1} << (k - 1)) < entries; ++k) {
        std::string folded_row, read_row;
        for (uint64_t first = 0; first < entries; first += uint64_t{1} << k) {
            folded_row +=
                static_cast<char>(folded_cells.cell_char(static_cast<uint32_t>(first), k));
            read_row += static_cast<char>(read_cells.cell_char(static_cast<uint32_t>(first), k));
        }
        ASSERT_EQ(folded_row, read_row) << "2^" << k << " entries a cell";
        if (k == 6) {
            EXPECT_EQ(folded_row[(11 * 4096 - 1) >> 6], 'B');
            EXPECT_EQ(folded_row[end >> 6], 'E');
            EXPECT_EQ(folded_row[(17 * 4096 + 64 * 30) >> 6], 'B');
            EXPECT_EQ(folded_row.back(), 'B');
        }
    }
}

}  // namespace
}  // namespace zv::explore

// The FAT copies held against each other piece by piece: with pieces far smaller than a
// FAT, entries on every side of a piece's edge, and the last entry, still come out as the
// bytes on the volume hold them, both in the comparison and in the walk's pieces.
#include "check/check_fats.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/check/check_images.h"

namespace zv::batch {
namespace {

using zv::test::RawVolume;

struct PieceCase {
    const char* name;
    const char* mkfs_options;
    unsigned size_kib;
};

void PrintTo(const PieceCase& piece, std::ostream* out) {
    *out << piece.name;
}

// The smallest piece that ends on whole entries of every type: 8 FAT12, 6 FAT16 or 3
// FAT32 entries.
constexpr size_t kSmallPiece = 12;

const PieceCase kPieceCases[] = {
    {"fat12", "-F 12", 2048},
    {"fat16", "-F 16", 20480},
    {"fat32", "-F 32 -s 1", 40000},
};

class FatCopiesInPieces : public testing::TestWithParam<PieceCase> {};

TEST_P(FatCopiesInPieces, EveryEntryAndEveryDifferenceAcrossPieceEdges) {
    zv::test::TempTree tree("check-fats");
    RawVolume image = RawVolume::decode(
        zv::test::make_volume(tree, GetParam().mkfs_options, GetParam().size_kib, {}));
    ASSERT_EQ(image.fats, 2u);
    const uint32_t per_piece = static_cast<uint32_t>(kSmallPiece * 8 / image.bits);
    const uint32_t last = image.last_cluster();
    // Both sides of the first two piece edges, and the last entry. The second copy differs
    // in each; the active one changes too at the edge, so that its value must win.
    const std::set<uint32_t> differing = {per_piece - 1, per_piece, 2 * per_piece - 1,
                                          2 * per_piece, last};
    for (const uint32_t c : differing) image.set_entry(c, 0x123, 1);
    image.set_entry(per_piece, 0x456, 0);

    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    const FatReading reading = read_fats(*opened.volume, kSmallPiece);

    ASSERT_EQ(reading.error, "");
    EXPECT_EQ(reading.comparison, FatComparison::Differ);
    ASSERT_EQ(reading.entries, last + 1);
    // The walk's view of the active FAT, in pieces of 8 entries with two held at a time:
    // read forwards, then backwards, so that every piece is read again after it was let go.
    FatPieces pieces(*opened.volume, reading.active_fat, reading.entries, reading.decoded, 3, 2);
    for (uint32_t c = 0; c <= last; ++c) {
        ASSERT_EQ(pieces.value(c), image.entry(c, 0)) << "entry " << c;
    }
    for (uint32_t c = last + 1; c-- > 0;) {
        ASSERT_EQ(pieces.value(c), image.entry(c, 0)) << "entry " << c;
    }
    EXPECT_EQ(pieces.error(), "");
    std::set<uint32_t> found;
    for (const Fault& fault : reading.faults) {
        ASSERT_EQ(fault.kind, FaultKind::CopiesDiffer);
        const uint32_t c = fault.from.value_or(0);
        found.insert(c);
        EXPECT_EQ(fault.values, (std::vector<uint64_t>{image.entry(c, 0), image.entry(c, 1)}))
            << "entry " << c;
    }
    EXPECT_EQ(found, differing);

    // The whole FAT in one piece finds the same.
    const FatReading whole = read_fats(*opened.volume);
    EXPECT_EQ(whole.entries, reading.entries);
    EXPECT_EQ(whole.decoded, reading.decoded);
    ASSERT_EQ(whole.faults.size(), reading.faults.size());
    for (size_t i = 0; i < whole.faults.size(); ++i) {
        EXPECT_EQ(whole.faults[i].from, reading.faults[i].from);
    }
}

// The second copy cut short in its first piece ends the comparison there, and the first,
// active one is read on to its end in the pieces that follow: its entries are the walk's.
TEST_P(FatCopiesInPieces, ACopyCutShortLeavesTheActiveOneReadWhole) {
    zv::test::TempTree tree("check-fats-cut");
    RawVolume image = RawVolume::decode(
        zv::test::make_volume(tree, GetParam().mkfs_options, GetParam().size_kib, {}));
    ASSERT_EQ(image.fats, 2u);
    const uint32_t last = image.last_cluster();
    image.set_entry(last, 0x123, 0);
    image.bytes.resize(static_cast<size_t>(image.fat_offset(1) + 100));

    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    const FatReading reading = read_fats(*opened.volume, kSmallPiece);
    EXPECT_NE(reading.error.find("FAT 2 is cut short"), std::string::npos) << reading.error;
    ASSERT_EQ(reading.entries, last + 1);
    ASSERT_EQ(reading.decoded, last + 1);
    FatPieces pieces(*opened.volume, reading.active_fat, reading.entries, reading.decoded);
    for (uint32_t c = 0; c <= last; ++c) {
        ASSERT_EQ(pieces.value(c), image.entry(c, 0)) << "entry " << c;
    }
    EXPECT_EQ(pieces.error(), "");
}

INSTANTIATE_TEST_SUITE_P(Types, FatCopiesInPieces, testing::ValuesIn(kPieceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A source that counts its reads.
class CountingSource : public host::ByteSource {
  public:
    explicit CountingSource(std::shared_ptr<const host::ByteSource> base)
        : base_(std::move(base)) {}
    uint64_t size() const override { return base_->size(); }
    host::ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        ++reads;
        return base_->read_at(offset, buffer);
    }
    mutable uint64_t reads = 0;

  private:
    std::shared_ptr<const host::ByteSource> base_;
};

// Passes from end to end read each piece once, however few are held; links that jump
// about soon give every piece a place of its own, so the reads stay a few per piece
// instead of one for nearly every entry asked for.
TEST(FatPieces, ReadsEachPieceAFewTimesWhateverTheOrder) {
    zv::test::TempTree tree("fat-pieces");
    const RawVolume image = RawVolume::decode(zv::test::make_volume(tree, "-F 16", 20480, {}));
    const auto counting = std::make_shared<CountingSource>(host::memory_source(image.bytes));
    host::FatVolume::Opened opened = host::FatVolume::open(counting);
    ASSERT_TRUE(opened.volume) << opened.error;
    const uint32_t entries = image.last_cluster() + 1;
    FatPieces pieces(*opened.volume, 0, entries, entries, 3, 2);
    const uint64_t piece_count = (entries + 7) / 8;

    counting->reads = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (uint32_t c = 0; c < entries; ++c) ASSERT_EQ(pieces.value(c), image.entry(c, 0));
    }
    EXPECT_EQ(counting->reads, 3 * piece_count);
    EXPECT_FALSE(pieces.holds_every_piece());

    counting->reads = 0;
    uint32_t c = 1;
    for (uint32_t i = 0; i < 20 * entries; ++i) {
        c = static_cast<uint32_t>((uint64_t{c} * 48271) % entries);  // a jump far away
        ASSERT_EQ(pieces.value(c), image.entry(c, 0)) << "entry " << c;
    }
    EXPECT_TRUE(pieces.holds_every_piece());
    EXPECT_LE(counting->reads, 6 * piece_count + 64);
    EXPECT_EQ(pieces.error(), "");
}

}  // namespace
}  // namespace zv::batch

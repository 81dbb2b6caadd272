// The active FAT read a piece at a time: every whole entry, in order and once, on FAT12,
// FAT16 and FAT32 FATs of one piece and of several, checked against values decoded here
// from the raw bytes; and the pieces before a cut.
#include "host/fat/fat_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/fat/active_fat.h"
#include "host/fat/byte_source.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"

namespace zv::host {
namespace {

using zv::test::word_at;

uint32_t dword_at(const std::vector<uint8_t>& bytes, size_t at) {
    return word_at(bytes, at) | uint32_t{word_at(bytes, at + 2)} << 16;
}

// Entry `i` of the FAT of `bits` bits that starts at byte `fat` of `image`, as the FAT's
// definition reads it.
uint32_t raw_entry(const std::vector<uint8_t>& image, size_t fat, uint32_t bits, uint64_t i) {
    if (bits == 12) {
        const uint16_t pair = word_at(image, fat + i * 3 / 2);
        return (i & 1) ? pair >> 4 : pair & 0x0FFFu;
    }
    if (bits == 16) return word_at(image, fat + i * 2);
    return dword_at(image, fat + i * 4) & 0x0FFFFFFFu;
}

struct Taken {
    std::vector<uint32_t> values;
    size_t pieces = 0;
    bool in_order = true;  // each piece starts where the one before ended
    std::string error;
};

Taken take_all(const std::vector<uint8_t>& image) {
    FatVolume::Opened opened = FatVolume::open(memory_source(image));
    EXPECT_TRUE(opened.volume) << opened.error;
    Taken taken;
    if (!opened.volume) return taken;
    taken.error = read_fat_pieces(*opened.volume, [&](uint64_t first, std::span<const uint32_t> v) {
        taken.in_order = taken.in_order && first == taken.values.size();
        taken.values.insert(taken.values.end(), v.begin(), v.end());
        ++taken.pieces;
    });
    return taken;
}

// Sets `count` bytes of 5Ah..., distinct from any builder's value, from byte `at`.
void scribble(std::vector<uint8_t>& image, size_t at, size_t count) {
    for (size_t k = 0; k < count; ++k) image[at + k] = static_cast<uint8_t>(0x5A + 37 * k);
}

struct Case {
    const char* name;
    Geometry geometry;
    size_t pieces;
    bool partial_last;
};

Geometry with_fat(Geometry geometry, uint32_t sectors_per_fat) {
    geometry.sectors_per_fat = sectors_per_fat;
    return geometry;
}

// FATs larger than their clusters need stand for boot sectors that claim more than the
// volume uses: every entry of the FAT's bytes is read all the same.
const Case kCases[] = {
    {"fat12_one_piece", Geometry::fat12(2000), 1, false},
    {"fat12_two_pieces_and_a_partial_entry", with_fat(Geometry::fat12(8000), 3001), 2, true},
    {"fat16_one_piece", Geometry::fat16(34000), 1, false},
    {"fat16_three_pieces", with_fat(Geometry::fat16(34000), 3500), 3, false},
    {"fat32_three_pieces", with_fat(Geometry::fat32(140000), 4000), 3, false},
};

TEST(FatPieces, EveryWholeEntryOnceInOrderAsTheRawBytesHoldIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FatImageBuilder builder(c.geometry);
        const auto size = static_cast<size_t>(builder.layout().cluster_bytes() * 5);
        builder.add_file("A.DAT", std::string(size, 'a'), {30, 31, 9, 40, 41});
        builder.mark_bad(50);
        std::vector<uint8_t> image = builder.image();
        const size_t fat = size_t{word_at(image, 0x0E)} * 512;
        const uint32_t bits = builder.layout().traits().bits_per_entry;
        const uint64_t fat_bytes = uint64_t{builder.layout().sectors_per_fat} * 512;
        // Bytes that are no builder's values around each piece's end, and the FAT's last
        // bytes, FAT32's reserved top bits among them.
        for (uint64_t end = kFatPieceBytes; end < fat_bytes; end += kFatPieceBytes) {
            scribble(image, fat + end - 8, 16);
        }
        scribble(image, fat + fat_bytes - 8, 8);

        const Taken taken = take_all(image);
        EXPECT_EQ(taken.error, "");
        EXPECT_TRUE(taken.in_order);
        EXPECT_EQ(taken.pieces, c.pieces);
        const uint64_t whole = fat_bytes * 8 / bits;
        EXPECT_EQ(fat_bytes * 8 % bits != 0, c.partial_last);
        ASSERT_EQ(taken.values.size(), whole);
        for (uint64_t i = 0; i < whole; ++i) {
            ASSERT_EQ(taken.values[i], raw_entry(image, fat, bits, i)) << "entry " << i;
        }
        EXPECT_EQ(taken.values[31], 9u);
        EXPECT_EQ(taken.values[50], builder.bad_cluster());
    }
}

TEST(FatPieces, TheExtentCountsWholeEntriesAndThePartialOne) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = FatImageBuilder(c.geometry).image();
        FatVolume::Opened opened = FatVolume::open(memory_source(image));
        ASSERT_TRUE(opened.volume) << opened.error;
        const FatExtent extent = fat_extent(*opened.volume);
        const uint64_t bits = opened.volume->layout().traits().bits_per_entry;
        const uint64_t fat_bits = uint64_t{opened.volume->layout().sectors_per_fat} * 512 * 8;
        EXPECT_EQ(extent.whole_entries, fat_bits / bits);
        EXPECT_EQ(extent.partial_last, c.partial_last);
        EXPECT_EQ(extent.positions(), (fat_bits + bits - 1) / bits);
    }
}

// Mirroring off, with bits 0 to 3 naming copy 1: that copy is read.
TEST(FatPieces, TheCopyThatMirroringOffNames) {
    std::vector<uint8_t> image = FatImageBuilder(Geometry::fat32(70000)).image();
    const size_t copy1 = size_t{word_at(image, 0x0E)} * 512 + size_t{dword_at(image, 0x24)} * 512;
    image[copy1 + 7 * 4] = 0xF7;
    image[copy1 + 7 * 4 + 1] = 0xFF;
    image[copy1 + 7 * 4 + 2] = 0xFF;
    image[copy1 + 7 * 4 + 3] = 0xFF;
    EXPECT_EQ(take_all(image).values[7], 0u);
    image[0x28] = 0x81;
    EXPECT_EQ(take_all(image).values[7], 0x0FFFFFF7u);
}

// An image that ends in the FAT's second piece: nothing is handed on, and the reason names
// where the image ends.
TEST(FatPieces, AnImageThatEndsInsideTheFatIsRefusedBeforeAnyPiece) {
    std::vector<uint8_t> image = FatImageBuilder(with_fat(Geometry::fat16(34000), 3500)).image();
    const size_t fat = size_t{word_at(image, 0x0E)} * 512;
    image.resize(fat + kFatPieceBytes + 1000);
    const Taken taken = take_all(image);
    EXPECT_EQ(taken.pieces, 0u);
    EXPECT_EQ(taken.error, "the FAT is cut short: the image ends at byte " +
                               std::to_string(image.size()) + " of the FAT's " +
                               std::to_string(fat) + " to " + std::to_string(fat + 3500 * 512));
}

}  // namespace
}  // namespace zv::host

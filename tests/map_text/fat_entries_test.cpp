// The active FAT read whole for the batch map: every whole entry of its bytes on FAT12,
// FAT16 and FAT32, checked against values decoded here from the raw bytes.
#include "map_text/fat_entries.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/fat_layout.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/fat_image_builder.h"
#include "map_text/batch_map.h"
#include "map_text/map_text.h"
#include "tests/support/address_space.h"
#include "tests/support/oversized_fat.h"

namespace zv::batch {
namespace {

EntriesRead read_image(const std::vector<uint8_t>& image) {
    host::ChosenVolume chosen = host::choose_volume(host::memory_source(image), 0);
    EXPECT_TRUE(chosen.volume) << chosen.error;
    if (!chosen.volume) return {};
    return read_active_fat(*chosen.volume);
}

uint16_t word(const std::vector<uint8_t>& bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

uint32_t dword(const std::vector<uint8_t>& bytes, size_t at) {
    return word(bytes, at) | (uint32_t{word(bytes, at + 2)} << 16);
}

TEST(ActiveFat, Fat12EntriesAcrossASectorBoundaryAndAPartialLastEntry) {
    host::Geometry geometry = host::Geometry::fat12(2000);
    geometry.sectors_per_fat = 4;  // 2,048 bytes: 1,365 entries and a third of one
    host::FatImageBuilder builder(geometry);
    builder.add_file("A.DAT", std::string(3000, 'a'));
    builder.set_fat_entry(340, 0x123);
    builder.set_fat_entry(341, 0xABC);  // bytes 511 and 512 of the FAT
    builder.mark_bad(700);
    const std::vector<uint8_t> image = builder.image();

    const EntriesRead read = read_image(image);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.entries.values.size(), 1365u);
    EXPECT_TRUE(read.entries.partial_last);
    const size_t fat = size_t{word(image, 0x0E)} * 512;
    for (uint32_t i = 0; i < 1365; ++i) {
        const size_t at = fat + i * 3 / 2;
        const uint32_t expected = (i & 1) ? (image[at] >> 4) | (image[at + 1] << 4)
                                          : image[at] | ((image[at + 1] & 0x0F) << 8);
        ASSERT_EQ(read.entries.values[i], expected) << "entry " << i;
    }
    EXPECT_EQ(read.entries.values[341], 0xABCu);

    const std::vector<uint8_t> text =
        map_text(map_characters(read.entries, nullptr, nullptr), 0, LineEnd::Lf);
    const std::string last(text.end() - 75, text.end());
    // Line 21 holds entries 1,344 to 1,364, then the partial entry and the rest: blanks.
    EXPECT_EQ(last.substr(0, 10), "00001344: ");
    EXPECT_EQ(last.substr(10 + 21), std::string(43, ' ') + "\n");
    EXPECT_EQ(std::string(text.begin(), text.end()).substr(75 * 10 + 10 + 60, 2), "B0")
        << "entries 700 (bad) and 701 (free)";
}

TEST(ActiveFat, Fat32UsesTheLow28BitsAndTheCopyThatMirroringOffNames) {
    host::FatImageBuilder builder(host::Geometry::fat32(140000));
    builder.set_fat_entry(5, 0xF0000006);  // reserved top bits set: still a link to 6
    builder.set_fat_entry(6, 0xFFFFFFFF);
    std::vector<uint8_t> image = builder.image();

    EntriesRead read = read_image(image);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.entries.values[5], 6u);
    EXPECT_EQ(read.entries.values[6], 0x0FFFFFFFu);
    const auto chars = map_characters(read.entries, nullptr, nullptr);
    EXPECT_EQ(chars[5], 'P');
    EXPECT_EQ(chars[6], 'E');

    // Copy 1 differs at entry 7. Mirrored, copy 0 counts; mirroring off (bit 7) with
    // bits 0 to 3 naming copy 1, copy 1 does.
    const size_t fat_bytes = size_t{dword(image, 0x24)} * 512;
    const size_t copy1 = size_t{word(image, 0x0E)} * 512 + fat_bytes;
    image[copy1 + 7 * 4] = 0xF7;
    image[copy1 + 7 * 4 + 1] = 0xFF;
    image[copy1 + 7 * 4 + 2] = 0xFF;
    image[copy1 + 7 * 4 + 3] = 0x0F;
    image[0x28] = 0x01;
    read = read_image(image);
    EXPECT_EQ(read.entries.values[7], 0u);
    image[0x28] = 0x81;
    read = read_image(image);
    EXPECT_EQ(read.entries.values[7], 0x0FFFFFF7u);
    EXPECT_EQ(read.entries.values.size(), fat_bytes / 4);
}

TEST(ActiveFat, AnImageThatEndsInsideTheFatIsCutShort) {
    host::FatImageBuilder builder(host::Geometry::fat16(34000));
    std::vector<uint8_t> image = builder.image();
    image.resize(size_t{word(image, 0x0E)} * 512 + 1000);
    const EntriesRead read = read_image(image);
    EXPECT_NE(read.error.find("the FAT is cut short"), std::string::npos) << read.error;
}

// Reads the active FAT of `volume` with the address space held to 256 MiB more than the
// process has, and exits 0 when the read found the FAT cut short.
[[noreturn]] void read_in_limited_memory(const host::FatVolume& volume) {
    if (!test::hold_address_space(size_t{256} << 20)) std::_Exit(2);
    const EntriesRead read = read_active_fat(volume);
    std::_Exit(read.error.find("the FAT is cut short") != std::string::npos ? 0 : 1);
}

// A boot sector that claims a FAT of a gigabyte on an image of 64 KiB: the map finds it cut
// short without first making room for all of it.
TEST(ActiveFat, AFatLargerThanTheImageIsCutShortWithoutItsSizeInMemory) {
    const std::vector<uint8_t> bytes = test::image_claiming_a_gigabyte_fat();
    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(bytes));
    ASSERT_TRUE(opened.volume) << opened.error;

    EXPECT_EXIT(read_in_limited_memory(*opened.volume), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zv::batch

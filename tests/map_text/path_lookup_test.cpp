// --highlight's path: 8.3 names case-blind as DOS is, long names only
// when their entries are whole and carry the short entry's checksum.
#include "map_text/path_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

using zv::test::read_bytes;
using zv::test::run_ok;

// Opens the volume at offset 0 of an image held in memory. When no volume is chosen, the
// expectation records the reason and the result is null, so the test goes on to its next line.
std::unique_ptr<host::FatVolume> volume_of(const std::vector<uint8_t>& image) {
    host::ChosenVolume chosen = host::choose_volume(host::memory_source(image), 0);
    EXPECT_TRUE(chosen.volume) << chosen.error;
    return std::move(chosen.volume);
}

TEST(PathLookup, ShortNamesCaseBlindWithEitherSeparator) {
    host::FatImageBuilder builder(host::Geometry::fat16(34000));
    builder.add_directory("DOCS");
    const uint32_t notes = builder.add_file("DOCS\\NOTES.TXT", "notes").front();
    const uint32_t accented = builder.add_file("\x90T\x90.TXT", "summer").front();  // ÉTÉ.TXT
    const uint32_t small = builder.add_file("\x82T\x83.TXT", "small").front();      // étâ.TXT
    builder.add_volume_label("MY DISK");
    const auto volume = volume_of(builder.image());
    // Typed and stored names are compared after DOS upper-casing. The stored étâ folds to ETA, so
    // both "étâ.txt" and "ETA.TXT" reach it, while "ÉTA.TXT" keeps its É and misses.
    const struct {
        const char* path;
        uint32_t cluster;  // 0: not found
    } cases[] = {
        {"DOCS\\NOTES.TXT", notes},
        {"docs/notes.txt", notes},
        {"/Docs\\Notes.Txt", notes},
        {"D:\\DOCS\\NOTES.TXT", notes},
        {"DOCS/../DOCS/./NOTES.TXT", notes},
        {"ÉTÉ.TXT", accented},
        {"Été.txt", 0},  // DOS's upper case makes é E, and É stays É
        {"étâ.txt", small},
        {"ETA.TXT", small},
        {"ÉTA.TXT", 0},
        {"DOCS/NOTES", 0},
        {"NOTES.TXT", 0},
        {"DOCS/NOTES.TXT/X", 0},
        {"MY DISK", 0},
    };
    for (const auto& c : cases) {
        const Lookup found = find_path(*volume, c.path);
        // Data clusters are numbered from 2, so 0 is free to stand for a path that must not be
        // found.
        if (c.cluster == 0) {
            EXPECT_FALSE(found.entry) << c.path;
            EXPECT_NE(found.error.find("not found"), std::string::npos) << c.path << found.error;
        } else {
            ASSERT_TRUE(found.entry) << c.path << ": " << found.error;
            EXPECT_EQ(found.entry->first_cluster(host::FatType::Fat16), c.cluster) << c.path;
        }
    }
    EXPECT_EQ(volume_label(*volume), "MY DISK");
    // 0xC3 opens a two-byte UTF-8 sequence, and here nothing follows it.
    EXPECT_EQ(find_path(*volume, "\xC3").error, "the path is not UTF-8");
}

// Has mtools write a real long name, then keeps the image's bytes so that a test can damage single
// directory entries.
class LongNames : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = tree_.path("v.img").string();
        tree_.write("a", "long name");
        run_ok("mkfs.fat -C -F 16 '" + image_ + "' 20000 >/dev/null");
        // 22 characters: two long-name entries before the short one.
        run_ok("mcopy -i '" + image_ + "' '" + tree_.path("a").string() +
               "' '::/A rather long name.txt'");
        bytes_ = read_bytes(image_);
        const size_t sector = zv::test::word_at(bytes_, 0x0B);
        // The FAT16 root directory follows the reserved sectors and all FAT copies. With 4
        // reserved sectors and 2 copies of 40 sectors, it would start at sector 84, byte 43,008
        // for 512-byte sectors.
        root_ = (zv::test::word_at(bytes_, 0x0E) + bytes_[0x10] * zv::test::word_at(bytes_, 0x16)) *
                sector;
    }

    // Opens the volume afresh from the current bytes, so each call sees the latest patch.
    bool finds(const std::string& path) {
        auto volume = volume_of(bytes_);
        return find_path(*volume, path).entry.has_value();
    }

    zv::test::TempTree tree_{"lfn"};
    std::string image_;
    std::vector<uint8_t> bytes_;
    size_t root_ = 0;
};

// Root entries are 32 bytes each: piece 2 at 0, piece 1 at 32, the short entry at 64. Damage to a
// piece must lose only the long name.
TEST_F(LongNames, MatchWhenWholeAndCarryingTheChecksum) {
    ASSERT_EQ(bytes_[root_ + 11], 0x0F) << "the first root entry is a long-name piece";
    ASSERT_EQ(bytes_[root_], 0x42) << "the last of two pieces comes first";
    EXPECT_TRUE(finds("A rather long name.txt"));
    EXPECT_TRUE(finds("a RATHER long NAME.TXT"));
    EXPECT_TRUE(finds("ARATHE~1.TXT"));

    const std::vector<uint8_t> original = bytes_;
    // Flipping one bit makes the checksum differ whatever its value was.
    bytes_[root_ + 32 + 13] ^= 0x01;  // the second piece's checksum
    EXPECT_FALSE(finds("A rather long name.txt"));
    EXPECT_TRUE(finds("ARATHE~1.TXT"));

    // Undoes the checksum damage, so the next miss can come only from the deleted piece.
    bytes_ = original;
    bytes_[root_] = 0xE5;  // the first piece deleted: the rest is out of sequence
    EXPECT_FALSE(finds("A rather long name.txt"));
    EXPECT_TRUE(finds("ARATHE~1.TXT"));
}

}  // namespace
}  // namespace zv::batch

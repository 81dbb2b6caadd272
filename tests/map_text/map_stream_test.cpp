// The map streamed from where the FAT lies: the text of the characters that the FAT's raw
// bytes give on every type, across the pieces it is read in, with marks; the writer's lines
// whatever the pieces it is handed; a sink that stops, a read that fails, and a FAT the
// image cannot hold.
#include "map_text/map_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/fat_layout.h"
#include "host/fat/fat_table.h"
#include "host/fat/sparse_source.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/fat_image_builder.h"
#include "map_form/map_form.h"
#include "map_text/batch_map.h"
#include "map_text/map_text.h"
#include "tests/support/oversized_fat.h"

namespace zv::batch {
namespace {

using host::FatTable;
using host::TableFound;

std::string text_of(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

std::string streamed(const FatTable& table, const ClusterSet* highlighted, const ClusterSet* faults,
                     uint32_t start, LineEnd end) {
    std::string text;
    const StreamedMap result = stream_map_text(table, highlighted, faults, start, end,
                                               [&](std::span<const uint8_t> piece) {
                                                   text.append(piece.begin(), piece.end());
                                                   return true;
                                               });
    EXPECT_EQ(result.read_error, "");
    EXPECT_FALSE(result.sink_stopped);
    return text;
}

// The map characters of a FAT's `bytes`, decoded and classed here as the FAT's definition
// reads them, with `highlighted` lower case (a free one "o") and `faults` "!" in its place.
std::vector<uint8_t> expected_characters(const std::vector<uint8_t>& bytes,
                                         const host::FatTypeTraits& traits,
                                         const ClusterSet& highlighted, const ClusterSet* faults) {
    const uint32_t bits = traits.bits_per_entry;
    const uint64_t whole = uint64_t{bytes.size()} * 8 / bits;
    std::vector<uint8_t> chars;
    for (uint64_t i = 0; i < whole; ++i) {
        uint32_t v = 0;
        if (bits == 12) {
            const size_t at = static_cast<size_t>(i * 3 / 2);
            const uint32_t pair = bytes[at] | uint32_t{bytes[at + 1]} << 8;
            v = (i & 1) ? pair >> 4 : pair & 0xFFF;
        } else {
            for (uint32_t k = 0; k < bits / 8; ++k) v |= uint32_t{bytes[i * bits / 8 + k]} << 8 * k;
            v &= bits == 16 ? 0xFFFFu : 0x0FFFFFFFu;
        }
        uint8_t c = v == 0 ? '0' : v < traits.bad ? 'P' : v == traits.bad ? 'B' : 'E';
        if (i < highlighted.size() && highlighted[i])
            c = c == '0' ? 'o' : static_cast<uint8_t>(c + 0x20);
        if (faults != nullptr && i < faults->size() && (*faults)[i]) c = '!';
        chars.push_back(c);
    }
    if (uint64_t{bytes.size()} * 8 % bits != 0) chars.push_back(' ');
    return chars;
}

TEST(StreamedMap, IsTheMapOfTheRawFatOnEveryTypeAcrossItsPieces) {
    // FAT12 whose bytes end inside an entry; FAT16; FAT32 of more entries than one piece
    // reads, with a chain and a fault across the boundary between two pieces and an entry
    // whose reserved top bits are set.
    host::Geometry fat12 = host::Geometry::fat12(2000);
    fat12.sectors_per_fat = 4;
    host::FatImageBuilder builder12(fat12);
    const std::vector<uint32_t> a = builder12.add_file("A.DAT", std::string(3000, 'a'));
    builder12.mark_bad(700);
    builder12.set_fat_entry(341, 0xABC);  // bytes 511 and 512 of the FAT
    host::FatImageBuilder builder16(host::Geometry::fat16(34000));
    const std::vector<uint32_t> b =
        builder16.add_file("B.DAT", std::string(9000, 'b'), {40, 41, 7, 12, 300});
    host::FatImageBuilder builder32(host::Geometry::fat32(300000));
    const std::vector<uint32_t> c =
        builder32.add_file("C.DAT", std::string(2048, 'c'), {196606, 196607, 196608, 196609});
    builder32.mark_bad(196610);
    builder32.set_fat_entry(5, 0xF0000006);
    const struct {
        host::FatImageBuilder* builder;
        std::vector<uint32_t> chain;
    } cases[] = {{&builder12, a}, {&builder16, b}, {&builder32, c}};

    for (const auto& k : cases) {
        const host::ChosenVolume chosen =
            host::choose_volume(host::sparse_source(k.builder->sparse_image()), 0);
        ASSERT_TRUE(chosen.volume) << chosen.error;
        const host::FatLayout& layout = chosen.volume->layout();
        const TableFound found = active_fat_table(*chosen.volume);
        ASSERT_TRUE(found.table) << found.error;
        std::vector<uint8_t> bytes(size_t{layout.sectors_per_fat} * 512);
        ASSERT_TRUE(chosen.volume->source().read_at(layout.fat_offset(), bytes).complete());
        if (layout.type == host::FatType::Fat32) {
            ASSERT_GT(bytes.size() / 4, 196608u) << "more than a piece of entries";
        }
        SCOPED_TRACE(layout.traits().name);

        const WholeChain chain = whole_chain(*found.table, k.chain.front());
        ClusterSet marked(found.table->whole_entries);
        for (const uint32_t cluster : k.chain) marked[cluster] = true;
        EXPECT_EQ(chain.marked, marked);

        ClusterSet faults(found.table->positions());
        faults[196608 % faults.size()] = true;
        faults.back() = true;
        for (const ClusterSet* marks :
             {static_cast<const ClusterSet*>(nullptr), static_cast<const ClusterSet*>(&faults)}) {
            const std::string expected =
                text_of(map_text(expected_characters(bytes, layout.traits(), chain.marked, marks),
                                 1, LineEnd::CrLf));
            EXPECT_TRUE(streamed(*found.table, &chain.marked, marks, 1, LineEnd::CrLf) == expected);
        }
    }
}

TEST(SavedFat, EntriesOfTwoBytesAndALoneLastByte) {
    const auto source = host::memory_source({0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0xF7});
    const FatTable table = saved_fat_table(*source);
    EXPECT_EQ(table.whole_entries, 3u);
    EXPECT_TRUE(table.partial_last);
    EXPECT_EQ(table.last_cluster, 2u);
    EXPECT_EQ(streamed(table, nullptr, nullptr, 0, LineEnd::CrLf),
              "00000000: SSP" + std::string(61, ' ') + "\r\n");
    // A lone byte is a map of one position, still headed by both reserved entries.
    const auto lone = host::memory_source({0xF7});
    EXPECT_EQ(streamed(saved_fat_table(*lone), nullptr, nullptr, 1, LineEnd::Lf),
              "00000001: SS" + std::string(62, ' ') + "\n");
}

TEST(MapTextWriter, GivesTheSameLinesWhateverPiecesItIsHanded) {
    std::vector<uint8_t> chars(64 * 3 + 5, 'P');
    chars[1] = static_cast<uint8_t>('E' | map_char::kMarked);  // shown as S all the same
    chars[70] = static_cast<uint8_t>('E' | map_char::kMarked);
    chars[100] = map_char::kFault;
    const std::string whole = text_of(map_text(chars, 0, LineEnd::Lf));
    ASSERT_EQ(whole.size(), 4u * 75);
    EXPECT_EQ(whole.substr(75 + 10, 8), "PPPPPPeP");
    for (const size_t step : {1u, 5u, 63u, 64u, 65u, 200u}) {
        std::string text;
        MapTextWriter writer(chars.size(), 0, LineEnd::Lf, [&](std::span<const uint8_t> piece) {
            text.append(piece.begin(), piece.end());
            return true;
        });
        for (size_t at = 0; at < chars.size(); at += step) {
            ASSERT_TRUE(writer.put(chars.data() + at, std::min(step, chars.size() - at)));
        }
        ASSERT_TRUE(writer.finish());
        EXPECT_TRUE(text == whole) << "pieces of " << step;
    }
    // More text than one piece of the sink's, handed first the two reserved entries alone
    // and then pieces that leave a line unfinished each time, as the exFAT map does.
    const std::vector<uint8_t> many(64 * 4000 + 7, 'P');
    const std::string expected = text_of(map_text(many, 0, LineEnd::CrLf));
    for (const size_t step : {200u, 4096u, 262144u}) {
        std::string text;
        MapTextWriter writer(many.size(), 0, LineEnd::CrLf, [&](std::span<const uint8_t> piece) {
            text.append(piece.begin(), piece.end());
            return true;
        });
        ASSERT_TRUE(writer.put(many.data(), 2));
        for (size_t at = 2; at < many.size(); at += step) {
            ASSERT_TRUE(writer.put(many.data() + at, std::min(step, many.size() - at)));
        }
        ASSERT_TRUE(writer.finish());
        EXPECT_TRUE(text == expected) << "pieces of " << step;
    }
}

TEST(StreamedMap, StopsWhenTheSinkStops) {
    // 140,000 FAT32 clusters: 170 KB of text, more than one piece of it.
    host::FatImageBuilder builder(host::Geometry::fat32(140000));
    const host::ChosenVolume chosen =
        host::choose_volume(host::sparse_source(builder.sparse_image()), 0);
    ASSERT_TRUE(chosen.volume);
    const TableFound found = active_fat_table(*chosen.volume);
    ASSERT_TRUE(found.table);
    int pieces = 0;
    const StreamedMap result = stream_map_text(*found.table, nullptr, nullptr, 0, LineEnd::Lf,
                                               [&](std::span<const uint8_t>) {
                                                   ++pieces;
                                                   return false;
                                               });
    EXPECT_TRUE(result.sink_stopped);
    EXPECT_EQ(pieces, 1);
}

// Reads as memory does up to `fails_at`, and from there reports an I/O error.
class FailingSource : public host::ByteSource {
  public:
    FailingSource(std::vector<uint8_t> bytes, uint64_t fails_at)
        : bytes_(std::move(bytes)), fails_at_(fails_at) {}
    uint64_t size() const override { return bytes_.size(); }
    host::ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        if (offset + buffer.size() > fails_at_) return {host::ReadStatus::IoError, 0};
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(),
                    buffer.begin());
        return {host::ReadStatus::Complete, buffer.size()};
    }

  private:
    std::vector<uint8_t> bytes_;
    uint64_t fails_at_;
};

TEST(StreamedMap, AReadErrorAndAFatTheImageCannotHoldAreNamed) {
    // A saved copy whose second half cannot be read: the map stops there, and so does a
    // chain that runs into it.
    std::vector<uint8_t> saved(2 * 100'000);
    for (uint32_t i = 2; i < 99'999; ++i) {
        saved[2 * i] = static_cast<uint8_t>(i + 1);
        saved[2 * i + 1] = static_cast<uint8_t>((i + 1) >> 8);
    }
    const FailingSource source(saved, 100'000);
    const FatTable table = saved_fat_table(source);
    EXPECT_EQ(table.whole_entries, 100'000u);
    const StreamedMap result = stream_map_text(table, nullptr, nullptr, 0, LineEnd::Lf,
                                               [](std::span<const uint8_t>) { return true; });
    EXPECT_EQ(result.read_error, "cannot read the FAT at byte 0 (I/O error)");
    const WholeChain chain = whole_chain(table, 2);
    EXPECT_EQ(chain.error, "cannot read the FAT at byte 98304 (I/O error)");
    EXPECT_GT(chain.count, 49'000u) << "the chain was walked up to the unreadable block";

    // The claim of a gigabyte FAT on 64 KiB is refused before a byte of it is read, with
    // where the image ends and the bytes that the boot sector claims.
    const std::vector<uint8_t> claim = test::image_claiming_a_gigabyte_fat();
    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(claim));
    ASSERT_TRUE(opened.volume);
    const TableFound found = active_fat_table(*opened.volume);
    EXPECT_FALSE(found.table);
    const uint64_t fat = opened.volume->layout().fat_offset();
    EXPECT_EQ(found.error,
              "the FAT is cut short: the image ends at byte 65536, and the boot "
              "sector puts the FAT at bytes " +
                  std::to_string(fat) + " to " +
                  std::to_string(fat + uint64_t{35848193} * 512 - 1));
}

}  // namespace
}  // namespace zv::batch

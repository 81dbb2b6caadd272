// The batch map from entry values: the characters on every FAT type, the whole HighLight
// chain against the PC program's one forward pass, fault marks, and the text lines.
#include "map_text/batch_map.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/fat/byte_source.h"
#include "map_form/map_form.h"
#include "map_text/map_text.h"

namespace zv::batch {
namespace {

// Entries of a volume whose last cluster is `last_cluster`, by default the last entry.
FatEntries entries_of(std::vector<uint32_t> values,
                      const host::FatTypeTraits& traits = host::kFat16Traits,
                      std::optional<uint32_t> last_cluster = std::nullopt) {
    FatEntries entries;
    entries.traits = &traits;
    entries.last_cluster = last_cluster.value_or(static_cast<uint32_t>(values.size() - 1));
    entries.values = std::move(values);
    return entries;
}

std::string text_of(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(BatchMapCharacters, KeepTheirMeaningOnEveryType) {
    const struct {
        const char* name;
        const host::FatTypeTraits& traits;
        uint32_t value;
        char expected;
    } cases[] = {
        {"fat12_free", host::kFat12Traits, 0x000, '0'},
        {"fat12_points", host::kFat12Traits, 0xFF6, 'P'},
        {"fat12_bad", host::kFat12Traits, 0xFF7, 'B'},
        {"fat12_end", host::kFat12Traits, 0xFF8, 'E'},
        {"fat16_points_to_fff6", host::kFat16Traits, 0xFFF6, 'P'},
        {"fat16_bad", host::kFat16Traits, 0xFFF7, 'B'},
        {"fat16_end", host::kFat16Traits, 0xFFFF, 'E'},
        {"fat32_points_past_fat16_range", host::kFat32Traits, 0x0001FFF7, 'P'},
        {"fat32_bad", host::kFat32Traits, 0x0FFFFFF7, 'B'},
        {"fat32_end", host::kFat32Traits, 0x0FFFFFF8, 'E'},
    };
    for (const auto& c : cases) {
        const auto chars = map_characters(entries_of({0, 0, c.value}, c.traits), nullptr, nullptr);
        EXPECT_EQ(chars[2], c.expected) << c.name;
    }
}

TEST(BatchMapCharacters, FaultsShowAsBangAndWinOverTheHighlight) {
    // 2 -> 3 -> 4 end; 6 free; faults named at 3 and 6.
    const FatEntries entries = entries_of({0xFFF8, 0xFFFF, 3, 4, 0xFFFF, 0, 0});
    const ClusterSet highlighted = {false, false, true, true, true};
    const ClusterSet faults = {false, false, false, true, false, false, true};
    const auto chars = map_characters(entries, &highlighted, &faults);
    const std::string text = text_of(map_text(chars, 0, LineEnd::Lf));
    EXPECT_EQ(text.substr(0, 17), "00000000: SSp!e0!");
    // Without the set the same map is the ordinary export: no "!" anywhere.
    const std::string plain =
        text_of(map_text(map_characters(entries, &highlighted, nullptr), 0, LineEnd::Lf));
    EXPECT_EQ(plain.substr(0, 17), "00000000: SSppe00");
}

TEST(BatchMapText, LinesOfOneWidthWithBlanksAfterTheLastEntry) {
    std::vector<uint8_t> chars(130, 'P');
    chars.back() = map_char::kNoEntry;  // a partial last entry
    const std::string lf = text_of(map_text(chars, 1, LineEnd::Lf));
    ASSERT_EQ(lf.size(), 3u * 75);
    EXPECT_EQ(lf.substr(0, 12), "00000001: SS");
    EXPECT_EQ(lf.substr(75, 10), "00000065: ");
    EXPECT_EQ(lf.substr(150, 75), "00000129: P" + std::string(63, ' ') + "\n");
    const std::string crlf = text_of(map_text(chars, 0, LineEnd::CrLf));
    EXPECT_EQ(crlf.size(), 3u * 76);
    EXPECT_EQ(crlf.substr(74, 2), "\r\n");

    // A reference of nine digits widens every line of its map, the first one included.
    EXPECT_EQ(reference_digits(99'999'999), 8);
    EXPECT_EQ(reference_digits(100'000'000), 9);
    std::vector<uint8_t> line(9 + 66);
    const uint8_t one = 'E';
    ASSERT_EQ(append_map_line(line.data(), 64, 9, &one, 1, false), line.size());
    EXPECT_EQ(text_of(line).substr(0, 12), "000000064: E");
}

// Where a chain leaves the volume: the cluster that links out (none for the start), the link.
using Exit = std::optional<std::pair<std::optional<uint32_t>, uint32_t>>;

struct ChainCase {
    const char* name;
    std::vector<uint32_t> values;
    uint32_t start;
    std::vector<uint32_t> marked;
    uint32_t forward_pass;      // what the PC program's HighLight marks
    uint32_t last_cluster = 0;  // of the volume; 0 for the last entry
    Exit leaves = std::nullopt;
};

TEST(WholeChain, MarksEveryLinkInEitherDirectionAndEndsOnEveryFault) {
    constexpr uint32_t E = 0xFFFF;
    constexpr uint32_t B = 0xFFF7;
    const ChainCase cases[] = {
        {"forward_only_agrees", {0xFFF8, E, 3, 4, E, 0}, 2, {2, 3, 4}, 3},
        {"turns_back", {0xFFF8, E, 0, 4, E, 6, 3, 0}, 5, {3, 4, 5, 6}, 2},
        {"loop_ends_at_the_cluster_met_before", {0xFFF8, E, 3, 4, 2, 0}, 2, {2, 3, 4}, 3},
        {"every_cluster_links_to_itself", {0xFFF8, E, 2, 3, 4}, 3, {3}, 1},
        {"runs_into_a_free_cluster", {0xFFF8, E, 3, 0, 0}, 2, {2, 3}, 2},
        {"runs_into_a_bad_cluster", {0xFFF8, E, 4, 0, B}, 2, {2, 4}, 2},
        {"links_past_the_fat", {0xFFF8, E, 900, 0}, 2, {2}, 1, 0, {{2, 900}}},
        // The FAT's sectors hold entries past the last cluster (4 here): they are no clusters.
        {"links_past_the_last_cluster", {0xFFF8, E, 3, 5, 0, 6, E}, 2, {2, 3}, 2, 4, {{3, 5}}},
        {"starts_past_the_last_cluster",
         {0xFFF8, E, 0, 0, 0, 6, E},
         5,
         {},
         0,
         4,
         {{std::nullopt, 5}}},
        {"starts_past_the_fat", {0xFFF8, E, E}, 7, {}, 0, 0, {{std::nullopt, 7}}},
        // ... and a FAT too short for its volume (9 clusters) ends a chain with no word.
        {"links_past_a_fat_shorter_than_its_volume", {0xFFF8, E, 5, 0}, 2, {2}, 1, 9},
        {"ends_on_the_last_cluster", {0xFFF8, E, 4, 0, E, 6, E}, 2, {2, 4}, 2, 4},
        {"reserved_value_one", {0xFFF8, E, 1, 0}, 2, {2}, 1},
        {"a_file_without_clusters", {0xFFF8, E, E}, 0, {}, 0},
    };
    for (const auto& c : cases) {
        const WholeChain chain = whole_chain(
            entries_of(c.values, host::kFat16Traits,
                       c.last_cluster != 0 ? std::optional(c.last_cluster) : std::nullopt),
            c.start);
        std::vector<uint32_t> marked;
        for (uint32_t i = 0; i < chain.marked.size(); ++i) {
            if (chain.marked[i]) marked.push_back(i);
        }
        EXPECT_EQ(marked, c.marked) << c.name;
        EXPECT_EQ(chain.count, c.marked.size()) << c.name;
        EXPECT_EQ(chain.forward_pass, c.forward_pass) << c.name;
        Exit leaves;
        if (chain.leaves_volume) leaves = {{chain.leaves_volume->from, chain.leaves_volume->link}};
        EXPECT_EQ(leaves, c.leaves) << c.name;

        // The same walk over the entries as a saved copy holds them, read as it goes; a
        // saved copy's last cluster is its last entry.
        if (c.last_cluster != 0) continue;
        std::vector<uint8_t> saved;
        for (const uint32_t value : c.values) {
            saved.push_back(static_cast<uint8_t>(value));
            saved.push_back(static_cast<uint8_t>(value >> 8));
        }
        const auto source = host::memory_source(saved);
        const WholeChain walked = whole_chain(saved_fat_table(*source), c.start);
        EXPECT_EQ(walked.marked, chain.marked) << c.name;
        EXPECT_EQ(walked.forward_pass, c.forward_pass) << c.name;
        EXPECT_EQ(walked.turns_back_at, chain.turns_back_at) << c.name;
    }
}

TEST(WholeChain, TheTurnIsNamed) {
    const WholeChain chain = whole_chain(entries_of({0xFFF8, 0xFFFF, 0, 4, 0xFFFF, 6, 3}), 5);
    ASSERT_TRUE(chain.turns_back_at);
    EXPECT_EQ(*chain.turns_back_at, 6u);
}

TEST(WholeChain, ALongLoopOfAFat32TableEnds) {
    // Every cluster points to the next and the last back to the first.
    std::vector<uint32_t> values(200'000);
    for (uint32_t i = 2; i < values.size(); ++i) values[i] = i + 1;
    values.back() = 2;
    const WholeChain chain = whole_chain(entries_of(values, host::kFat32Traits), 2);
    EXPECT_EQ(chain.count, values.size() - 2);
}

}  // namespace
}  // namespace zv::batch

/*
 * Builds maps from in-memory volumes and saved FAT copies, then checks the text lines that land in
 * the map store. The program's start-up does not run here: a test gives the buffers, the source
 * and the start values itself, and build expects the run to end in the return-to-menu signal. In
 * place of a viewer, record_view copies session and screen into views_seen. That list is shared by
 * the tests, so it has to be cleared before a build whose views are counted.
 */
#include "mapping/map_builder.h"

#include <gtest/gtest.h>

#include <set>

#include "mapping/fat_reader.h"
#include "tests/mapping/map_rig.h"
#include "tests/mapping/memory_volume.h"

namespace zv::test {
namespace {

constexpr uint8_t kDriveD = 3;

TEST(MapBuilderTest, ClassifiesEveryKindOfEntry) {
    struct Case {
        uint16_t value;
        uint8_t expected;
    };
    // Values on both sides of the class boundaries: 0 alone is '0', 0x0001 to 0xFFF6 give 'P',
    // 0xFFF7 alone 'B', and 0xFFF8 upwards 'E'.
    const Case cases[] = {
        {0x0000, '0'}, {0x0001, 'P'}, {0x0002, 'P'}, {0xFFEF, 'P'}, {0xFFF0, 'P'},
        {0xFFF6, 'P'}, {0xFFF7, 'B'}, {0xFFF8, 'E'}, {0xFFFE, 'E'}, {0xFFFF, 'E'},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_entry(c.value), c.expected) << std::hex << c.value;
    }
}

// A build of drive D, a memory volume of `entries`, as the F command prepares it.
struct VolumeBuild {
    // A sector of 512 bytes holds 256 entries of 16 bits, which make 4 lines of 64, so `entries`
    // should have 256 elements per FAT sector.
    VolumeBuild(std::vector<uint16_t> entries, MapSource source, uint16_t start_reference = 0,
                uint16_t sectors_per_fat = 1)
        : machine(drives_with(kDriveD, std::make_unique<MemoryVolume>(
                                           VolumeLayout{512, 4, sectors_per_fat}, entries))),
          program(machine, {}, record_view) {
        views_seen().clear();
        give_buffers(program);
        program.start_reference = start_reference;
        program.session.map_source = source;
        set_map_drive(program, 'D');
        // The drive must be set first, since the parameters are read from it. A failed read is
        // reported, but the test goes on.
        EXPECT_TRUE(read_volume_parameters(program));
    }
    FakeMachine machine;
    Program program;
};

TEST(MapBuilderTest, LineReferencesStartAtTheStartReferenceButAtZeroForHighLight) {
    struct Case {
        const char* name;
        MapSource source;
        uint16_t start_reference;
        bool notice;
        const char* first_references[3];
    };
    // References count entries in decimal, 64 to a line: from 1 the lines start at 1, 65 and 129.
    // A highlight with a start of 1 falls back to 0, 64 and 128 and tells the user so.
    const Case cases[] = {
        {"volume_from_0", MapSource::Volume, 0, false, {"00000000: ", "00000064: ", "00000128: "}},
        {"volume_from_1", MapSource::Volume, 1, false, {"00000001: ", "00000065: ", "00000129: "}},
        {"highlight_from_0",
         MapSource::Highlight,
         0,
         false,
         {"00000000: ", "00000064: ", "00000128: "}},
        {"highlight_forced_to_0",
         MapSource::Highlight,
         1,
         true,
         {"00000000: ", "00000064: ", "00000128: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeBuild v(std::vector<uint16_t>(256, 0xFFFF), c.source, c.start_reference);
        if (c.notice) v.machine.type(" ");  // the notice waits for it
        build(v.program);
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(map_line_count(v.program), 4);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(slot_text(v.program, k).substr(0, 10), c.first_references[k]);

        const std::string row11 = views_seen()[0].screen[11];
        if (c.notice) {
            EXPECT_EQ(
                row11.substr(0, 79),
                "Line Ref. # will start at zero for proper cluster HighLight ref.  PRESS ANY KEY");
            const auto& attributes = views_seen()[0].attributes[11];
            EXPECT_EQ(std::count(attributes.begin(), attributes.begin() + 65, 0x0E), 65);
            EXPECT_EQ(v.machine.bells(), 1);
        } else {
            EXPECT_EQ(row11, std::string(kScreenColumns, ' '));
            EXPECT_EQ(v.machine.bells(), 0);
        }
        // Only the references of this map start at zero; the setting itself keeps its 1.
        EXPECT_EQ(v.program.start_reference, c.start_reference);
        // The wait text stands until the viewer clears the screen.
        EXPECT_EQ(views_seen()[0].screen[18].substr(30, 20), " Standby Please.... ");
        EXPECT_EQ(v.machine.attribute_at(18, 30), 0x70);
    }
}

// The FAT entries marked in the store, each checked to be its entry's class plus bit 7.
std::set<int> marked_entries(const Program& program, const std::vector<uint16_t>& entries) {
    std::set<int> marked;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const auto c = static_cast<uint8_t>(map_chars(program, i / 64)[i % 64]);
        // Bit 7 is taken off for the comparison, so a marked 'P', 0xD0, still counts as 'P', 0x50.
        EXPECT_EQ(c & 0x7F, classify_entry(entries[i])) << "entry " << i;
        if (c & 0x80) marked.insert(i);
    }
    return marked;
}

TEST(MapBuilderTest, HighLightMarksTheChainAsFarAsItRunsUpwards) {
    struct Case {
        const char* name;
        uint16_t start_cluster;
        std::vector<std::pair<int, uint16_t>> links;  // entry, value
        std::set<int> expected;
    };
    // A link is followed only to a higher cluster. In turns_back 5 leads to 9, but 9 leads down to
    // 7, which stays plain although it belongs to the chain. A free cluster that is linked to is
    // marked, and its value 0 ends the run. In the last three cases the extra entry 9 or 6 would
    // catch a marking that runs one too far.
    const Case cases[] = {
        {"forward", 5, {{5, 6}, {6, 7}, {7, 0xFFFF}}, {5, 6, 7}},
        {"turns_back", 5, {{5, 9}, {9, 7}, {7, 0xFFFF}}, {5, 9}},
        {"start_cluster_0", 0, {}, {0}},
        {"across_lines", 5, {{5, 70}, {70, 130}, {130, 0xFFF8}}, {5, 70, 130}},
        {"link_to_a_free_cluster", 5, {{5, 8}, {8, 0}, {9, 0xFFFF}}, {5, 8}},
        {"link_to_itself", 5, {{5, 5}, {6, 0xFFFF}}, {5}},
        {"bad_cluster_ends_the_marking", 5, {{5, 0xFFF7}, {6, 0xFFFF}}, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> entries(256, 0);
        entries[0] = 0xFFF8;
        entries[1] = 0xFFFF;
        // A chain of another file right after, which must stay unmarked.
        entries[200] = 201;
        entries[201] = 0xFFFF;
        for (const auto& [entry, value] : c.links) entries[entry] = value;
        VolumeBuild v(entries, MapSource::Highlight);
        v.program.start_cluster = c.start_cluster;
        build(v.program);
        EXPECT_EQ(marked_entries(v.program, entries), c.expected);
    }
}

TEST(MapBuilderTest, HighLightStopsAtCluster65535WhereTheCounterWouldComeRound) {
    // 4 KiB sectors let a FAT hold more entries than a 16-bit cluster number reaches; the
    // entries behind 65,535 must not be taken for clusters of the chain a second time.
    constexpr uint16_t kFatSectors = 40;  // 81,920 entries
    std::vector<uint16_t> entries(kFatSectors * 2048, 0);
    // The map has 81,920 / 64 = 1,280 lines, which fit the store, so it runs on past entry 65,535.
    // After 5 the chain asks for cluster 3; a 16-bit counter that came round would meet 3 again at
    // entry 65,536 + 3 = 65,539 and mark it.
    entries[5] = 3;  // turns back: only 5 is marked
    FakeMachine machine(drives_with(
        kDriveD, std::make_unique<MemoryVolume>(VolumeLayout{4096, 1, kFatSectors}, entries)));
    Program program(machine, {}, record_view);
    views_seen().clear();
    give_buffers(program);
    program.session.map_source = MapSource::Highlight;
    program.start_cluster = 5;
    set_map_drive(program, 'D');
    ASSERT_TRUE(read_volume_parameters(program));
    build(program);
    ASSERT_EQ(map_line_count(program), 1280);
    EXPECT_EQ(marked_entries(program, entries), (std::set<int>{5}));
}

TEST(MapBuilderTest, PlainMapMarksNothing) {
    std::vector<uint16_t> entries(256, 0);
    entries[5] = 6;
    entries[6] = 0xFFFF;
    VolumeBuild v(entries, MapSource::Volume);
    // 5 and 6 form a chain that a highlight from cluster 5 would mark, so the source alone must
    // keep the marks away.
    v.program.start_cluster = 5;
    build(v.program);
    EXPECT_TRUE(marked_entries(v.program, entries).empty());
}

TEST(MapBuilderTest, FatOfSSectorsGivesFourSLinesWithNonePartial) {
    std::vector<uint16_t> entries(3 * 256);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint16_t>(i % 3 ? i : 0);
    VolumeBuild v(entries, MapSource::Volume, 0, 3);
    build(v.program);
    ASSERT_EQ(map_line_count(v.program), 12);
    EXPECT_EQ(views_seen()[0].end_mark, 12 - 18);
    for (int k = 0; k < 12; ++k) {
        std::string expected;
        for (int j = 0; j < 64; ++j)
            expected += static_cast<char>(classify_entry(entries[64 * k + j]));
        EXPECT_EQ(map_chars(v.program, k), expected) << "line " << k;
        // 10 characters of reference and 64 of map put the line end at 74; a return and five
        // blanks fill the slot to 80.
        EXPECT_EQ(slot_text(v.program, k).substr(kLineEndOffset), "\r     ");
    }
}

TEST(MapBuilderTest, SavedCopyEndsInAPartialLineWhereItsDataEnds) {
    struct Case {
        const char* name;
        size_t size;
        int lines;
        std::string last_line_chars;  // the map characters of the last line
    };
    const std::string blanks(64, ' ');
    // 128 bytes are 64 entries, one full line. At 130 a 65th entry opens a second line with one
    // character; at 129 the lone byte opens that line too, though it adds no character.
    const Case cases[] = {
        {"empty", 0, 0, ""},
        {"one_line", 128, 1, std::string(64, 'E')},
        {"one_entry_more", 130, 2, "E" + blanks.substr(1)},
        // Half an entry is no entry.
        {"odd_length", 131, 2, "E" + blanks.substr(1)},
        {"odd_length_lone_byte_only", 129, 2, blanks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = saved_copy(std::vector<uint16_t>(66, 0xFFFF));
        bytes.resize(c.size);
        SavedBuild<> s(bytes, c.name, 0);
        build(s.program);
        ASSERT_EQ(views_seen().size(), 1u) << "even an empty map goes to the viewer";
        ASSERT_EQ(map_line_count(s.program), c.lines);
        EXPECT_EQ(views_seen()[0].write_slot, c.lines);
        if (c.lines == 0) continue;
        EXPECT_EQ(map_chars(s.program, c.lines - 1), c.last_line_chars);
        EXPECT_EQ(slot_text(s.program, c.lines - 1).substr(kLineEndOffset), "\r     ");
    }
}

TEST(MapBuilderTest, DataBeyondTheStoreIsLeftOutAfterANotice) {
    constexpr size_t kFullStoreBytes = 1638 * 128;
    for (const size_t size : {kFullStoreBytes, kFullStoreBytes + 2, kFullStoreBytes + 60000}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes(size, 0);
        SavedBuild<> s(bytes, "cut", 0);
        // A pattern behind the last slot shows stray writes. It goes in after SavedBuild, whose
        // give_buffers fills the store itself.
        std::fill(s.program.map_store.begin() + kSlotCount * kSlotSize, s.program.map_store.end(),
                  0xA5);
        const bool cut = size > kFullStoreBytes;
        if (cut) s.machine.type(" ");
        build(s.program);
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(map_line_count(s.program), kSlotCount);
        EXPECT_EQ(views_seen()[0].end_mark, kSlotCount - 18);
        EXPECT_EQ(slot_text(s.program, 1637).substr(0, 10), "00104768: ");
        // Behind the last slot only the clearing reaches, and only its first 32 bytes.
        for (size_t i = kSlotCount * kSlotSize; i < s.program.map_store.size(); ++i) {
            ASSERT_EQ(s.program.map_store[i], i < kClearedBytes ? ' ' : 0xA5)
                << "written behind the last slot at " << i;
        }
        const std::string notice = views_seen()[0].screen[13];
        // One comparison covers both ways: the notice must be there when data is left out and
        // absent when the copy fits exactly.
        EXPECT_EQ(notice.find("Map cut: only the first 1,638 lines fit") == 0, cut) << notice;
    }
}

}  // namespace
}  // namespace zv::test

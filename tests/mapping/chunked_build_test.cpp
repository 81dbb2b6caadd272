// Whole builds whose FAT data comes in several chunks, compared slot by slot with the store
// that the data itself calls for: lines that a chunk's end splits, odd lengths, a store
// that fills up, and read errors between chunks. Every other byte of the store must stay
// as the clearing left it.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mapping/fat_reader.h"
#include "mapping/map_builder.h"
#include "tests/mapping/map_rig.h"
#include "tests/mapping/memory_volume.h"

namespace zv::test {
namespace {

constexpr uint8_t kDriveD = 3;

// Entries of every class, in an order that shifts from line to line, so that a character
// taken from the wrong byte or the wrong chunk shows.
std::vector<uint16_t> mixed_entries(size_t count) {
    std::vector<uint16_t> entries(count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t kinds[] = {
            0x0000, 0x0001, static_cast<uint16_t>(i + 1), 0xFFF6, 0xFFF7, 0xFFF8, 0xFFFF, 0x1234};
        entries[i] = kinds[(i * 5 + i / 7) % 8];
    }
    return entries;
}

// The store that `bytes` of FAT data call for: one line per 128 bytes or part of them, at
// most `max_lines`, references from `start_reference`, the entries in `marked` with bit 7.
// A lone last byte is no entry.
std::vector<uint8_t> expected_store(const std::vector<uint8_t>& bytes, uint32_t start_reference,
                                    int max_lines = kSlotCount, const std::set<int>& marked = {}) {
    std::vector<uint8_t> store(kMapStoreSize, 0);
    std::fill_n(store.begin(), kClearedBytes, ' ');
    for (int k = 0; k < max_lines && size_t{128} * k < bytes.size(); ++k) {
        uint8_t* line = store.data() + static_cast<size_t>(k) * kSlotSize;
        char reference[16];
        std::snprintf(reference, sizeof reference, "%08u: ", start_reference + 64u * k);
        std::copy_n(reference, 10, line);
        for (int j = 0; j < 64; ++j) {
            const size_t at = 128u * k + 2u * j;
            if (at + 1 >= bytes.size()) break;
            const int entry = 64 * k + j;
            uint8_t c = classify_entry(static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8));
            if (marked.count(entry)) c |= map_char::kMarked;
            line[kFirstMapCharOffset + j] = c;
        }
        line[kLineEndOffset] = '\r';
    }
    return store;
}

// The first slot where the store differs from `expected`, as both texts.
void expect_store(const Program& program, const std::vector<uint8_t>& expected) {
    ASSERT_EQ(program.map_store.size(), expected.size());
    for (size_t at = 0; at < expected.size(); at += kSlotSize) {
        const size_t length = std::min<size_t>(kSlotSize, expected.size() - at);
        const std::string got(program.map_store.begin() + at,
                              program.map_store.begin() + at + length);
        const std::string want(expected.begin() + at, expected.begin() + at + length);
        ASSERT_EQ(got, want) << "slot " << at / kSlotSize;
    }
}

// A saved copy on drive C whose read number `failing_read` (from 0; -1 for none) fails.
class SavedCopyMachine : public FakeMachine {
  public:
    SavedCopyMachine(host::DriveTable drives, int failing_read)
        : FakeMachine(std::move(drives)), failing_read_(failing_read) {}
    DosResult read_file(uint16_t handle, std::span<uint8_t> buffer) override {
        if (reads_++ == failing_read_) return {dos_error::kAccessDenied, 0};
        return FakeMachine::read_file(handle, buffer);
    }

  private:
    int failing_read_;
    int reads_ = 0;
};

// The start reference 1 makes every line's reference show where it came from.
using SavedCopyBuild = SavedBuild<SavedCopyMachine>;

// Whether some row of the screen begins with `text`.
bool screen_shows(const FakeMachine& machine, const std::string& text) {
    for (int row = 0; row < kScreenRows; ++row) {
        if (starts_with(machine.text(row), text)) return true;
    }
    return false;
}

TEST(ChunkedBuildTest, SavedCopySplitAcrossChunksGivesTheSameLinesAsInOnePiece) {
    struct Case {
        const char* name;
        size_t size;
        int lines;
        bool cut;  // more data than the store holds
    };
    constexpr size_t kStoreBytes = 1638 * 128;
    const Case cases[] = {
        {"under_one_chunk_odd", 59999, 469, false},
        // 60,000 bytes hold 468 lines and three quarters: the last line ends the data.
        {"one_chunk_then_an_empty_one", 60000, 469, false},
        {"split_line_two_bytes_on", 60002, 469, false},
        {"split_line_completed_in_the_next_chunk", 60032, 469, false},
        {"split_line_lone_byte_on", 60001, 469, false},
        {"three_chunks", 130000, 1016, false},
        {"three_chunks_odd", 130001, 1016, false},
        {"three_chunks_lone_byte_in_the_last", 120001, 938, false},
        {"store_exactly_full", kStoreBytes, kSlotCount, false},
        {"store_full_one_byte_over", kStoreBytes + 1, kSlotCount, true},
        {"store_full_a_chunk_over", kStoreBytes + 60000, kSlotCount, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = [&] {
            auto b = saved_copy(mixed_entries(c.size / 2 + 1));
            b.resize(c.size);
            return b;
        }();
        SavedCopyBuild s(bytes, "chunked", 1, -1);
        if (c.cut) s.machine.type(" ");  // the notice waits for it
        build(s.program);
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].write_slot, c.lines);
        EXPECT_EQ(views_seen()[0].end_mark, c.lines - 18);
        EXPECT_EQ(screen_shows(s.machine, "Map cut: only the first 1,638 lines fit"), c.cut);
        expect_store(s.program, expected_store(bytes, 1));
    }
}

TEST(ChunkedBuildTest, VolumeChunksOfEverySectorSizeGiveTheWholeFat) {
    struct Case {
        const char* name;
        VolumeLayout layout;
        uint16_t start_cluster;       // HighLight when not 0
        std::vector<uint16_t> chain;  // its links, from the start cluster on
        std::set<int> marked;
    };
    const Case cases[] = {
        {"sixty_sectors_and_one", {512, 4, 61}, 0, {}, {}},
        {"kib_sectors", {1024, 1, 61}, 0, {}, {}},
        {"four_kib_sectors", {4096, 8, 32}, 0, {}, {}},
        // The first chunk holds entries 0 to 15,359: the chain runs on into the second.
        {"highlight_across_a_chunk",
         {512, 4, 61},
         15000,
         {15359, 15360, 15400},
         {15000, 15359, 15360, 15400}},
        {"highlight_across_four_kib_chunks",
         {4096, 8, 32},
         30000,
         {30719, 30720, 61440, 61441},
         {30000, 30719, 30720, 61440, 61441}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t entries_in_fat =
            size_t{c.layout.sectors_per_fat} * c.layout.bytes_per_sector / 2;
        auto entries = mixed_entries(entries_in_fat);
        // No entry of the mixed data may take the chain's place or look like its start.
        if (c.start_cluster != 0) {
            std::fill(entries.begin(), entries.end(), uint16_t{0x1234});
            uint16_t at = c.start_cluster;
            for (const uint16_t next : c.chain) {
                entries[at] = next;
                at = next;
            }
            entries[at] = 0xFFFF;
        }
        FakeMachine machine(
            drives_with(kDriveD, std::make_unique<MemoryVolume>(c.layout, entries)));
        Program program(machine, {}, record_view);
        views_seen().clear();
        give_buffers(program);
        program.session.map_source =
            c.start_cluster != 0 ? MapSource::Highlight : MapSource::Volume;
        program.start_cluster = c.start_cluster;
        set_map_drive(program, 'D');
        ASSERT_TRUE(read_volume_parameters(program));
        build(program);
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].write_slot, entries_in_fat / 64);
        expect_store(program, expected_store(saved_copy(entries), 0, kSlotCount, c.marked));
    }
}

TEST(ChunkedBuildTest, ReadErrorBetweenChunksKeepsOnlyTheLinesCompletedBeforeIt) {
    struct Case {
        const char* name;
        size_t size;
        int failing_read;
        int lines;  // the line that the failed chunk would have completed is not stored
    };
    const Case cases[] = {
        {"second_chunk_with_a_line_begun", 130000, 1, 468},
        {"third_chunk_with_a_line_begun", 130000, 2, 937},
        {"first_chunk", 130000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = saved_copy(mixed_entries(c.size / 2));
        SavedCopyBuild s(bytes, "chunked", 1, c.failing_read);
        s.machine.type(" ");
        build(s.program);
        EXPECT_TRUE(views_seen().empty()) << "a failed build must not reach the viewer";
        EXPECT_TRUE(screen_shows(s.machine, " ERROR, Reading file (aborted)  PRESS ANY KEY"));
        EXPECT_EQ(map_line_count(s.program), c.lines);
        expect_store(s.program, expected_store(bytes, 1, c.lines));
    }
}

TEST(ChunkedBuildTest, SectorReadErrorInMidFatKeepsTheLinesOfTheChunksBeforeIt) {
    const VolumeLayout layout{512, 4, 200};
    const auto entries = mixed_entries(200 * 256);
    FakeMachine machine(drives_with(kDriveD, std::make_unique<MemoryVolume>(layout, entries)));
    Program program(machine, {}, record_view);
    views_seen().clear();
    give_buffers(program);
    program.session.map_source = MapSource::Volume;
    set_map_drive(program, 'D');
    ASSERT_TRUE(read_volume_parameters(program));
    machine.fail_absolute_read(2, dos_error::kSectorNotFound);
    machine.type(" ");
    build(program);
    EXPECT_TRUE(views_seen().empty());
    EXPECT_TRUE(screen_shows(machine, " ERROR reading a FAT Sector. 1,032 AX Error code"));
    expect_store(program, expected_store(saved_copy(entries), 0, 480));
}

}  // namespace
}  // namespace zv::test

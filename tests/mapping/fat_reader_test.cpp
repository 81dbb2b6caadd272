/*
 * Reads FAT data chunk by chunk, from a volume's sectors or from a saved copy, and checks the
 * size, position and last-chunk flag of every chunk. The reader needs the program's buffers and
 * map source, plus either the device parameters and drive index or an open input file, before
 * start_fat_read; read_next_chunk then refills the chunk that take_fat_bytes uses up. Further
 * cases check which volumes are refused, and that a read error shows its message, keeps the viewer
 * from opening and closes a saved file.
 */
#include "mapping/fat_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/mapping/map_rig.h"
#include "tests/mapping/memory_volume.h"

namespace zv::test {
namespace {

constexpr uint8_t kDriveD = 3;

// One call of read_next_chunk as the reader answered it.
struct ChunkRead {
    bool delivered;
    // The sector fields stay 0 when the call made no absolute read, as for a saved copy or a FAT
    // of no sectors.
    uint32_t first_sector;
    uint16_t sectors;
    uint16_t length;
    bool last;
    bool operator==(const ChunkRead&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChunkRead. Without it a failed comparison would not name the fields.
void PrintTo(const ChunkRead& r, std::ostream* os) {
    *os << "{" << r.delivered << ", sector " << r.first_sector << ", " << r.sectors << " sectors, "
        << r.length << " bytes, last " << r.last << "}";
}

// Calls read_next_chunk until the reader says no chunk follows.
std::vector<ChunkRead> read_all_chunks(FakeMachine& machine, Program& program) {
    FatReader reader(program);
    reader.start_fat_read();
    std::vector<ChunkRead> reads;
    // The bound ends the loop even if the reader never reports a last chunk; the longest list
    // expected here has five entries.
    for (int guard = 0; guard < 100; ++guard) {
        // The count before the call tells whether this call read sectors. Without it, a call that
        // reads nothing would be given the sectors of the chunk before it.
        const size_t before = machine.absolute_reads().size();
        const bool delivered = reader.read_next_chunk();
        ChunkRead r{delivered, 0, 0, reader.chunk_length(), reader.last_chunk()};
        if (machine.absolute_reads().size() > before) {
            r.first_sector = machine.absolute_reads().back().first_sector;
            r.sectors = machine.absolute_reads().back().sector_count;
        }
        reads.push_back(r);
        if (!delivered || r.last) break;
    }
    return reads;
}

struct VolumeChunkCase {
    const char* name;
    VolumeLayout layout;
    std::vector<ChunkRead> expected;
};

// A chunk holds at most 60 sectors and at most 61,440 bytes, whichever is less, so its length fits
// 16 bits. With 4,096-byte sectors that makes 61,440 / 4,096 = 15 sectors: a FAT of 32 sectors
// from sector 8 comes as 15 at 8, 15 at 23 and 2 at 38. A FAT of no sectors delivers nothing but
// still reports the last chunk.
TEST(FatReaderTest, ReadsTheFirstFatInWholeSectorsFromTheSectorAfterTheReservedOnes) {
    const VolumeChunkCase cases[] = {
        {"no_fat_sectors", {512, 1, 0}, {{false, 0, 0, 0, true}}},
        {"one_full_chunk", {512, 1, 60}, {{true, 1, 60, 30720, true}}},
        {"full_chunk_and_one_sector",
         {512, 1, 61},
         {{true, 1, 60, 30720, false}, {true, 61, 1, 512, true}}},
        {"largest_fat16_fat",
         {512, 1, 256},
         {{true, 1, 60, 30720, false},
          {true, 61, 60, 30720, false},
          {true, 121, 60, 30720, false},
          {true, 181, 60, 30720, false},
          {true, 241, 16, 8192, true}}},
        {"four_reserved_sectors_as_mkfs_writes",
         {512, 4, 61},
         {{true, 4, 60, 30720, false}, {true, 64, 1, 512, true}}},
        {"thirty_two_reserved_sectors", {512, 32, 10}, {{true, 32, 10, 5120, true}}},
        {"kib_sectors_sixty_to_a_chunk",
         {1024, 1, 61},
         {{true, 1, 60, 61440, false}, {true, 61, 1, 1024, true}}},
        {"two_kib_sectors_thirty_to_a_chunk",
         {2048, 1, 61},
         {{true, 1, 30, 61440, false}, {true, 31, 30, 61440, false}, {true, 61, 1, 2048, true}}},
        {"four_kib_sectors_past_the_first_chunk",
         {4096, 8, 32},
         {{true, 8, 15, 61440, false}, {true, 23, 15, 61440, false}, {true, 38, 2, 8192, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine(drives_with(
            kDriveD, std::make_unique<MemoryVolume>(c.layout, std::vector<uint16_t>{})));
        Program program(machine, {});
        give_buffers(program);
        program.session.drive_index = kDriveD;
        // The call takes the drive number counted from 1, while the session holds the index
        // counted from 0. It has to succeed before the reader starts, since it fills in the
        // parameters that describe the volume.
        ASSERT_EQ(machine.get_device_parameters(kDriveD + 1, program.device_parameters), 0);
        EXPECT_EQ(read_all_chunks(machine, program), c.expected);
    }
}

TEST(FatReaderTest, ChunkHoldsTheFatBytesAndIsUsedUpUntilTheNextRead) {
    std::vector<uint16_t> entries(256 * 61);
    // Since 7 is odd, no two of the 15,616 entries are equal, so a lost, repeated or shifted piece
    // shows up in the comparison.
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint16_t>(i * 7 + 3);
    FakeMachine machine(
        drives_with(kDriveD, std::make_unique<MemoryVolume>(VolumeLayout{512, 4, 61}, entries)));
    Program program(machine, {});
    give_buffers(program);
    program.session.drive_index = kDriveD;
    ASSERT_EQ(machine.get_device_parameters(kDriveD + 1, program.device_parameters), 0);

    FatReader reader(program);
    reader.start_fat_read();
    std::vector<uint8_t> bytes;
    // The first chunk of 30,720 bytes gives 307 pieces of 100 and one of 20, the second of 512
    // gives five of 100 and one of 12. The inner loop ends on the empty piece that marks a used-up
    // chunk.
    while (reader.read_next_chunk()) {
        // A count that does not divide the chunk: the last piece is cut short by its end.
        for (auto piece = reader.take_fat_bytes(100); !piece.empty();
             piece = reader.take_fat_bytes(100)) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
        }
        EXPECT_TRUE(reader.take_fat_bytes(1).empty());
        // The flag is tested after the pieces are taken, because the last chunk carries data too.
        if (reader.last_chunk()) break;
    }
    ASSERT_EQ(bytes.size(), 61u * 512);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entries are stored low byte first.
        ASSERT_EQ(bytes[2 * i] | (bytes[2 * i + 1] << 8), entries[i]) << "entry " << i;
    }
}

// Volumes that read_volume_parameters refuses as unreadable, and one it takes.
TEST(FatReaderTest, VolumeParametersRefuseWhatDescribesNoReadableFat) {
    struct Case {
        const char* name;
        VolumeLayout layout;
        bool mounted;
        bool accepted;
    };
    const Case cases[] = {
        {"fat16_volume", {512, 1, 32, 2}, true, true},
        {"fat16_with_32_reserved_sectors", {512, 32, 32, 2}, true, true},
        {"no_drive", {512, 1, 32, 2}, false, false},
        {"heads_field_zero", {512, 1, 32, 0}, true, false},
        {"sector_size_zero", {0, 1, 32, 2}, true, false},
        {"sector_size_not_a_fat_one", {600, 1, 32, 2}, true, false},
        {"no_reserved_sector", {512, 0, 32, 2}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::DriveTable drives;
        // Without a mounted volume the table slot stays empty, which is how a missing drive looks
        // to the machine.
        if (c.mounted)
            drives[kDriveD] = std::make_unique<MemoryVolume>(c.layout, std::vector<uint16_t>{});
        FakeMachine machine(std::move(drives));
        Program program(machine, {});
        give_buffers(program);
        program.drive_number = kDriveD + 1;
        EXPECT_EQ(read_volume_parameters(program), c.accepted);
        // A refusal is silent: the return value is its only sign, and telling the user is left to
        // the caller.
        EXPECT_EQ(machine.bells(), 0);
    }
}

// A saved copy of `size` bytes on drive C, read chunk by chunk.
std::vector<ChunkRead> saved_file_chunks(size_t size) {
    TempTree dir("reader");
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    dir.write("FAT.SAV", bytes);
    FakeMachine machine(drive_c_on(dir));
    Program program(machine, {});
    give_buffers(program);
    // The map source sends the reader to the open input file, so the sector fields of these chunks
    // stay 0.
    program.session.map_source = MapSource::SavedFile;
    const DosResult opened = machine.open_file("C:\\FAT.SAV");
    EXPECT_TRUE(opened.ok());
    program.input = {opened.value, kFlagOn};
    return read_all_chunks(machine, program);
}

// Only a read shorter than 60,000 bytes marks the last chunk. A copy of exactly 60,000 bytes
// therefore takes a second read, which delivers an empty chunk with the flag set; an empty file
// gives just that one chunk.
TEST(FatReaderTest, SavedCopyComesInChunksOf60000BytesUntilAShortRead) {
    struct Case {
        size_t size;
        std::vector<uint16_t> lengths;  // the last one with the last-chunk flag
    };
    const Case cases[] = {
        {0, {0}}, {128, {128}}, {130, {130}}, {60000, {60000, 0}}, {130000, {60000, 60000, 10000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<ChunkRead> expected;
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            expected.push_back({true, 0, 0, c.lengths[i], i + 1 == c.lengths.size()});
        }
        EXPECT_EQ(saved_file_chunks(c.size), expected);
    }
}

// A volume map of drive D prepared as the F command leaves it, the volume given.
struct VolumeBuild {
    explicit VolumeBuild(VolumeLayout layout, std::vector<uint16_t> entries = {})
        : machine(drives_with(kDriveD, std::make_unique<MemoryVolume>(layout, entries))),
          program(machine, {}, record_view) {
        // The list of seen views is shared by the whole test program, so what earlier tests left
        // must go before a test counts on it being empty.
        views_seen().clear();
        give_buffers(program);
        set_map_drive(program, 'D');
    }
    // The machine must be declared before the program, which is constructed with it; members are
    // initialised in the order of declaration.
    FakeMachine machine;
    Program program;
};

TEST(FatReaderTest, Fat32IsToldByItsZeroSectorsPerFatField) {
    VolumeBuild v({512, 6, 0});
    // The key is queued before the call, because the message waits for one. Unlike the silent
    // refusals above, FAT32 reports itself and leaves by an exception.
    v.machine.type(" ");
    EXPECT_THROW(read_volume_parameters(v.program), ReturnToMenuSignal);
    EXPECT_EQ(v.machine.text(0).substr(0, 27), "FAT32 volume  PRESS ANY KEY");
    EXPECT_EQ(v.machine.attribute_at(0, 0), 0x0C);
    EXPECT_EQ(v.machine.bells(), 1);
}

TEST(FatReaderTest, SectorReadErrorShowsItsCodeGroupedAndKeepsTheLinesBeforeIt) {
    VolumeBuild v({512, 1, 120}, std::vector<uint16_t>(120 * 256, 0xFFFF));
    // Reads are numbered from 0, so this fails the second chunk and leaves the first one whole.
    v.machine.fail_absolute_read(1, dos_error::kSectorNotFound);
    ASSERT_TRUE(read_volume_parameters(v.program));
    v.machine.type(" ");
    build(v.program);

    EXPECT_TRUE(views_seen().empty()) << "a failed build must not reach the viewer";
    // The 60 sectors of the first chunk made 240 lines.
    EXPECT_EQ(map_line_count(v.program), 240);
    bool found = false;
    // The row of the message is not fixed here, so the whole screen is searched for one that
    // begins with it.
    for (int row = 0; row < kScreenRows; ++row) {
        const std::string text = v.machine.text(row);
        if (text.find(" ERROR reading a FAT Sector. 1,032 AX Error code  PRESS ANY KEY") == 0) {
            found = true;
            EXPECT_EQ(v.machine.attribute_at(row, 0), 0x0C);
        }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(v.machine.bells(), 1);
}

TEST(FatReaderTest, FileReadErrorClosesTheFileAndReturnsToTheMenu) {
    TempTree dir("reader-error");
    dir.write("FAT.SAV", std::string(256, 'x'));
    FakeMachine machine(drive_c_on(dir));
    Program program(machine, {}, record_view);
    give_buffers(program);
    program.session.map_source = MapSource::SavedFile;
    const DosResult opened = machine.open_file("FAT.SAV");
    ASSERT_TRUE(opened.ok());
    program.input = {opened.value, kFlagOn};
    machine.fail_next_file_read(dos_error::kAccessDenied);
    machine.type(" ");
    build(program);

    EXPECT_EQ(program.input.open, 0);
    // Closing the handle a second time must fail; the cleared flag alone would not prove that the
    // file was really closed.
    EXPECT_EQ(machine.close_file(opened.value), dos_error::kInvalidHandle) << "still open";
    bool found = false;
    for (int row = 0; row < kScreenRows; ++row) {
        if (machine.text(row).find(" ERROR, Reading file (aborted)  PRESS ANY KEY") != 0) continue;
        found = true;
        EXPECT_EQ(machine.attribute_at(row, 0), 0x0C);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(machine.bells(), 1);
    // The very first read failed, so no line was stored and there is no map to return to.
    EXPECT_FALSE(map_exists(program));
}

}  // namespace
}  // namespace zv::test

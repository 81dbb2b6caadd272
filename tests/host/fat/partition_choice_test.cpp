// Which volume of a partitioned image is chosen, and the one-line refusals when the
// table does not lead to one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/machine.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/disk_builder.h"
#include "host/imaging/fat_image_builder.h"

namespace zv::host {
namespace {

// A small FAT16 volume whose one file names it, so a test sees which one was chosen.
std::vector<uint8_t> volume_named(const std::string& name) {
    FatImageBuilder builder(Geometry::fat16(20000));
    builder.add_file("NAME.TXT", name);
    return builder.image();
}

// NAME.TXT of `volume`, or why it cannot be read.
std::string name_file(const FatVolume& volume) {
    DirectoryEntry entry;
    // Failures come back as text, so they show up in the caller's comparison next to the expected
    // name.
    if (const uint16_t error = volume.find_entry({"NAME.TXT"}, entry); error != 0) {
        return "no NAME.TXT: error " + std::to_string(error);
    }
    FatFileReader reader(volume, entry.first_cluster(volume.layout().type), entry.size());
    std::vector<uint8_t> bytes(entry.size());
    size_t count = 0;
    if (const uint16_t error = reader.read(bytes, count); error != 0) {
        return "NAME.TXT unreadable: error " + std::to_string(error);
    }
    // Only the count bytes that the reader delivered are used, so a short read shows as a
    // shortened name.
    return std::string(bytes.begin(), bytes.begin() + count);
}

// Folds both outcomes into one string, so that a table row can expect either a volume's name or
// "refused: " and the error line.
std::string chosen_name(const std::vector<uint8_t>& disk, int partition) {
    const ChosenVolume chosen = choose_volume(memory_source(disk), partition);
    if (!chosen.volume) return "refused: " + chosen.error;
    return name_file(*chosen.volume);
}

// Both are built once, before the tests start, and stay unchanged; the cases damage disks made
// from them.
const std::vector<uint8_t> kFirst = volume_named("first");
const std::vector<uint8_t> kSecond = volume_named("second");

struct Choice {
    const char* name;
    std::vector<uint8_t> disk;
    int partition;
    std::string expected;  // the volume's name, or "refused: " and the line
};

TEST(PartitionChoice, ChoosesTheVolumeOrSaysWhyNot) {
    // The partitions are placed so that none overlap: linux_data has sectors 40 to 47, extended
    // 100 to 199, first 2048 to 22047, and second starts at 30000.
    const DiskPartition linux_data{std::vector<uint8_t>(512, 0), 40, 8, 0x83};
    const DiskPartition extended{{}, 100, 100, 0x05};
    const DiskPartition first{kFirst, 2048, 0, 0x06};
    const DiskPartition second{kSecond, 30000, 0, 0x0C};
    const DiskPartition empty_slot{{}, 0, 0, 0};
    std::vector<uint8_t> beyond = make_mbr_disk({first});
    // 0x1BE is where the MBR's partition table starts, and the start sector sits 8 bytes into an
    // entry. The volume ends at sector 22047, far below 900000.
    write_le32(beyond, 0x1BE + 8, 900000);  // the entry now starts past the end of the disk
    std::vector<uint8_t> cut_short = make_mbr_disk({linux_data, second});
    // The volume comes last on the disk, so it loses the final 8 of its 20000 sectors, none of
    // which NAME.TXT needs.
    cut_short.resize(cut_short.size() - 4096);  // a partial copy of the disk

    // Number 0 takes the first FAT partition in table order, not disk order: in the second row,
    // slot 3 wins over slot 4, although the volume in slot 4 starts earlier on the disk. Other
    // numbers count slots from 1, empty ones included, and go by what the partition holds: type
    // 0x83 is accepted when a FAT volume is there.
    const Choice cases[] = {
        {"whole_volume", kFirst, 0, "first"},
        {"mbr_first_fat_type_after_other_types",
         make_mbr_disk({linux_data, extended, second, first}), 0, "second"},
        {"mbr_numbered", make_mbr_disk({first, second}), 2, "second"},
        {"mbr_numbered_needs_no_fat_type", make_mbr_disk({{kSecond, 2048, 0, 0x83}}), 1, "second"},
        {"mbr_without_fat_partition", make_mbr_disk({linux_data, extended}), 0,
         "refused: no FAT volume found (MBR with no FAT partition)"},
        {"mbr_empty_slot", make_mbr_disk({first, empty_slot, empty_slot}), 3,
         "refused: partition 3 is empty"},
        {"mbr_number_out_of_range", make_mbr_disk({first}), 5,
         "refused: partition 5 is out of range (1 to 4 for an MBR)"},
        {"mbr_partition_that_holds_no_volume", make_mbr_disk({linux_data}), 1,
         "refused: partition 1 holds no FAT boot sector"},
        {"mbr_entry_past_the_end_of_the_disk", beyond, 0,
         "refused: partition 1 starts past the end of the image"},
        {"mbr_image_shorter_than_its_partition", cut_short, 2, "second"},
        {"gpt_first_partition_with_a_fat_boot_sector", make_gpt_disk({linux_data, second, first}),
         0, "second"},
        {"gpt_numbered", make_gpt_disk({first, second}), 2, "second"},
        {"gpt_number_out_of_range", make_gpt_disk({first}), 129,
         "refused: partition 129 is out of range (1 to 128 for a GPT)"},
        {"gpt_without_fat_partition", make_gpt_disk({linux_data}), 0,
         "refused: no FAT volume found (GPT with no FAT partition)"},
        {"number_for_an_image_without_table", kFirst, 1,
         "refused: partition 1 chosen, but the image has no partition table"},
    };
    for (const Choice& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chosen_name(c.disk, c.partition), c.expected);
    }
}

TEST(PartitionChoice, APartialCopyIsChosenAndFailsOnlyPastItsEnd) {
    std::vector<uint8_t> disk = make_mbr_disk({{kFirst, 2048, 0, 0x06}});
    disk.resize(disk.size() - 10 * 512);
    const ChosenVolume chosen = choose_volume(memory_source(disk), 0);
    ASSERT_TRUE(chosen.volume) << chosen.error;
    std::vector<uint8_t> sector(512);
    // Sector numbers count from the start of the partition. With ten sectors cut off, 19989 is the
    // last one present and 19990 the first one missing.
    EXPECT_EQ(chosen.volume->read_sectors(20000 - 11, 1, sector), 0);
    EXPECT_EQ(chosen.volume->read_sectors(20000 - 10, 1, sector), dos_error::kSectorNotFound);
    // The directory and the file lie before the cut, so the missing tail does not affect them.
    EXPECT_EQ(name_file(*chosen.volume), "first");
}

}  // namespace
}  // namespace zv::host

// Crafted faulty volumes, each named after its fault. A bad boot sector is refused at mount
// with one line naming the field; damage further in is mounted, and the reads that meet it
// end with an error code. Nothing hangs or reads outside the image.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/dos/image_drive.h"
#include "host/dos/mounts.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"

namespace zv::host {
namespace {

using zv::test::name_pattern;
using zv::test::read_whole_file;

// healthy() supplies a small volume with FILE.DAT pinned to clusters 10 to 12, and the helpers
// damage it in two ways: patched(), field16() and field8() overwrite the finished image, while
// with_fat_entry() and with_first_cluster() change the builder before the image is made. Two
// tables pair faulty images with an expected refusal or with a check on the mounted drive. The
// last test overwrites random bytes and lets walk_everything() use whatever still mounts. Images
// are built in memory for each case, so no damage carries over.
constexpr uint32_t kFileCluster = 10;  // FILE.DAT: clusters 10, 11, 12

// A FAT16 volume: FILE.DAT in three clusters, SUB with IN.TXT.
FatImageBuilder healthy() {
    FatImageBuilder builder(Geometry::fat16(20000));
    // The clusters are given outright so that the tests can break the chain by number. 6144 bytes
    // fill all three, so a read of the whole file has to follow entries 10 and 11.
    builder.add_file("FILE.DAT", zv::test::patterned_bytes(3 * 2048, 1), {10, 11, 12});
    builder.add_directory("SUB");
    builder.add_file("SUB/IN.TXT", "inside");
    return builder;
}

std::vector<uint8_t> patched(std::function<void(std::vector<uint8_t>&)> patch) {
    std::vector<uint8_t> image = healthy().image();
    patch(image);
    return image;
}

std::vector<uint8_t> field16(size_t offset, uint16_t value) {
    return patched([=](auto& image) { write_le16(image, offset, value); });
}

std::vector<uint8_t> field8(size_t offset, uint8_t value) {
    return patched([=](auto& image) { image[offset] = value; });
}

// The image is a function, so a case's volume is built only when its turn comes, under its own
// SCOPED_TRACE.
struct Refusal {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    std::string message;  // the whole line, or its start when it ends in "..."
};

TEST(CorruptImage, BadBootSectorsAreRefusedNamingTheField) {
    using namespace boot_sector;
    // Some figures follow from the healthy volume. 500 root entries of 32 bytes make 16000 bytes,
    // or 31.25 sectors. With 65535 reserved sectors, the 72 sectors of FATs and root directory
    // bring the total to 65607. Two FAT sectors hold 512 entries of 16 bits, far fewer than the
    // nearly 5000 clusters of four sectors.
    const Refusal cases[] = {
        {"bytes_per_sector_zero", [] { return field16(kBytesPerSector, 0); },
         "bytes per sector is 0"},
        {"bytes_per_sector_bogus", [] { return field16(kBytesPerSector, 513); },
         "bytes per sector is 513 (must be 512, 1024, 2048 or 4096)"},
        {"sectors_per_cluster_zero", [] { return field8(kSectorsPerCluster, 0); },
         "sectors per cluster is 0"},
        {"sectors_per_cluster_not_a_power_of_two", [] { return field8(kSectorsPerCluster, 3); },
         "sectors per cluster is 3 (not a power of two)"},
        {"reserved_sectors_zero", [] { return field16(kReservedSectors, 0); },
         "reserved sectors is 0"},
        {"fat_count_zero", [] { return field8(kFatCount, 0); }, "FAT count is 0"},
        {"fat_count_three", [] { return field8(kFatCount, 3); }, "FAT count is 3 (must be 1 or 2)"},
        {"root_entries_in_part_of_a_sector", [] { return field16(kRootEntries, 500); },
         "root entries is 500 (does not fill whole 512-byte sectors)"},
        {"sectors_per_fat_zero", [] { return field16(kSectorsPerFat16, 0); },
         "sectors per FAT is 0"},
        {"total_sectors_zero", [] { return field16(kTotalSectors16, 0); }, "total sectors is 0"},
        {"layout_larger_than_the_volume", [] { return field16(kReservedSectors, 0xFFFF); },
         "the reserved sectors, FATs and root directory (65607 sectors) leave no room for data in "
         "the volume's 20000 sectors"},
        {"fat_too_small_for_the_clusters", [] { return field16(kSectorsPerFat16, 2); },
         "sectors per FAT is 2 (too small for ..."},
        {"fat32_root_cluster_outside_the_volume",
         [] {
             std::vector<uint8_t> image = FatImageBuilder(Geometry::fat32(70000)).image();
             write_le32(image, kFat32RootCluster, 0x0FFFFFF0);
             return image;
         },
         "root cluster is 268435440 (outside clusters 2 to ..."},
        {"truncated_inside_the_boot_sector",
         [] { return patched([](auto& image) { image.resize(300); }); },
         "image too short for its boot sector"},
        {"empty_image", [] { return std::vector<uint8_t>{}; },
         "image too short for its boot sector"},
        {"neither_boot_sector_nor_table", [] { return std::vector<uint8_t>(4096, 0); },
         "no FAT volume found (neither a FAT boot sector nor a partition table)"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        const MountResult mounted = mount_image_data(c.image());
        EXPECT_FALSE(mounted.drive);
        if (c.message.ends_with("...")) {
            // Drops the three dots and compares only what precedes them, which leaves the rest of
            // the line open.
            const std::string start = c.message.substr(0, c.message.size() - 3);
            EXPECT_TRUE(mounted.error.starts_with(start)) << mounted.error;
        } else {
            EXPECT_EQ(mounted.error, c.message);
        }
    }
}

struct Damage {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    std::function<void(Drive&)> check;
};

// Sets one FAT entry and makes FILE.DAT's size file_clusters * 2048, which decides how far a read
// must follow the chain. With (12, 10, 10) the chain runs 10, 11, 12, 10 and the size is 20480
// bytes, so the read needs a fourth cluster and meets the loop. At the default of 3 the size stays
// 6144 and the link in entry 12 would not be needed.
std::vector<uint8_t> with_fat_entry(uint32_t cluster, uint32_t value, uint32_t file_clusters = 3) {
    FatImageBuilder builder = healthy();
    builder.set_fat_entry(cluster, value);
    builder.patch_entry("FILE.DAT", [&](RawDirectoryEntry& entry) {
        write_le32(entry, dir_entry::kFileSize, file_clusters * 2048);
    });
    return builder.image();
}

// Moves only the start: the size stays 6144 and the FAT keeps its chain at 10, so the fault lies
// in the directory entry alone.
std::vector<uint8_t> with_first_cluster(uint16_t cluster) {
    FatImageBuilder builder = healthy();
    builder.patch_entry("FILE.DAT", [&](RawDirectoryEntry& entry) {
        write_le16(entry, dir_entry::kFirstClusterLow, cluster);
    });
    return builder.image();
}

// Serves as the whole check for some cases and as a step in others. The code must be exactly
// kReadFault; bytes read before the fault are not looked at.
void file_read_fails(Drive& drive) {
    EXPECT_EQ(read_whole_file(drive, {"FILE.DAT"}).error, kReadFault);
}

TEST(CorruptImage, DamageInsideTheVolumeEndsTheReadsThatMeetIt) {
    // Taken from an undamaged volume, to place the cut after the FATs. Keeping four data sectors
    // keeps cluster 2 alone; FILE.DAT at cluster 10 starts (10 - 2) * 4 = 32 sectors into the data
    // area, so its directory entry survives and its bytes do not.
    const uint64_t data_sector = healthy().layout().first_data_sector;
    const Damage cases[] = {
        {"truncated_inside_the_first_fat",
         [] { return patched([](auto& image) { image.resize(2 * 512); }); },
         [](Drive& drive) {
             std::vector<uint8_t> sector(512);
             EXPECT_EQ(drive.read_sectors(1, 1, sector), 0);
             // Sectors 0 and 1 are left, so 2 is the first one missing. The root directory lies
             // beyond the cut as well, and the search reports no more files instead of a read
             // fault.
             EXPECT_EQ(drive.read_sectors(2, 1, sector), dos_error::kSectorNotFound);
             std::array<uint8_t, 32> entry{};
             EXPECT_EQ(drive.find_first({}, name_pattern("FILE    DAT"), entry),
                       dos_error::kNoMoreFiles);
             EXPECT_NE(drive.open({"FILE.DAT"}).error, 0);
         }},
        {"truncated_after_the_fats",
         [=] { return patched([=](auto& image) { image.resize((data_sector + 4) * 512); }); },
         [](Drive& drive) {
             std::array<uint8_t, 32> entry{};
             EXPECT_EQ(drive.find_first({}, name_pattern("FILE    DAT"), entry), 0);
             file_read_fails(drive);
             std::vector<uint8_t> sector(512);
             // 19999 is the last sector the boot sector promises, so the request is within the
             // volume and fails only because the image ends earlier.
             EXPECT_EQ(drive.read_sectors(19999, 1, sector), dos_error::kSectorNotFound);
         }},
        {"file_chain_loops", [] { return with_fat_entry(12, kFileCluster, 10); }, file_read_fails},
        {"file_chain_points_past_the_last_cluster", [] { return with_fat_entry(11, 0xFFF0); },
         file_read_fails},
        {"chain_to_free_cluster", [] { return with_fat_entry(11, 500); }, file_read_fails},
        {"chain_to_bad_cluster", [] { return with_fat_entry(11, 0xFFF7); }, file_read_fails},
        {"chain_shorter_than_the_file", [] { return with_fat_entry(11, 0xFFFF); }, file_read_fails},
        {"start_cluster_1", [] { return with_first_cluster(1); },
         [](Drive& drive) {
             std::array<uint8_t, 32> entry{};
             ASSERT_EQ(drive.find_first({}, name_pattern("FILE    DAT"), entry), 0);
             EXPECT_EQ(read_le16(entry, dir_entry::kFirstClusterLow), 1);  // as it stands
             file_read_fails(drive);
         }},
        {"start_cluster_past_the_last", [] { return with_first_cluster(60000); }, file_read_fails},
        {"directory_chain_loops",
         [] {
             FatImageBuilder builder = healthy();
             // 70 entries need a second cluster; its link back to the first closes a loop.
             for (int i = 0; i < 67; ++i) builder.add_file("SUB/F" + std::to_string(i), "");
             // patch_entry() is used here only to read SUB's first cluster; the entry stays as it
             // was.
             uint32_t first = 0;
             builder.patch_entry("SUB", [&](RawDirectoryEntry& entry) {
                 first = read_le16(entry, dir_entry::kFirstClusterLow);
             });
             const uint32_t second = builder.fat_entry(first);
             // If SUB fitted in one cluster, there would be no second one to link back from; this
             // expectation catches that.
             EXPECT_TRUE(builder.layout().is_data_cluster(second));
             builder.set_fat_entry(second, first);
             return builder.image();
         },
         [](Drive& drive) {
             EXPECT_EQ(drive.check_directory({"SUB"}), 0);
             EXPECT_EQ(read_whole_file(drive, {"SUB", "IN.TXT"}).bytes.size(), 6u);
             EXPECT_NE(drive.open({"SUB", "MISSING.TXT"}).error, 0);
             std::array<uint8_t, 32> entry{};
             EXPECT_EQ(drive.find_first({"SUB"}, name_pattern("MISSING TXT"), entry),
                       dos_error::kNoMoreFiles);
         }},
        {"subdirectory_start_cluster_0",
         [] {
             // Cluster 0 names the root only in a ".." entry; SUB must not turn into the
             // root, whose FILE.DAT a search in SUB would then find.
             FatImageBuilder builder = healthy();
             builder.patch_entry("SUB", [](RawDirectoryEntry& entry) {
                 write_le16(entry, dir_entry::kFirstClusterLow, 0);
             });
             return builder.image();
         },
         [](Drive& drive) {
             std::array<uint8_t, 32> entry{};
             EXPECT_NE(drive.find_first({"SUB"}, name_pattern("FILE    DAT"), entry), 0);
             EXPECT_NE(drive.open({"SUB", "FILE.DAT"}).error, 0);
             // If SUB resolved to the root, its own entry would be found inside it and this path
             // would exist.
             EXPECT_NE(drive.check_directory({"SUB", "SUB"}), 0);
         }},
        {"ten_thousand_entries_in_one_directory",
         [] {
             FatImageBuilder builder = healthy();
             // At 64 entries of 32 bytes to a 2048-byte cluster, the directory spans more than 150
             // clusters. The files are empty, so only the directory grows.
             for (int i = 0; i < 10'000; ++i) builder.add_file("SUB/F" + std::to_string(i), "");
             builder.add_file("SUB/LAST.TXT", "last");
             return builder.image();
         },
         [](Drive& drive) {
             EXPECT_EQ(read_whole_file(drive, {"SUB", "LAST.TXT"}).bytes.size(), 4u);
             std::array<uint8_t, 32> entry{};
             EXPECT_EQ(drive.find_first({"SUB"}, name_pattern("F9999      "), entry), 0);
         }},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.name);
        MountResult mounted = mount_image_data(c.image());
        // A failed ASSERT leaves the whole test, so later cases do not run; the next line
        // dereferences the drive and cannot do without it.
        ASSERT_TRUE(mounted.drive) << mounted.error;
        c.check(*mounted.drive);
    }
}

// Visits every directory and reads every file that the search and lookups can reach.
void walk_everything(Drive& drive) {
    std::vector<DosPath> pending{{}};
    size_t visited = 0;
    // Damaged entries can make a directory lead back to itself or to a parent, so the walk is
    // bounded by 64 directories and 200 entries from each. Error codes from the searches and reads
    // are dropped, since it is enough that the calls return.
    while (!pending.empty() && visited < 64) {
        const DosPath directory = pending.back();
        pending.pop_back();
        ++visited;
        std::array<uint8_t, 32> entry{};
        drive.find_first(directory, name_pattern("???????????"), entry);
        // The cast is unchecked, so the drive passed in must be an ImageDrive.
        const FatVolume& volume = static_cast<ImageDrive&>(drive).volume();
        DirectoryLocation location;
        if (volume.find_directory(directory, location) != 0) continue;
        std::vector<DirectoryEntry> entries;
        volume.for_each_entry(location, [&](const DirectoryEntry& e) {
            entries.push_back(e);
            return entries.size() < 200;
        });
        for (const DirectoryEntry& e : entries) {
            // "." and ".." would queue this directory and its parent again and use up the 64
            // visits.
            if (e.is_dot_entry()) continue;
            const ShortName name = e.name();
            std::string base(name.begin(), name.begin() + 8), ext(name.begin() + 8, name.end());
            // Turns the padded name into a path part: "IN      TXT" becomes IN.TXT. For an
            // all-blank half, find_last_not_of() gives npos, npos + 1 wraps to 0, and erase(0)
            // empties the string.
            base.erase(base.find_last_not_of(' ') + 1);
            ext.erase(ext.find_last_not_of(' ') + 1);
            DosPath path = directory;
            path.push_back(ext.empty() ? base : base + "." + ext);
            // A directory whose path has eight names is no longer entered; it goes to the file
            // read below instead.
            if (e.is_directory() && path.size() < 8)
                pending.push_back(path);
            else
                read_whole_file(drive, path, 4096);
        }
    }
    std::vector<uint8_t> sectors(8 * 512);
    drive.read_sectors(0, 8, sectors);
    DeviceParameterBlock block{};
    drive.device_parameters(block);
}

TEST(CorruptImage, RandomDamageNeverCrashesHangsOrReadsOutside) {
    FatImageBuilder builder = healthy();
    builder.add_directory("SUB/DEEP");
    builder.add_file("SUB/DEEP/LAST.BIN", zv::test::patterned_bytes(9000, 4));
    const std::vector<uint8_t> base = builder.image();
    // Everything before the data area plus eight clusters of 2048 bytes, numbers 2 to 9, so the
    // range ends where FILE.DAT begins at cluster 10.
    const size_t metadata =
        static_cast<size_t>(builder.layout().first_data_sector * 512 + 8 * 2048);
    // The fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(1234);
    int mounted_count = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> image = base;
        const int flips = 1 + static_cast<int>(random() % 24);
        // About one write in four falls in the first 64 bytes, the rest anywhere in the metadata
        // range. A new byte can equal the old one.
        for (int i = 0; i < flips; ++i) {
            // Mostly the boot sector, FATs and directories, where damage changes the walks.
            const size_t at = random() % 4 == 0 ? random() % 64 : random() % metadata;
            image[at] = static_cast<uint8_t>(random());
        }
        // Every tenth round, 40 in all, also cuts the image to a length between 0 and size - 1.
        if (round % 10 == 0) image.resize(random() % image.size());
        MountResult mounted = mount_image_data(std::move(image));
        if (!mounted.drive) {
            EXPECT_FALSE(mounted.error.empty());
            continue;
        }
        ++mounted_count;
        walk_everything(*mounted.drive);
    }
    // Without this floor the test would pass even if each image were refused and walk_everything()
    // never ran.
    EXPECT_GT(mounted_count, 100);  // the damage mostly lies beyond the boot sector checks
}

}  // namespace
}  // namespace zv::host

// The boot region's checks, one field at a time, on the main fixture's boot sector with
// its checksum sector made to match again; and clusters of the largest size.
#include "host/exfat/exfat_boot.h"

#include <gtest/gtest.h>

#include "host/exfat/exfat_volume.h"
#include "tests/support/exfat_fixture.h"

namespace zv::host {
namespace {

using zv::test::ExfatImage;
using zv::test::run_ok;

// Checks the boot region reader against a table of small patches, then a volume with clusters of
// 32 MiB. Each row is applied to a fresh copy of the main fixture's first 12 sectors, which is
// read from memory, and the reader's error is compared with the row's. The second test makes its
// volume with mkfs.exfat and compares the cluster counts with those that dump.exfat prints.
struct FieldCase {
    const char* shows;
    size_t offset;
    std::vector<uint8_t> value;  // little-endian bytes written at `offset`
    bool reseal;                 // write the checksum sector again
    const char* error;           // empty: the region is accepted
};

// Values are low byte first: {0, 8, 0, 0} is 8 * 256 = 2048. Several lie just outside a limit:
// shifts 8 and 13 mean sectors of 256 and 8192 bytes, 9 + 17 makes clusters of 2^26 bytes, and
// FatOffset 23 falls in the 24 sectors that the two boot regions take.
const FieldCase kFields[] = {
    {"the jump", 1, {0x3C}, true, "the jump is not EBh 76h 90h"},
    {"the name", 7, {'X'}, true, "the file system name is not \"EXFAT   \""},
    {"a byte of the zeros", 40, {1}, true, "bytes 11 to 63 are not zero"},
    {"the boot signature", 511, {0xAB}, true, "the boot signature is not 55h AAh"},
    {"sectors under 512 bytes", 108, {8}, true, "BytesPerSectorShift is 8"},
    {"sectors over 4096 bytes", 108, {13}, true, "BytesPerSectorShift is 13"},
    {"clusters of 64 MiB", 109, {17}, true, "SectorsPerClusterShift is 17"},
    {"three FATs", 110, {3}, true, "NumberOfFats is 3"},
    {"a FAT inside the boot regions", 80, {23, 0, 0, 0}, true, "FatOffset is 23"},
    {"no clusters", 92, {0, 0, 0, 0}, true, "ClusterCount is 0"},
    {"a FAT too short", 84, {1, 0, 0, 0}, true, "FatLength is 1 sectors, too short"},
    {"the heap over the FAT", 88, {0, 8, 0, 0}, true, "ClusterHeapOffset is 2048"},
    {"a volume shorter than its heap",
     72,
     {0, 16, 0, 0, 0, 0, 0, 0},
     true,
     "VolumeLength is 4096 sectors, short of the heap's end"},
    {"the root in a reserved cluster", 96, {1, 0, 0, 0}, true, "FirstClusterOfRootDirectory is 1"},
    {"a byte of boot code, not resealed", 200, {0x42}, false, "the boot checksum is"},
    // VolumeFlags and PercentInUse change as the volume is used, outside the checksum.
    {"the dirty flag", 106, {0x02}, false, ""},
    {"the share in use", 112, {77}, false, ""},
};

TEST(ExfatBootRegion, ChecksEachFieldAndTheChecksum) {
    const ExfatImage image("main");
    for (const FieldCase& row : kFields) {
        SCOPED_TRACE(row.shows);
        std::vector<uint8_t> bytes(image.bytes.begin(), image.bytes.begin() + 12 * 512);
        std::copy(row.value.begin(), row.value.end(), bytes.begin() + row.offset);
        // The checksum sector is the sum repeated in all 128 of its 4-byte words. Writing it again
        // keeps the checksum from being a second error; the rows that skip this show what the sum
        // does and does not cover.
        if (row.reseal) {
            const uint32_t sum = exfat_boot_checksum(bytes, 512);
            for (size_t at = 11 * 512; at < 12 * 512; at += 4)
                for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(sum >> (8 * i));
        }
        const ExfatBootRegion region = read_exfat_boot_region(*memory_source(bytes), 0);
        if (*row.error == '\0') {
            EXPECT_EQ(region.error, "");
        } else {
            // rfind from position 0 compares the beginning only, so the message may go on after
            // the row's text.
            EXPECT_EQ(region.error.rfind(row.error, 0), 0u) << region.error;
        }
    }
}

// mkfs.exfat's largest cluster on a volume of four of them.
TEST(ExfatBootRegion, ClustersOf32MiB) {
    zv::test::TempTree tree("exfat-32m");
    const std::string path = tree.path("big.img").string();
    run_ok("truncate -s 160M '" + path + "' && mkfs.exfat -c 32M '" + path + "'");
    const auto opened = ExfatVolume::open(std::shared_ptr(open_file_source(path).source));
    ASSERT_TRUE(opened.volume) << opened.error;
    const ExfatVolume& volume = *opened.volume;
    EXPECT_EQ(volume.geometry().cluster_bytes(), 32u << 20);
    EXPECT_TRUE(volume.faults().empty());
    // The root's own entries for the bitmap and the up-case table are not files and must not be
    // listed.
    const ExfatListing root = volume.list(volume.root());
    EXPECT_TRUE(root.faults.empty());
    EXPECT_TRUE(root.entries.empty());
    const std::string dump = run_ok("dump.exfat '" + path + "'");
    // The tabs are part of dump.exfat's output and have to match exactly.
    EXPECT_NE(
        dump.find("Cluster Count: \t\t\t\t" + std::to_string(volume.geometry().cluster_count)),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("Free Clusters: \t\t\t\t" + std::to_string(volume.free_count())),
              std::string::npos)
        << dump;
}

}  // namespace
}  // namespace zv::host

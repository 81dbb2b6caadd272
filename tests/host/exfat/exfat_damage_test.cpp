// Damaged copies of the main fixture, each patched in one place: the reader names the
// fault, and fsck.exfat -n, reading the same bytes, finds the volume not clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "host/exfat/exfat_volume.h"
#include "host/fat/fat_layout.h"
#include "tests/host/exfat/exfat_open.h"
#include "tests/support/exfat_fixture.h"

namespace zv::host {
namespace {

using zv::test::ExfatImage;
using zv::test::open_exfat;
using zv::test::run_command;

// Makes one fault at a time in a copy of the main fixture and checks that the reader and
// fsck.exfat both report it. The undamaged image is opened first, because the patches take their
// offsets from that volume and from its entry for fragmented.bin; then the bytes are patched,
// saved for fsck.exfat and opened again. The faults of the volume, its directories and its cluster
// chains are gathered, and there must be exactly one, of the expected kind. A last test covers the
// fall back to the backup boot region.
void put_le16(std::vector<uint8_t>& bytes, uint64_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put_le32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Low byte first: 40001 is 9C41h and is stored as 41 9C and six zeros.
void put_le64(std::vector<uint8_t>& bytes, uint64_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The set checksum, summed here from the format's rule, so that a patch leaves only the
// fault it means to make.
void reseal(std::vector<uint8_t>& bytes, const ExfatEntry& entry) {
    uint16_t sum = 0;
    for (size_t i = 0; i < size_t{entry.set_size} * 32; ++i) {
        // Bytes 2 and 3 hold the checksum itself and stay out of the sum.
        if (i == 2 || i == 3) continue;
        // Rotate right by one bit, then add the byte, in 16 bits: a sum of 0001h and a byte of 85h
        // give 8000h + 0 + 85h = 8085h.
        sum =
            static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[entry.offset + i]);
    }
    put_le16(bytes, entry.offset + 2, sum);
}

// Byte offset of the first root entry of `type`.
uint64_t root_entry(const std::vector<uint8_t>& bytes, const ExfatGeometry& g, uint8_t type) {
    // Only the root's first cluster is searched. When nothing matches, the failure is recorded and
    // the root's own offset returned, so the caller still has an offset to use.
    const uint64_t root = g.cluster_offset(g.root_cluster);
    for (uint64_t at = root; at < root + g.cluster_bytes(); at += 32)
        if (bytes[at] == type) return at;
    ADD_FAILURE() << "no root entry of type " << int{type};
    return root;
}

// `patch` gets the image bytes to change, the volume as opened before the change, and the entry of
// fragmented.bin.
struct Damage {
    const char* name;
    ExfatFaultKind kind;
    const char* fsck_says;  // a piece of fsck.exfat's report on the same fault
    std::function<void(std::vector<uint8_t>&, const ExfatVolume&, const ExfatEntry&)> patch;
};

const Damage kDamages[] = {
    {"bad_boot_checksum_good_backup", ExfatFaultKind::BootRegion,
     "checksum of boot region is not correct",
     [](auto& bytes, auto&, auto&) { bytes[120] ^= 0xFF; }},
    {"bad_set_checksum", ExfatFaultKind::SetChecksum, "the checksum of a file is wrong",
     [](auto& bytes, auto&, const ExfatEntry& file) { bytes[file.offset + 2] ^= 0x01; }},
    {"bad_name_hash", ExfatFaultKind::NameHash, "the name hash of a file is wrong",
     [](auto& bytes, auto&, const ExfatEntry& file) {
         // The second entry of the set begins at byte 32, with the name hash at its byte 4.
         // Without the reseal the set checksum would be wrong too, a second fault.
         bytes[file.offset + 32 + 4] ^= 0x01;
         reseal(bytes, file);
     }},
    {"bad_up_case_checksum", ExfatFaultKind::UpCaseChecksum, "corrupted upcase table",
     [](auto& bytes, const ExfatVolume& volume, auto&) {
         bytes[root_entry(bytes, volume.geometry(), 0x82) + 4] ^= 0x01;
     }},
    {"valid_data_length_above_data_length", ExfatFaultKind::ValidDataLength,
     "valid size 40001 greater than size 40000",
     [](auto& bytes, auto&, const ExfatEntry& file) {
         put_le64(bytes, file.offset + 32 + 8, file.data_length + 1);
         reseal(bytes, file);
     }},
    {"cluster_in_file_free_in_bitmap", ExfatFaultKind::FreeInBitmap, "is marked as free",
     [](auto& bytes, const ExfatVolume& volume, const ExfatEntry& file) {
         // Bit 0 stands for cluster 2, so cluster 13 would be bit 11: byte 1, mask 08h. The byte
         // is looked for in the bitmap's first run alone.
         const uint32_t bit = file.first_cluster - kExfatFirstCluster;
         const uint64_t bitmap =
             volume.geometry().cluster_offset(volume.bitmap_clusters().runs[0].first);
         bytes[bitmap + bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
     }},
    {"chain_past_heap", ExfatFaultKind::PastHeap, "broken cluster chain",
     [](auto& bytes, const ExfatVolume& volume, const ExfatEntry& file) {
         const ExfatGeometry& g = volume.geometry();
         // A FAT entry is 4 bytes. The value written is the first cluster number beyond the heap,
         // so the chain breaks at its first link.
         put_le32(bytes, g.active_fat_offset() + uint64_t{file.first_cluster} * 4,
                  g.last_cluster() + 1);
     }},
    // Bounded walks: a loop ends the walk with a fault, never a hang.
    {"chain_loops_back", ExfatFaultKind::ChainLoop, "cluster is already allocated",
     [](auto& bytes, const ExfatVolume& volume, const ExfatEntry& file) {
         const ExfatGeometry& g = volume.geometry();
         // The second cluster's link is turned back to the first, so following the links would go
         // first, second, first and on without end.
         const uint32_t second = *volume.fat_entry(file.first_cluster);
         put_le32(bytes, g.active_fat_offset() + uint64_t{second} * 4, file.first_cluster);
     }},
    {"root_chain_loops_onto_itself", ExfatFaultKind::ChainLoop,
     "the cluster chain of root is cyclic",
     [](auto& bytes, const ExfatVolume& volume, auto&) {
         const ExfatGeometry& g = volume.geometry();
         put_le32(bytes, g.active_fat_offset() + uint64_t{g.root_cluster} * 4, g.root_cluster);
     }},
};

class DamagedCopy : public ::testing::TestWithParam<Damage> {};

std::vector<ExfatFault> every_fault(const ExfatVolume& volume) {
    std::vector<ExfatFault> faults = volume.faults();
    std::vector<ExfatDirectory> pending{volume.root()};
    // The list grows while it is walked, so it is indexed: push_back may move its elements. The
    // limit of 64 directories ends the walk even if damaged directories lead back to each other.
    for (size_t i = 0; i < pending.size() && i < 64; ++i) {
        const ExfatListing listing = volume.list(pending[i]);
        faults.insert(faults.end(), listing.faults.begin(), listing.faults.end());
        for (const ExfatEntry& entry : listing.entries) {
            // Deleted entries are passed over, as their clusters may be free or belong to other
            // files by now.
            if (!entry.in_use) continue;
            const ClusterWalk walk = volume.clusters_of(entry);
            faults.insert(faults.end(), walk.faults.begin(), walk.faults.end());
            if (entry.is_directory()) pending.push_back(ExfatVolume::directory_of(entry));
        }
    }
    return faults;
}

TEST_P(DamagedCopy, TheReaderNamesItAndFsckExfatFindsItNotClean) {
    ExfatImage image("main");
    const auto clean = open_exfat(image);
    ASSERT_TRUE(clean);
    const ExfatFound file = clean->find("fragmented.bin");
    ASSERT_TRUE(file.entry) << file.error;
    // The chain patches change the FAT, which has no say over a file marked as contiguous.
    ASSERT_FALSE(file.entry->no_fat_chain);
    GetParam().patch(image.bytes, *clean, *file.entry);
    // Must come before fsck.exfat runs, which reads the saved file and not `image.bytes`.
    image.save();

    const auto fsck = run_command("fsck.exfat -n '" + image.path() + "'");
    EXPECT_NE(fsck.status, 0) << fsck.output;

    const auto volume = open_exfat(image);
    ASSERT_TRUE(volume);
    const std::vector<ExfatFault> faults = every_fault(*volume);
    std::string texts;
    for (const ExfatFault& f : faults) texts += f.text + "\n";
    const auto found = std::find_if(faults.begin(), faults.end(),
                                    [](const ExfatFault& f) { return f.kind == GetParam().kind; });
    ASSERT_NE(found, faults.end()) << texts;
    // Exactly the one fault was made; a free cluster in a file is also a short chain.
    EXPECT_EQ(faults.size(), 1u) << texts << "fsck.exfat: " << fsck.output;
    EXPECT_NE(fsck.output.find(GetParam().fsck_says), std::string::npos) << fsck.output;
    if (GetParam().kind == ExfatFaultKind::FreeInBitmap ||
        GetParam().kind == ExfatFaultKind::PastHeap) {
        EXPECT_EQ(found->cluster, file.entry->first_cluster) << texts;
    }
    // fsck.exfat names the entry set by its byte offset in the volume, as the reader does.
    if (found->entry_offset != 0) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "at 0x%llx",
                      static_cast<unsigned long long>(found->entry_offset));
        EXPECT_EQ(found->entry_offset, file.entry->offset) << texts;
        EXPECT_NE(fsck.output.find(offset), std::string::npos) << offset << "\n" << fsck.output;
    }
}

// These become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, DamagedCopy, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedCopy, BootChecksumFallsBackToTheBackupRegion) {
    ExfatImage image("main");
    // Byte 120 is boot code and not a field, so only the checksum can object.
    image.bytes[120] ^= 0xFF;
    const auto volume = open_exfat(image);
    ASSERT_TRUE(volume);
    EXPECT_TRUE(volume->uses_backup_boot());
    ASSERT_EQ(volume->faults().size(), 1u);
    EXPECT_NE(volume->faults()[0].text.find("the boot checksum is"), std::string::npos)
        << volume->faults()[0].text;
    // Both regions bad: no volume, and the reason names both.
    const uint32_t backup = 12 * 512;
    // Byte 6144 + 120 is the same one in the backup; the main region is still damaged from above.
    image.bytes[backup + 120] ^= 0xFF;
    const auto opened = ExfatVolume::open(memory_source(image.bytes));
    EXPECT_FALSE(opened.volume);
    EXPECT_NE(opened.error.find("backup: the boot checksum"), std::string::npos) << opened.error;
}

}  // namespace
}  // namespace zv::host

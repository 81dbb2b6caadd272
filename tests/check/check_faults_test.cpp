// The check on damaged volumes: one table of fault images, each a small patch of a volume
// that mkfs.fat made and mtools filled, named after the one fault it holds. For each, the
// faults the check lists (with the clusters it names), and agreement with fsck.fat -n -v:
// the same damaged files and the same count of lost clusters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "check/volume_check.h"
#include "tests/check/check_images.h"

namespace zv::batch {

// Failures name faults and rows, not their bytes.
void PrintTo(FaultKind kind, std::ostream* out) {
    *out << fault_name(kind);
}

namespace {

using zv::test::RawVolume;

enum class Base { Fat16, Fat12, Fat32 };

// Every base volume once, made by the outside tools.
//   FAT16: A.TXT and B.TXT (5 clusters each), EMPTY.TXT, DIR/C.TXT (3 clusters), DIR/SUB.
//   FAT12: BIG.BIN, whose chain runs through entry 341, the one at FAT bytes 511-512.
//   FAT32: F00.TXT to F34.TXT of 2 clusters each, so the root (with the label) spans 3.
const RawVolume& base(Base which) {
    static std::map<Base, RawVolume> made;
    if (auto known = made.find(which); known != made.end()) return known->second;
    zv::test::TempTree tree("check-base");
    tree.write("ten", zv::test::patterned_bytes(10'000, 1));
    tree.write("five", zv::test::patterned_bytes(5'000, 2));
    tree.write("empty", std::string());
    tree.write("big", zv::test::patterned_bytes(800'000, 3));
    tree.write("small", zv::test::patterned_bytes(600, 4));
    std::vector<uint8_t> bytes;
    switch (which) {
        case Base::Fat16:
            bytes =
                zv::test::make_volume(tree, "-F 16", 20480,
                                      {"mcopy -i IMG ten ::/A.TXT", "mcopy -i IMG ten ::/B.TXT",
                                       "mcopy -i IMG empty ::/EMPTY.TXT", "mmd -i IMG ::/DIR",
                                       "mcopy -i IMG five ::/DIR/C.TXT", "mmd -i IMG ::/DIR/SUB"});
            break;
        case Base::Fat12:
            bytes = zv::test::make_volume(tree, "-F 12", 2048, {"mcopy -i IMG big ::/BIG.BIN"});
            break;
        case Base::Fat32: {
            std::vector<std::string> steps;
            for (int i = 0; i < 35; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "F%02d.TXT", i);
                steps.push_back(std::string("mcopy -i IMG small ::/") + name);
            }
            bytes = zv::test::make_volume(tree, "-F 32 -s 1 -n CHECK32", 40000, steps);
            break;
        }
    }
    return made.emplace(which, RawVolume::decode(std::move(bytes))).first->second;
}

// A fault as the table expects it: its kind, the clusters it names, the paths it names.
using Named = std::tuple<FaultKind, std::vector<uint32_t>, std::vector<std::string>>;

Named named(const Fault& fault) {
    std::vector<uint32_t> clusters = fault_clusters({fault});
    return {fault.kind, clusters, fault.paths};
}

std::vector<uint32_t> range(const std::vector<uint32_t>& chain, size_t from, size_t to) {
    return {chain.begin() + static_cast<std::ptrdiff_t>(from),
            chain.begin() + static_cast<std::ptrdiff_t>(to)};
}

std::vector<uint32_t> sorted(std::vector<uint32_t> clusters) {
    std::sort(clusters.begin(), clusters.end());
    return clusters;
}

// FAT32's BPB_ExtFlags.
constexpr size_t kExtFlags = 0x28;

// Marks every unused slot of `chain`'s clusters as a deleted entry, so that no end marker
// stops a scan of the directory before its chain does.
void fill_with_deleted_entries(RawVolume& image, const std::vector<uint32_t>& chain) {
    for (const uint32_t c : chain) {
        for (uint64_t at = 0; at < image.cluster_bytes(); at += 32) {
            uint8_t& first = image.bytes[image.cluster_offset(c) + at];
            if (first == 0) first = 0xE5;
        }
    }
}

struct FaultImage {
    const char* name;
    Base base;
    std::function<void(RawVolume& image, const RawVolume& base)> patch;
    std::function<std::vector<Named>(const RawVolume& base)> faults;
    // Whether fsck.fat can judge the image: it reads only the first FAT, whatever
    // BPB_ExtFlags says.
    bool compare_with_fsck = true;
};

const FaultImage kFaultImages[] = {
    {"clean", Base::Fat16, [](RawVolume&, const RawVolume&) {},
     [](const RawVolume&) { return std::vector<Named>{}; }},
    {"cross_link", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         image.set_entry(b.chain_of("B.TXT")[1], b.chain_of("A.TXT")[2]);
     },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT"), bb = b.chain_of("B.TXT");
         return std::vector<Named>{{FaultKind::CrossLink, range(a, 2, 5), {"/A.TXT", "/B.TXT"}},
                                   {FaultKind::LostChain, range(bb, 2, 5), {}}};
     }},
    // The file that holds the clusters first lies below the root: its path is read back.
    {"directory_cross_linked_into_a_file", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         const uint64_t sub = b.entry_at("DIR/SUB");
         const uint32_t into = b.chain_of("DIR/C.TXT")[1];
         image.bytes[sub + 26] = static_cast<uint8_t>(into);
         image.bytes[sub + 27] = static_cast<uint8_t>(into >> 8);
     },
     [](const RawVolume& b) {
         const auto c = b.chain_of("DIR/C.TXT");
         return std::vector<Named>{
             {FaultKind::CrossLink, range(c, 1, 3), {"/DIR/C.TXT", "/DIR/SUB"}},
             {FaultKind::LostChain, b.chain_of("DIR/SUB"), {}}};
     }},
    {"loop", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         image.set_entry(a[3], a[1]);
     },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         return std::vector<Named>{{FaultKind::Loop, {a[3]}, {"/A.TXT"}},
                                   {FaultKind::LostChain, {a[4]}, {}}};
     }},
    {"chain_to_free_cluster", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) { image.set_entry(b.chain_of("A.TXT")[3], 0); },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         return std::vector<Named>{{FaultKind::RunsIntoFree, {a[2], a[3]}, {"/A.TXT"}},
                                   {FaultKind::LostChain, {a[4]}, {}}};
     }},
    {"chain_to_bad_cluster", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) { image.set_entry(b.chain_of("A.TXT")[3], 0xFFF7); },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         return std::vector<Named>{{FaultKind::RunsIntoBad, {a[2], a[3]}, {"/A.TXT"}},
                                   {FaultKind::LostChain, {a[4]}, {}}};
     }},
    {"link_out_of_range", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         image.set_entry(b.chain_of("A.TXT")[1], b.last_cluster() + 5);
     },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         return std::vector<Named>{{FaultKind::OutOfRange, {a[1]}, {"/A.TXT"}},
                                   {FaultKind::LostChain, range(a, 2, 5), {}}};
     }},
    {"reserved_value", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) { image.set_entry(b.chain_of("A.TXT")[1], 1); },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         return std::vector<Named>{{FaultKind::ReservedValue, {a[1]}, {"/A.TXT"}},
                                   {FaultKind::LostChain, range(a, 2, 5), {}}};
     }},
    // 0001h where no file reaches: a reserved value, never a lost chain of its own.
    {"stray_reserved_value", Base::Fat16,
     [](RawVolume& image, const RawVolume&) { image.set_entry(200, 1); },
     [](const RawVolume&) {
         return std::vector<Named>{{FaultKind::ReservedValue, {200}, {}}};
     }},
    // ... nor the tail of one.
    {"lost_chain_into_reserved_value", Base::Fat16,
     [](RawVolume& image, const RawVolume&) {
         image.set_entry(300, 301);
         image.set_entry(301, 1);
     },
     [](const RawVolume&) {
         return std::vector<Named>{{FaultKind::ReservedValue, {301}, {}},
                                   {FaultKind::LostChain, {300}, {}}};
     }},
    {"chain_too_long", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         image.set_entry(b.chain_of("A.TXT")[4], 100);
         image.set_entry(100, 0xFFFF);
     },
     [](const RawVolume&) {
         return std::vector<Named>{{FaultKind::ChainTooLong, {100}, {"/A.TXT"}}};
     }},
    {"chain_too_short", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) { image.set_entry(b.chain_of("A.TXT")[2], 0xFFFF); },
     [](const RawVolume& b) {
         const auto a = b.chain_of("A.TXT");
         return std::vector<Named>{{FaultKind::ChainTooShort, {a[2]}, {"/A.TXT"}},
                                   {FaultKind::LostChain, range(a, 3, 5), {}}};
     }},
    {"lost_chain", Base::Fat16,
     [](RawVolume& image, const RawVolume&) {
         image.set_entry(200, 201);
         image.set_entry(201, 0xFFFF);
     },
     [](const RawVolume&) {
         return std::vector<Named>{{FaultKind::LostChain, {200, 201}, {}}};
     }},
    {"fat_copies_differ", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) { image.set_entry(b.chain_of("A.TXT")[2], 0, 1); },
     [](const RawVolume& b) {
         return std::vector<Named>{{FaultKind::CopiesDiffer, {b.chain_of("A.TXT")[2]}, {}}};
     }},
    {"directory_holds_its_parent", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         const uint64_t sub = b.entry_at("DIR/SUB");
         const uint32_t dir = b.start_of_entry(b.entry_at("DIR"));
         image.bytes[sub + 26] = static_cast<uint8_t>(dir);
         image.bytes[sub + 27] = static_cast<uint8_t>(dir >> 8);
     },
     [](const RawVolume& b) {
         return std::vector<Named>{
             {FaultKind::DirectoryLoop, {b.start_of_entry(b.entry_at("DIR"))}, {"/DIR/SUB"}},
             {FaultKind::LostChain, b.chain_of("DIR/SUB"), {}}};
     }},
    {"size_zero_with_clusters", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(b.entry_at("A.TXT") + 28), 4,
                     0);
     },
     [](const RawVolume& b) {
         return std::vector<Named>{
             {FaultKind::ChainTooLong, sorted(b.chain_of("A.TXT")), {"/A.TXT"}}};
     }},
    {"size_without_clusters", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         std::fill_n(image.bytes.begin() + static_cast<std::ptrdiff_t>(b.entry_at("A.TXT") + 26), 2,
                     0);
     },
     [](const RawVolume& b) {
         return std::vector<Named>{{FaultKind::ChainTooShort, {}, {"/A.TXT"}},
                                   {FaultKind::LostChain, sorted(b.chain_of("A.TXT")), {}}};
     }},
    // Bad input: every chain turns back to its start, directories' included. The walk ends.
    {"every_chain_loops", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         for (const char* path : {"A.TXT", "B.TXT", "DIR/C.TXT", "DIR", "DIR/SUB"}) {
             const auto chain = b.chain_of(path);
             image.set_entry(chain.back(), chain.front());
         }
     },
     [](const RawVolume& b) {
         std::vector<Named> faults;
         for (const char* path : {"A.TXT", "B.TXT", "DIR", "DIR/C.TXT", "DIR/SUB"}) {
             faults.push_back(
                 {FaultKind::Loop, {b.chain_of(path).back()}, {"/" + std::string(path)}});
         }
         return faults;
     }},
    // A directory whose every slot is taken and whose chain turns back: only the chain can
    // end its scan, and it once went round for ever.
    {"full_directory_loops", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         const auto dir = b.chain_of("DIR");
         fill_with_deleted_entries(image, dir);
         image.set_entry(dir.back(), dir.front());
     },
     [](const RawVolume& b) {
         return std::vector<Named>{{FaultKind::Loop, {b.chain_of("DIR").back()}, {"/DIR"}}};
     }},
    {"fat32_full_root_loops", Base::Fat32,
     [](RawVolume& image, const RawVolume& b) {
         const auto root = b.chain(b.root_cluster);
         fill_with_deleted_entries(image, root);
         image.set_entry(root.back(), root[1]);
     },
     [](const RawVolume& b) {
         return std::vector<Named>{{FaultKind::Loop, {b.chain(b.root_cluster).back()}, {"/"}}};
     }},
    // A directory's start cluster beyond the last: it holds no ancestor, since it is no
    // cluster at all. Asking who owns it once read past the table of owners.
    {"directory_start_out_of_range", Base::Fat16,
     [](RawVolume& image, const RawVolume& b) {
         const uint64_t sub = b.entry_at("DIR/SUB");
         image.bytes[sub + 26] = 0xF0;
         image.bytes[sub + 27] = 0xFF;
     },
     [](const RawVolume& b) {
         return std::vector<Named>{{FaultKind::OutOfRange, {}, {"/DIR/SUB"}},
                                   {FaultKind::LostChain, b.chain_of("DIR/SUB"), {}}};
     }},
    // ... and on FAT32, far enough past the table to leave the process's memory.
    {"fat32_directory_start_out_of_range", Base::Fat32,
     [](RawVolume& image, const RawVolume& b) {
         const uint64_t file = b.entry_at("F00.TXT");
         image.bytes[file + 11] = 0x10;  // a directory
         for (const size_t at : {file + 20, file + 21, file + 26, file + 27})
             image.bytes[at] = at == file + 21 ? 0x0F : 0xFF;
     },
     [](const RawVolume& b) {
         return std::vector<Named>{{FaultKind::OutOfRange, {}, {"/F00.TXT"}},
                                   {FaultKind::LostChain, b.chain_of("F00.TXT"), {}}};
     }},
    // ... and a loop that no file reaches, whose every cluster is linked to: no head.
    {"lost_loop", Base::Fat16,
     [](RawVolume& image, const RawVolume&) {
         for (uint32_t c = 300; c < 400; ++c) image.set_entry(c, c == 399 ? 300 : c + 1);
     },
     [](const RawVolume&) {
         std::vector<uint32_t> lost;
         for (uint32_t c = 300; c < 400; ++c) lost.push_back(c);
         return std::vector<Named>{{FaultKind::LostChain, lost, {}}, {FaultKind::Loop, {399}, {}}};
     }},
    // FAT12: the entry that straddles the FAT's first sector boundary, read whole.
    {"fat12_straddling_entry_out_of_range", Base::Fat12,
     [](RawVolume& image, const RawVolume&) { image.set_entry(341, 0xFF0); },
     [](const RawVolume& b) {
         const auto big = b.chain_of("BIG.BIN");
         const auto at = std::find(big.begin(), big.end(), 341u) - big.begin();
         return std::vector<Named>{
             {FaultKind::OutOfRange, {341}, {"/BIG.BIN"}},
             {FaultKind::LostChain, range(big, static_cast<size_t>(at) + 1, big.size()), {}}};
     }},
    // FAT32: a root of 3 clusters is an ordinary chain; the top four bits of an entry are
    // no part of its value.
    {"fat32_root_of_three_clusters", Base::Fat32, [](RawVolume&, const RawVolume&) {},
     [](const RawVolume&) { return std::vector<Named>{}; }},
    {"fat32_top_bits_set", Base::Fat32,
     [](RawVolume& image, const RawVolume& b) {
         for (const uint32_t c : b.chain_of("F00.TXT")) {
             image.set_entry(c, b.stored(c) | 0xF0000000);
         }
     },
     [](const RawVolume&) { return std::vector<Named>{}; }},
    // Mirroring off: only the active FAT counts, and copies that differ are no fault.
    {"fat32_mirroring_off_copies_differ", Base::Fat32,
     [](RawVolume& image, const RawVolume& b) {
         image.bytes[kExtFlags] = 0x80;
         image.set_entry(b.chain_of("F00.TXT")[0], 0, 1);
     },
     [](const RawVolume&) { return std::vector<Named>{}; }},
    {"fat32_active_fat_that_does_not_exist", Base::Fat32,
     [](RawVolume& image, const RawVolume&) { image.bytes[kExtFlags] = 0x83; },
     [](const RawVolume&) {
         return std::vector<Named>{{FaultKind::NoActiveFat, {}, {}}};
     }},
    {"fat32_mirroring_off_second_fat_active", Base::Fat32,
     [](RawVolume& image, const RawVolume& b) {
         image.bytes[kExtFlags] = 0x81;
         image.set_entry(b.chain_of("F01.TXT")[1], 0, 1);
     },
     [](const RawVolume& b) {
         return std::vector<Named>{
             {FaultKind::RunsIntoFree, sorted(b.chain_of("F01.TXT")), {"/F01.TXT"}}};
     },
     false},
};

// What fsck.fat -n -v says of an image: the files it names, the clusters whose entries it
// calls out of range, and how many clusters it would reclaim as lost.
struct FsckView {
    std::set<std::string> files;
    std::set<uint32_t> out_of_range;
    uint64_t lost = 0;
    bool internal_error = false;
};

FsckView run_fsck(const std::string& image) {
    const zv::test::CommandResult result = zv::test::run_command("fsck.fat -n -v '" + image + "'");
    FsckView view;
    view.internal_error = result.output.find("Internal error") != std::string::npos;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        // A file is named alone on its line, or with "  and" when a second follows.
        if (line.starts_with("/")) {
            const size_t end = line.find(' ');
            const std::string rest = end == std::string::npos ? "" : line.substr(end);
            if (rest.empty() || rest == "  and") view.files.insert(line.substr(0, end));
        }
        // "Cluster N" counts the data clusters from 0: N is the FAT entry minus 2.
        if (line.starts_with("Cluster ") && line.find(" out of range") != std::string::npos) {
            view.out_of_range.insert(static_cast<uint32_t>(std::stoul(line.substr(8))) + 2);
        }
        if (const size_t at = line.find("Reclaimed "); at != std::string::npos) {
            view.lost += std::stoull(line.substr(at + 10));
        }
    }
    return view;
}

void PrintTo(const FaultImage& row, std::ostream* out) {
    *out << row.name;
}

class FaultImageTest : public ::testing::TestWithParam<FaultImage> {};

TEST_P(FaultImageTest, TheCheckNamesTheFaultAndAgreesWithFsck) {
    const FaultImage& row = GetParam();
    const RawVolume& original = base(row.base);
    RawVolume image = original;
    row.patch(image, original);

    const CheckResult result = zv::test::check_bytes(image.bytes);
    EXPECT_EQ(result.error, "");
    std::vector<Named> found;
    for (const Fault& fault : result.faults) found.push_back(named(fault));
    std::vector<Named> expected = row.faults(original);
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);

    if (!row.compare_with_fsck) return;
    zv::test::TempTree tree("check-fsck");
    const std::string path = tree.path(std::string(row.name) + ".img").string();
    zv::test::write_bytes(path, image.bytes);
    const FsckView fsck = run_fsck(path);
    if (fsck.internal_error) {
        // fsck.fat 4.2 gives up on a chain into a bad cluster ("next_cluster on bad
        // cluster") before it lists anything; there is nothing to agree with.
        EXPECT_EQ(row.name, std::string("chain_to_bad_cluster"));
        return;
    }
    std::set<std::string> our_files;
    std::set<uint32_t> our_out_of_range;
    uint64_t our_lost = 0;
    for (const Fault& fault : result.faults) {
        for (const std::string& p : fault.paths) our_files.insert(p);
        if (fault.kind == FaultKind::LostChain) our_lost += fault.values.at(0);
        // fsck.fat sets a 0001h entry to end of chain before it looks for unused clusters,
        // so one that no file reaches is among the clusters it reclaims.
        if (fault.kind == FaultKind::ReservedValue && fault.paths.empty()) ++our_lost;
        if ((fault.kind == FaultKind::OutOfRange || fault.kind == FaultKind::ReservedValue) &&
            fault.from) {
            our_out_of_range.insert(*fault.from);
        }
    }
    EXPECT_EQ(our_files, fsck.files);
    EXPECT_EQ(our_lost, fsck.lost);
    EXPECT_EQ(our_out_of_range, fsck.out_of_range);
}

INSTANTIATE_TEST_SUITE_P(Images, FaultImageTest, ::testing::ValuesIn(kFaultImages),
                         [](const auto& info) { return std::string(info.param.name); });

// The table's FAT12 and FAT32 rows hold what they claim: entry 341 really straddles the
// FAT's first sector and lies in BIG.BIN's chain, and the FAT32 root really spans 3.
TEST(FaultImageBases, HoldTheCasesTheirRowsAreAbout) {
    const RawVolume& fat12 = base(Base::Fat12);
    ASSERT_EQ(fat12.bits, 12u);
    EXPECT_EQ(fat12.entry_offset(341) % fat12.bytes_per_sector, fat12.bytes_per_sector - 1);
    const auto big = fat12.chain_of("BIG.BIN");
    EXPECT_NE(std::find(big.begin(), big.end(), 341u), big.end());

    const RawVolume& fat32 = base(Base::Fat32);
    ASSERT_EQ(fat32.bits, 32u);
    const auto root = fat32.chain(fat32.root_cluster);
    EXPECT_EQ(root.size(), 3u);
    zv::test::EntryList seen;
    const CheckResult result = zv::test::check_bytes(fat32.bytes, &seen);
    EXPECT_TRUE(result.clean());
    ASSERT_FALSE(seen.entries.empty());
    EXPECT_EQ(seen.entries[0].path, "/");
    EXPECT_EQ(seen.entries[0].cluster_count, 3u);
    // The root and the 35 files, the label left out.
    EXPECT_EQ(seen.entries.size(), 36u);
}

// A temporary folder whose random name holds "IMG" once made the fixture builder replace
// the image's path into itself for ever.
TEST(FaultImageBases, AreMadeWhereThePathHoldsTheImagePlaceholder) {
    zv::test::TempTree tree("IMG");
    tree.write("ten", zv::test::patterned_bytes(10'000, 1));
    const std::vector<uint8_t> bytes =
        zv::test::make_volume(tree, "-F 12", 2048, {"mcopy -i IMG ten ::/TEN.TXT"});
    const RawVolume volume = RawVolume::decode(bytes);
    const uint32_t cluster_bytes = volume.bytes_per_sector * volume.sectors_per_cluster;
    ASSERT_GT(cluster_bytes, 0u);
    EXPECT_EQ(volume.chain_of("TEN.TXT").size(), (10'000 + cluster_bytes - 1) / cluster_bytes);
}

}  // namespace
}  // namespace zv::batch

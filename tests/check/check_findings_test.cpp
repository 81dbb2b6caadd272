// What the check finds beyond the faults themselves, held against outside tools on
// volumes that mkfs.fat made and mtools filled: a lost directory's ".." and entries against
// what fls listed before its entry was zapped, and against the clusters fsck.fat reclaims;
// the owners of FAT entries that differ between the copies against the chains that
// mshowfat gives with each copy made the first; and the contiguity summary against istat's
// sectors of every file and the free entries counted here from the FAT's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "tests/check/check_images.h"

namespace zv::batch {
namespace {

using zv::test::RawVolume;

struct TypeCase {
    const char* name;
    const char* mkfs_options;
    unsigned size_kib;
};

void PrintTo(const TypeCase& row, std::ostream* out) {
    *out << row.name;
}

const TypeCase kTypes[] = {
    {"fat12", "-F 12", 2048},
    {"fat16", "-F 16", 20480},
    {"fat32", "-F 32 -s 1", 40000},
};

// The text or JSON report of `bytes`, and its status.
struct Report {
    int status = -1;
    std::string text;
};

Report report_of(const std::vector<uint8_t>& bytes, bool json) {
    Report report;
    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(bytes));
    if (!opened.volume) {
        ADD_FAILURE() << opened.error;
        return report;
    }
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    std::string error;
    report.status = run_check(*opened.volume, json, out, error);
    std::fclose(out);
    report.text.assign(buffer, size);
    std::free(buffer);
    return report;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string image_file(const zv::test::TempTree& tree, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
    const std::string path = tree.path(name).string();
    zv::test::write_bytes(path, bytes);
    return path;
}

// --- Lost directories -------------------------------------------------------------------

// fls -r -p's lines as (path, is a directory), in the order it lists them.
std::vector<std::pair<std::string, bool>> fls_paths(const std::string& image) {
    std::vector<std::pair<std::string, bool>> paths;
    std::istringstream lines(zv::test::run_ok("fls -r -p '" + image + "'"));
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || line[0] == 'v' || line[0] == 'V') continue;
        paths.push_back({line.substr(tab + 1), line[0] == 'd'});
    }
    return paths;
}

// The reclaimed clusters that fsck.fat -n reports.
uint64_t fsck_reclaimed(const std::string& image) {
    const std::string output = zv::test::run_command("fsck.fat -n '" + image + "'").output;
    const size_t at = output.find("Reclaimed ");
    return at == std::string::npos ? 0 : std::stoull(output.substr(at + 10));
}

class LostDirectories : public testing::TestWithParam<TypeCase> {};

// DIR holds C.TXT, a long-named file, BROKEN.TXT and SUB (with D.TXT). DIR's entry in the
// root is zapped, C.TXT's name gets a control character, and BROKEN.TXT's chain is cut
// after its first cluster: DIR and SUB come back as lost directories.
TEST_P(LostDirectories, NameTheirParentAndEntriesWithTheirChains) {
    zv::test::TempTree tree("lost-directories");
    tree.write("five", zv::test::patterned_bytes(5'000, 1));
    tree.write("ten", zv::test::patterned_bytes(10'000, 2));
    const RawVolume before = RawVolume::decode(zv::test::make_volume(
        tree, GetParam().mkfs_options, GetParam().size_kib,
        {"mmd -i IMG ::/DIR", "mcopy -i IMG five ::/DIR/C.TXT",
         "mcopy -i IMG ten '::/DIR/Long name.txt'", "mcopy -i IMG five ::/DIR/BROKEN.TXT",
         "mmd -i IMG ::/DIR/SUB", "mcopy -i IMG five ::/DIR/SUB/D.TXT", "mcopy -i IMG ten ::/A.TXT",
         "mmd -i IMG ::/KEPT", "mmd -i IMG ::/KEPT/INNER",
         "mcopy -i IMG ten ::/KEPT/INNER/E.TXT"}));
    const auto listed = fls_paths(image_file(tree, "before.img", before.bytes));

    RawVolume image = before;
    image.bytes[before.entry_at("DIR")] = 0xE5;
    image.bytes[before.entry_at("DIR/C.TXT") + 1] = 0x01;
    const std::vector<uint32_t> broken = before.chain_of("DIR/BROKEN.TXT");
    ASSERT_GE(broken.size(), 2u);
    image.set_entry(broken[1], 0);
    image.bytes[before.entry_at("KEPT/INNER")] = 0xE5;

    // What each lost directory should list: fls's names below it, each with the first
    // cluster and chain length that the entry's raw bytes give.
    struct Expected {
        std::string name;
        bool directory;
        uint32_t first;
        uint64_t clusters;
        bool whole;
    };
    auto expected_below = [&](const std::string& parent) {
        std::vector<Expected> below;
        for (const auto& [path, directory] : listed) {
            if (!path.starts_with(parent + "/") || path.find('/', parent.size() + 1) != path.npos) {
                continue;
            }
            std::string name = path.substr(parent.size() + 1);
            // fls gives long names; the raw entry is found by the 8.3 name.
            const std::string short_path =
                name == "Long name.txt" ? parent + "/LONGNA~1.TXT" : path;
            const uint32_t first = before.start_of_entry(before.entry_at(short_path));
            uint64_t clusters = before.chain(first).size();
            bool whole = true;
            if (name == "C.TXT") name = "C\x01.TXT";
            if (name == "BROKEN.TXT") clusters = 1, whole = false;
            below.push_back({name, directory, first, clusters, whole});
        }
        return below;
    };

    const CheckResult result = zv::test::check_bytes(image.bytes);
    ASSERT_EQ(result.error, "");
    std::map<uint32_t, const LostDirectory*> lost;
    uint64_t lost_clusters = 0;
    for (const Fault& fault : result.faults) {
        if (fault.kind != FaultKind::LostChain) continue;
        lost_clusters += fault.values.at(0);
        if (fault.lost_directory)
            lost[fault.lost_directory->first_cluster] = &*fault.lost_directory;
    }
    const uint32_t dir = before.start_of_entry(before.entry_at("DIR"));
    const uint32_t sub = before.start_of_entry(before.entry_at("DIR/SUB"));
    const uint32_t inner = before.start_of_entry(before.entry_at("KEPT/INNER"));
    ASSERT_EQ(lost.size(), 3u);
    ASSERT_TRUE(lost.count(dir) && lost.count(sub) && lost.count(inner));

    EXPECT_EQ(lost[dir]->parent_path, "/");
    EXPECT_FALSE(lost[dir]->parent_lost);
    EXPECT_EQ(lost[sub]->parent_cluster, dir);
    EXPECT_EQ(lost[sub]->parent_path, "");
    EXPECT_TRUE(lost[sub]->parent_lost);
    EXPECT_EQ(lost[inner]->parent_path, "/KEPT");
    EXPECT_FALSE(lost[inner]->parent_lost);
    for (const auto& [first, parent] :
         {std::pair{dir, "DIR"}, std::pair{sub, "DIR/SUB"}, std::pair{inner, "KEPT/INNER"}}) {
        SCOPED_TRACE(parent);
        const std::vector<Expected> want = expected_below(parent);
        const std::vector<LostDirectoryEntry>& got = lost[first]->entries;
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_EQ(got[i].long_name.empty() ? got[i].short_name : got[i].long_name,
                      want[i].name);
            EXPECT_EQ(got[i].directory, want[i].directory);
            EXPECT_EQ(got[i].first_cluster, want[i].first);
            EXPECT_EQ(got[i].clusters, want[i].clusters);
            EXPECT_EQ(got[i].whole, want[i].whole);
        }
    }
    // Every lost cluster is one that fsck.fat would reclaim, and the other way round.
    EXPECT_EQ(lost_clusters, fsck_reclaimed(image_file(tree, "after.img", image.bytes)));

    const Report text = report_of(image.bytes, false);
    EXPECT_EQ(text.status, exit_status::kFaultsFound);
    EXPECT_TRUE(contains(text.text, "; a lost directory of 4 entries, whose .. is the root\n"))
        << text.text;
    EXPECT_TRUE(contains(text.text, "\n    file C\\x01.TXT  5000 bytes,  first cluster "))
        << text.text;
    EXPECT_TRUE(contains(text.text, "; a lost directory of 1 entry, whose .. is cluster " +
                                        std::to_string(dir) +
                                        ", the first of another lost chain\n"))
        << text.text;
    EXPECT_FALSE(contains(text.text, "\x01"));

    const nlohmann::json document = nlohmann::json::parse(report_of(image.bytes, true).text);
    // Each lost directory's parent, whether it is lost, and its number of entries.
    std::map<uint32_t, nlohmann::json> directories;
    for (const nlohmann::json& fault : document["faults"]) {
        if (fault["fault"] != "lost chain" || fault["directory"].is_null()) continue;
        const nlohmann::json& found = fault["directory"];
        directories[found["first_cluster"]] = {found["parent"], found["parent_lost"],
                                               found["entries"].size()};
    }
    EXPECT_EQ(directories, (std::map<uint32_t, nlohmann::json>{{dir, {"/", false, 4}},
                                                               {sub, {nullptr, true, 1}},
                                                               {inner, {"/KEPT", false, 1}}}));
}

INSTANTIATE_TEST_SUITE_P(Types, LostDirectories, testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Owners under each FAT copy ------------------------------------------------------------

// The data clusters of `dos_path`'s chain as mshowfat prints them ("<15-17> <0>": a chain
// that runs into a free cluster ends on it, then shows the free value).
std::set<uint32_t> mshowfat_clusters(const std::string& image, const std::string& path) {
    const std::string output = zv::test::run_ok("mshowfat -i '" + image + "' '::" + path + "'");
    std::set<uint32_t> clusters;
    for (size_t open = output.find('<'); open != std::string::npos;
         open = output.find('<', open + 1)) {
        const std::string run = output.substr(open + 1, output.find('>', open) - open - 1);
        const size_t dash = run.find('-');
        const uint32_t first = static_cast<uint32_t>(std::stoul(run.substr(0, dash)));
        const uint32_t last = dash == std::string::npos
                                  ? first
                                  : static_cast<uint32_t>(std::stoul(run.substr(dash + 1)));
        for (uint32_t c = std::max(first, 2u); c <= last; ++c) clusters.insert(c);
    }
    return clusters;
}

class CopyOwners : public testing::TestWithParam<TypeCase> {};

// FAT 2 differs: A.TXT's third cluster is free there, C.TXT's second links into A.TXT's
// first, B.TXT runs on into a cluster that FAT 1 has free; and FAT 1 alone holds a lost
// cluster. Each differing entry's holders under each copy are the files whose chain, as
// mshowfat gives it on an image made of that copy alone, includes the cluster.
TEST_P(CopyOwners, AreTheFilesWhoseChainUnderThatCopyHoldsTheCluster) {
    zv::test::TempTree tree("copy-owners");
    tree.write("five", zv::test::patterned_bytes(5'000, 1));
    tree.write("ten", zv::test::patterned_bytes(10'000, 2));
    RawVolume image = RawVolume::decode(
        zv::test::make_volume(tree, GetParam().mkfs_options, GetParam().size_kib,
                              {"mcopy -i IMG ten ::/A.TXT", "mcopy -i IMG ten ::/B.TXT",
                               "mmd -i IMG ::/DIR", "mcopy -i IMG five ::/DIR/C.TXT"}));
    const uint32_t end = image.bits == 12 ? 0xFFF : image.bits == 16 ? 0xFFFF : 0x0FFFFFFF;
    const auto a = image.chain_of("A.TXT"), b = image.chain_of("B.TXT"),
               c = image.chain_of("DIR/C.TXT");
    const uint32_t runs_on = image.last_cluster() - 10, lost = image.last_cluster() - 20;
    ASSERT_EQ(image.entry(runs_on), 0u);
    ASSERT_EQ(image.entry(lost), 0u);
    image.set_entry(a[2], 0, 1);
    image.set_entry(c[1], a[0], 1);
    image.set_entry(b.back(), runs_on, 1);
    image.set_entry(runs_on, end, 1);
    image.set_entry(lost, end, 0);

    // Each copy made the only one, for mshowfat.
    std::vector<std::string> copies;
    for (uint32_t k = 0; k < 2; ++k) {
        RawVolume alone = image;
        for (uint32_t c2 = 0; c2 <= image.last_cluster(); ++c2)
            alone.set_entry(c2, image.stored(c2, k));
        copies.push_back(image_file(tree, "copy" + std::to_string(k + 1) + ".img", alone.bytes));
    }
    const std::vector<std::string> paths = {"/A.TXT", "/B.TXT", "/DIR", "/DIR/C.TXT"};

    const CheckResult result = zv::test::check_bytes(image.bytes);
    ASSERT_EQ(result.error, "");
    std::set<uint32_t> differing;
    for (const Fault& fault : result.faults) {
        if (fault.kind != FaultKind::CopiesDiffer) continue;
        const uint32_t entry = fault.from.value();
        differing.insert(entry);
        SCOPED_TRACE("entry " + std::to_string(entry));
        ASSERT_EQ(fault.owners.size(), 2u);
        for (uint32_t k = 0; k < 2; ++k) {
            SCOPED_TRACE("FAT " + std::to_string(k + 1));
            std::vector<std::string> holders;
            for (const std::string& path : paths) {
                if (mshowfat_clusters(copies[k], path).count(entry)) holders.push_back(path);
            }
            const CopyOwner& owner = fault.owners[k];
            if (!holders.empty()) {
                EXPECT_EQ(owner.kind, CopyOwner::Kind::Held);
                EXPECT_EQ(std::set(owner.paths.begin(), owner.paths.end()),
                          std::set(holders.begin(), holders.end()));
            } else if (image.entry(entry, k) == 0) {
                EXPECT_EQ(owner.kind, CopyOwner::Kind::Free);
            } else {
                EXPECT_EQ(owner.kind, CopyOwner::Kind::LostChain);
                // Only the active FAT's lost chains are searched, so only they are named.
                EXPECT_EQ(owner.lost_chain, k == 0 ? std::optional<uint32_t>(entry) : std::nullopt);
            }
        }
    }
    std::set<uint32_t> raw_differing;
    for (uint32_t e = 0; e <= image.last_cluster(); ++e) {
        if (image.entry(e, 0) != image.entry(e, 1)) raw_differing.insert(e);
    }
    EXPECT_EQ(differing, raw_differing);
    EXPECT_EQ(differing, (std::set<uint32_t>{a[2], c[1], b.back(), runs_on, lost}));

    const Report text = report_of(image.bytes, false);
    EXPECT_TRUE(contains(text.text, "held by /A.TXT and /DIR/C.TXT\n")) << text.text;
    EXPECT_TRUE(contains(text.text, " free, FAT 2 ")) << text.text;
    const nlohmann::json document = nlohmann::json::parse(report_of(image.bytes, true).text);
    size_t seen = 0;
    for (const nlohmann::json& fault : document["faults"]) {
        if (fault["fault"] != "FAT copies differ" || fault["from"] != a[2]) continue;
        ++seen;
        EXPECT_EQ(fault["owners"][0], (nlohmann::json{{"answer", "held"}, {"paths", {"/A.TXT"}}}));
        EXPECT_EQ(fault["owners"][1]["answer"], "cross-link");
    }
    EXPECT_EQ(seen, 1u);
}

INSTANTIATE_TEST_SUITE_P(Types, CopyOwners, testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// The owners of each differing entry by FAT copy, as (kind, paths).
std::map<uint32_t, std::vector<std::pair<CopyOwner::Kind, std::vector<std::string>>>> owners_of(
    const CheckResult& result) {
    std::map<uint32_t, std::vector<std::pair<CopyOwner::Kind, std::vector<std::string>>>> owners;
    for (const Fault& fault : result.faults) {
        if (fault.kind != FaultKind::CopiesDiffer) continue;
        for (const CopyOwner& owner : fault.owners) {
            owners[fault.from.value()].push_back({owner.kind, owner.paths});
        }
    }
    return owners;
}

// Chains that FAT 2 turns into loops: A.TXT's back into itself, B.TXT's into a loop of
// lost clusters where no entry differs. Both are followed once round, and end.
TEST(CopyOwnersOfTangledChains, ALoopUnderACopyIsFollowedOnceRound) {
    zv::test::TempTree tree("copy-loops");
    tree.write("ten", zv::test::patterned_bytes(10'000, 1));
    RawVolume image = RawVolume::decode(zv::test::make_volume(
        tree, "-F 16", 20480, {"mcopy -i IMG ten ::/A.TXT", "mcopy -i IMG ten ::/B.TXT"}));
    const auto a = image.chain_of("A.TXT"), b = image.chain_of("B.TXT");
    image.set_entry(a.back(), a[1], 1);
    for (uint32_t c = 300; c < 400; ++c) image.set_entry(c, c == 399 ? 300 : c + 1);
    image.set_entry(b[0], 300, 1);

    const CheckResult result = zv::test::check_bytes(image.bytes);
    ASSERT_EQ(result.error, "");
    using Kind = CopyOwner::Kind;
    const std::vector<std::string> by_a = {"/A.TXT"}, by_b = {"/B.TXT"};
    EXPECT_EQ(owners_of(result),
              (std::map<uint32_t, std::vector<std::pair<Kind, std::vector<std::string>>>>{
                  {a.back(), {{Kind::Held, by_a}, {Kind::Held, by_a}}},
                  {b[0], {{Kind::Held, by_b}, {Kind::Held, by_b}}}}));
}

// Twenty one-cluster files whose FAT 2 entries all lead into one chain of 8,000 clusters:
// following each again would take twenty passes over the FAT, so past a few the copy's
// owners are not followed, and say so; the active FAT's still are.
TEST(CopyOwnersOfTangledChains, ACopyTooTangledToFollowSaysSo) {
    zv::test::TempTree tree("copy-tangled");
    tree.write("big", zv::test::patterned_bytes(8'000 * 2'048, 1));
    tree.write("small", zv::test::patterned_bytes(100, 2));
    std::vector<std::string> steps = {"mcopy -i IMG big ::/BIG.BIN"};
    for (int i = 0; i < 20; ++i) steps.push_back("mcopy -i IMG small ::/S" + std::to_string(i));
    RawVolume image = RawVolume::decode(zv::test::make_volume(tree, "-F 16", 20480, steps));
    const uint32_t big = image.chain_of("BIG.BIN").front();
    std::map<uint32_t, std::string> small;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "S" + std::to_string(i);
        small[image.chain_of(name).front()] = "/" + name;
        image.set_entry(image.chain_of(name).front(), big, 1);
    }

    const CheckResult result = zv::test::check_bytes(image.bytes);
    ASSERT_EQ(result.error, "");
    const auto owners = owners_of(result);
    ASSERT_EQ(owners.size(), small.size());
    for (const auto& [entry, copies] : owners) {
        SCOPED_TRACE(small[entry]);
        ASSERT_EQ(copies.size(), 2u);
        EXPECT_EQ(copies[0].first, CopyOwner::Kind::Held);
        EXPECT_EQ(copies[0].second, std::vector<std::string>{small[entry]});
        EXPECT_EQ(copies[1].first, CopyOwner::Kind::NotFollowed);
    }
    EXPECT_TRUE(contains(report_of(image.bytes, false).text, "h not followed\n"));
    const nlohmann::json document = nlohmann::json::parse(report_of(image.bytes, true).text);
    EXPECT_EQ(document["faults"][0]["owners"][1], (nlohmann::json{{"answer", "not followed"}}));
}

// --- Contiguity -----------------------------------------------------------------------------

// How many of the files that fls lists lie in more than one run of clusters, by the sectors
// that istat gives for each, in the order it gives them.
uint64_t istat_fragmented_files(const std::string& image, const RawVolume& volume) {
    const uint64_t first_data_sector = volume.data_offset / volume.bytes_per_sector;
    uint64_t fragmented = 0;
    std::istringstream lines(zv::test::run_ok("fls -r -p '" + image + "'"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("r/r ") || line.starts_with("r/r * ")) continue;  // * deleted
        const std::string inode = line.substr(4, line.find(':') - 4);
        const std::string stat = zv::test::run_ok("istat '" + image + "' " + inode);
        std::istringstream sectors(stat.substr(stat.find("Sectors:") + 8));
        std::vector<uint64_t> clusters;
        for (uint64_t sector = 0; sectors >> sector;) {
            if (sector == 0) continue;  // istat pads the sectors past the file's size with 0
            const uint64_t cluster = (sector - first_data_sector) / volume.sectors_per_cluster + 2;
            if (clusters.empty() || clusters.back() != cluster) clusters.push_back(cluster);
        }
        for (size_t i = 1; i < clusters.size(); ++i) {
            if (clusters[i] != clusters[i - 1] + 1) {
                ++fragmented;
                break;
            }
        }
    }
    return fragmented;
}

class ContiguitySummary : public testing::TestWithParam<TypeCase> {};

// Thirty files copied in, every third deleted, and three larger ones copied into some of
// the holes.
TEST_P(ContiguitySummary, CountsWhatIstatAndTheFatsFreeEntriesShow) {
    zv::test::TempTree tree("contiguity");
    std::string first_files = "mcopy -i IMG", refill = "mcopy -i IMG", deleted = "mdel -i IMG";
    for (int i = 0; i < 30; ++i) {
        const std::string name = "F" + std::to_string(i) + ".BIN";
        tree.write(name, zv::test::patterned_bytes(static_cast<size_t>(i % 5 + 1) * 3'000,
                                                   static_cast<uint32_t>(i)));
        first_files += " " + name;
        if (i % 3 == 1) deleted += " ::/" + name;
    }
    for (int i = 0; i < 3; ++i) {
        const std::string name = "G" + std::to_string(i) + ".BIN";
        tree.write(name, zv::test::patterned_bytes(20'000, static_cast<uint32_t>(100 + i)));
        refill += " " + name;
    }
    std::vector<std::string> steps = {first_files + " ::/", deleted, "mmd -i IMG ::/DIR"};
    // On FAT32 mtools allocates from FSInfo's next-free hint, past the holes; without a hint
    // it looks from the start, as it does on FAT12 and FAT16.
    if (std::string(GetParam().mkfs_options).starts_with("-F 32")) {
        steps.push_back(
            "printf '\\377\\377\\377\\377' | dd of=IMG bs=1 seek=$((512 + 0x1EC)) "
            "conv=notrunc status=none");
    }
    steps.push_back(refill + " ::/DIR/");
    const RawVolume volume = RawVolume::decode(
        zv::test::make_volume(tree, GetParam().mkfs_options, GetParam().size_kib, steps));
    const std::string image = image_file(tree, "fragmented.img", volume.bytes);

    // The free runs, counted from the FAT's own bytes.
    uint64_t runs = 0, largest = 0;
    uint32_t largest_first = 0;
    for (uint32_t c = 2; c <= volume.last_cluster();) {
        if (volume.entry(c) != 0) {
            ++c;
            continue;
        }
        const uint32_t first = c;
        while (c <= volume.last_cluster() && volume.entry(c) == 0) ++c;
        ++runs;
        if (c - first > largest) largest = c - first, largest_first = first;
    }

    const CheckResult result = zv::test::check_bytes(volume.bytes);
    ASSERT_TRUE(result.clean());
    const uint64_t fragmented = istat_fragmented_files(image, volume);
    EXPECT_GE(fragmented, 2u);
    EXPECT_EQ(result.contiguity.fragmented_files, fragmented);
    EXPECT_GE(runs, 2u);
    EXPECT_EQ(result.contiguity.free_runs, runs);
    EXPECT_EQ(result.contiguity.largest_free_run, largest);
    EXPECT_EQ(result.contiguity.largest_free_run_first, largest_first);

    const nlohmann::json document = nlohmann::json::parse(report_of(volume.bytes, true).text);
    EXPECT_EQ(document["contiguity"],
              (nlohmann::json{{"fragmented_files", fragmented},
                              {"free_runs", runs},
                              {"largest_free_run",
                               {{"first", largest_first},
                                {"clusters", largest},
                                {"bytes", largest * volume.cluster_bytes()}}}}));
    const Report text = report_of(volume.bytes, false);
    EXPECT_TRUE(contains(
        text.text, "\nContiguity: " + std::to_string(fragmented) +
                       " files in more than one fragment; " + std::to_string(runs) +
                       " free runs, the largest " + std::to_string(largest) + " clusters (" +
                       std::to_string(largest * volume.cluster_bytes()) + " bytes) from cluster " +
                       std::to_string(largest_first) + "\nFaults: none\n"))
        << text.text;
}

INSTANTIATE_TEST_SUITE_P(Types, ContiguitySummary, testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume without a free cluster has no free run, and no largest one.
TEST(ContiguitySummaryOfAFullVolume, HasNoFreeRun) {
    zv::test::TempTree tree("contiguity-full");
    const RawVolume empty = RawVolume::decode(zv::test::make_volume(tree, "-F 12", 1440, {}));
    tree.write("all", zv::test::patterned_bytes(
                          static_cast<size_t>(empty.cluster_count * empty.cluster_bytes()), 7));
    const RawVolume full = RawVolume::decode(
        zv::test::make_volume(tree, "-F 12", 1440, {"mcopy -i IMG all ::/ALL.BIN"}));
    const CheckResult result = zv::test::check_bytes(full.bytes);
    ASSERT_TRUE(result.clean());
    EXPECT_EQ(result.contiguity.free_runs, 0u);
    EXPECT_EQ(result.contiguity.largest_free_run, 0u);
    const nlohmann::json document = nlohmann::json::parse(report_of(full.bytes, true).text);
    EXPECT_TRUE(document["contiguity"]["largest_free_run"].is_null());
    EXPECT_TRUE(contains(report_of(full.bytes, false).text,
                         "\nContiguity: 0 files in more than one fragment; 0 free runs\n"));
}

}  // namespace
}  // namespace zv::batch

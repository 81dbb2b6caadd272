// The check of exFAT volumes, held to exfatprogs and The Sleuth Kit reading the same
// bytes: on the clean fixtures fsck.exfat -n finds nothing, dump.exfat gives the geometry
// and the free count, istat each file's clusters; on each damaged copy fsck.exfat -n
// finds the volume not clean, and the check finds the fault and names its cluster or
// entry set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "console/exit_status.h"
#include "host/exfat/exfat_volume.h"
#include "tests/support/exfat_fixture.h"
#include "tests/support/exfat_patch.h"

namespace zv::batch {
namespace {

using nlohmann::json;
using zv::test::ExfatImage;
using zv::test::run_command;
using zv::test::run_ok;

struct Checked {
    int status = -1;
    std::string text;
    json document;
};

// The check's report of `bytes`, as text and as JSON.
Checked check_of(const std::vector<uint8_t>& bytes) {
    Checked checked;
    const host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(bytes));
    if (!opened.volume) {
        ADD_FAILURE() << opened.error;
        return checked;
    }
    for (const bool as_json : {false, true}) {
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = ::open_memstream(&buffer, &size);
        std::string error;
        const int status = run_exfat_check(*opened.volume, as_json, out, error);
        std::fclose(out);
        const std::string report(buffer, size);
        std::free(buffer);
        EXPECT_TRUE(error.empty()) << error;
        if (as_json) {
            EXPECT_EQ(status, checked.status) << "text and JSON disagree";
            checked.document = json::parse(report);
        } else {
            checked.status = status;
            checked.text = report;
        }
    }
    return checked;
}

uint64_t dump_field(const std::string& dump, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s+(\S+))"))) << name;
    return m.empty() ? 0 : std::stoull(m[1], nullptr, 0);
}

// The clusters that istat lists for `inode`, in its order, each once, as runs "a-b c".
std::string istat_runs(const std::string& image, const std::string& inode, uint64_t heap,
                       uint64_t sectors_per_cluster) {
    const std::string out = run_ok("istat -f exfat '" + image + "' " + inode);
    std::vector<uint64_t> clusters;
    const size_t at = out.find("Sectors:\n");
    if (at != std::string::npos) {
        std::istringstream words(out.substr(at + 9));
        uint64_t sector = 0;
        while (words >> sector) {
            if (sector == 0) continue;
            const uint64_t cluster = (sector - heap) / sectors_per_cluster + 2;
            if (clusters.empty() || clusters.back() != cluster) clusters.push_back(cluster);
        }
    }
    std::string runs;
    for (size_t i = 0; i < clusters.size();) {
        size_t j = i;
        while (j + 1 < clusters.size() && clusters[j + 1] == clusters[j] + 1) ++j;
        if (!runs.empty()) runs += ' ';
        runs += std::to_string(clusters[i]);
        if (j > i) runs += "-" + std::to_string(clusters[j]);
        i = j + 1;
    }
    return runs;
}

// The runs of clusters that the allocation bitmap `bitmap` marks free, over `cluster_count`
// clusters, with cluster `bad` (when given) counted as not free.
struct FreeRunCount {
    uint64_t runs = 0;
    uint64_t largest = 0;
    uint64_t largest_first = 0;
};
FreeRunCount free_runs_of(std::span<const uint8_t> bitmap, uint64_t cluster_count,
                          uint64_t bad = 0) {
    FreeRunCount count;
    for (uint64_t bit = 0, run = 0; bit <= cluster_count; ++bit) {
        const bool free =
            bit < cluster_count && bit + 2 != bad && (bitmap[bit / 8] >> (bit % 8) & 1) == 0;
        if (free) {
            ++run;
            continue;
        }
        if (run == 0) continue;
        ++count.runs;
        if (run > count.largest) {
            count.largest = run;
            count.largest_first = bit - run + 2;
        }
        run = 0;
    }
    return count;
}

void expect_free_runs(const json& d, const FreeRunCount& free) {
    const json& contiguity = d["contiguity"];
    EXPECT_EQ(contiguity["free_runs"], free.runs);
    ASSERT_TRUE(contiguity["largest_free_run"].is_object());
    EXPECT_EQ(contiguity["largest_free_run"]["first"], free.largest_first);
    EXPECT_EQ(contiguity["largest_free_run"]["clusters"], free.largest);
    EXPECT_EQ(contiguity["largest_free_run"]["bytes"],
              free.largest * uint64_t{d["geometry"]["cluster_bytes"]});
}

class CleanExfat : public ::testing::TestWithParam<const char*> {};

TEST_P(CleanExfat, AgreesWithDumpExfatAndTheSleuthKit) {
    const ExfatImage image(GetParam());
    const auto fsck = run_command("fsck.exfat -n '" + image.path() + "'");
    ASSERT_EQ(fsck.status, 0) << fsck.output;
    const Checked checked = check_of(image.bytes);
    ASSERT_EQ(checked.status, exit_status::kDone) << checked.text;
    const json& d = checked.document;
    EXPECT_EQ(d["type"], "exFAT");
    EXPECT_EQ(d["clean"], true);
    EXPECT_EQ(d["fault_count"], 0);
    EXPECT_NE(checked.text.find("Faults: none"), std::string::npos) << checked.text;

    const std::string dump = run_ok("dump.exfat '" + image.path() + "'");
    const json& g = d["geometry"];
    const uint64_t heap = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))");
    const uint64_t per_cluster = uint64_t{1} << dump_field(dump, "Sector per Cluster bits");
    EXPECT_EQ(g["cluster_heap_offset"], heap);
    EXPECT_EQ(g["first_data_sector"], heap);
    EXPECT_EQ(g["sectors_per_cluster"], per_cluster);
    EXPECT_EQ(g["fat_offset"], dump_field(dump, R"(FAT Offset\(sector offset\))"));
    EXPECT_EQ(g["fat_length"], dump_field(dump, R"(FAT Length\(sectors\))"));
    EXPECT_EQ(g["total_sectors"], dump_field(dump, R"(Volume Length\(sectors\))"));
    EXPECT_EQ(g["cluster_count"], dump_field(dump, "Cluster Count"));
    EXPECT_EQ(g["root_cluster"], dump_field(dump, R"(Root Cluster \(cluster offset\))"));
    EXPECT_EQ(g["volume_serial"], dump_field(dump, "Volume Serial"));
    EXPECT_EQ(d["clusters"]["free"], dump_field(dump, "Free Clusters"));
    // The fields of FAT that exFAT lacks.
    for (const char* field : {"reserved_sectors", "sectors_per_fat", "root_entries"})
        EXPECT_TRUE(g[field].is_null()) << field;

    // Every file and directory in use, with the clusters istat gives it; the system
    // files' clusters in the geometry.
    std::map<std::string, std::string> fragments;
    for (const json& e : d["entries"]) fragments[e["path"]] = e["fragments"];
    std::istringstream lines(run_ok("fls -r -p -f exfat '" + image.path() + "'"));
    const std::regex form(R"(^(\S)/\S (\* )?(\d+):\t(.*)$)");
    uint64_t fragmented_files = 0;
    std::string line;
    std::smatch m;
    size_t compared = 0;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, form) || m[2].matched) continue;
        const std::string name = m[4];
        // The Sleuth Kit's own virtual files ($MBR, $FAT1, $OrphanFiles) hold no clusters.
        const bool system = name == "$ALLOC_BITMAP" || name == "$UPCASE_TABLE";
        if (name.ends_with("(Volume Label Entry)") || (name[0] == '$' && !system)) continue;
        const std::string runs = istat_runs(image.path(), m[3], heap, per_cluster);
        if (name == "$ALLOC_BITMAP") {
            EXPECT_EQ(g["bitmap_clusters"], runs);
        } else if (name == "$UPCASE_TABLE") {
            EXPECT_EQ(g["up_case_clusters"], runs);
        } else {
            ASSERT_TRUE(fragments.count("/" + name)) << name;
            EXPECT_EQ(fragments["/" + name], runs) << name;
            if (m[1] != "d" && runs.find(' ') != std::string::npos) ++fragmented_files;
            ++compared;
        }
    }
    EXPECT_EQ(compared + 1, fragments.size());  // and the root
    EXPECT_EQ(fragments["/"], istat_runs(image.path(), "2", heap, per_cluster));

    // The free runs, from the allocation bitmap's bytes as The Sleuth Kit reads them.
    std::smatch bitmap_inode;
    const std::string listing = run_ok("fls -f exfat '" + image.path() + "'");
    ASSERT_TRUE(std::regex_search(listing, bitmap_inode, std::regex(R"((\d+):\t\$ALLOC_BITMAP)")));
    const std::string bitmap =
        run_ok("icat -f exfat '" + image.path() + "' " + bitmap_inode[1].str());
    const uint64_t cluster_count = g["cluster_count"];
    ASSERT_GE(bitmap.size() * 8, cluster_count);
    const FreeRunCount free = free_runs_of(
        {reinterpret_cast<const uint8_t*>(bitmap.data()), bitmap.size()}, cluster_count);
    // /fragmented.bin was written into holes, so the summary has something to count.
    if (std::string(GetParam()) == "main") {
        EXPECT_GE(fragmented_files, 1u);
    }
    ASSERT_EQ(d["clusters"]["bad"], 0);  // so every cluster free in the bitmap is free
    const json& contiguity = d["contiguity"];
    EXPECT_EQ(contiguity["fragmented_files"], fragmented_files);
    expect_free_runs(d, free);
    EXPECT_NE(checked.text.find("Contiguity: " + std::to_string(fragmented_files) + " file"),
              std::string::npos)
        << checked.text;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CleanExfat, ::testing::Values("main", "sector4k", "small"));

// A cluster that the FAT marks bad is not free, though the bitmap marks it free: it
// splits the free run it stands in.
TEST(ExfatContiguity, ABadClusterIsNotFreeAndSplitsItsRun) {
    const ExfatImage image("main");
    const host::ExfatVolume::Opened clean =
        host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(clean.volume) << clean.error;
    const host::ExfatGeometry& g = clean.volume->geometry();
    const std::span<const uint8_t> bitmap(
        image.bytes.data() + g.cluster_offset(clean.volume->bitmap_clusters().runs.at(0).first),
        (g.cluster_count + 7) / 8);
    const FreeRunCount before = free_runs_of(bitmap, g.cluster_count);
    ASSERT_GE(before.largest, 3u);
    const uint64_t bad = before.largest_first + before.largest / 2;

    std::vector<uint8_t> bytes = image.bytes;
    zv::test::set_fat(bytes, g.active_fat_offset(), static_cast<uint32_t>(bad),
                      host::kExfatBadCluster);
    const Checked checked = check_of(bytes);
    const json& d = checked.document;
    EXPECT_EQ(d["clusters"]["bad"], 1);
    EXPECT_EQ(d["clusters"]["free"],
              dump_field(run_ok("dump.exfat '" + image.path() + "'"), "Free Clusters") - 1);
    const FreeRunCount after = free_runs_of(bitmap, g.cluster_count, bad);
    EXPECT_EQ(after.runs, before.runs + 1);
    expect_free_runs(d, after);
}

// What the damaged copies are made from: the clean volume and a few of its files.
struct Parts {
    const host::ExfatVolume& volume;
    host::ExfatEntry file;   // fragmented.bin, in five fragments
    host::ExfatEntry other;  // ROW/hole2.bin
};

struct Damage {
    const char* name;
    const char* fault;  // as the report names it
    // Whether fsck.exfat -n finds it. exfatprogs 1.2.0 leaves a cluster that the bitmap
    // marks used and nothing holds alone, even with -y; the map shows it lost, so the
    // check names it.
    bool fsck_finds;
    // The cluster the fault must name, or 0 when it names the entry set of `file`.
    std::function<uint32_t(const Parts&)> named;
    std::function<void(std::vector<uint8_t>&, const Parts&)> patch;
};

using zv::test::put_le;

// The patches, placed through the clean volume's geometry.
uint64_t fat_at(const host::ExfatVolume& v) {
    return v.geometry().active_fat_offset();
}
uint64_t bitmap_at(const host::ExfatVolume& v) {
    return v.geometry().cluster_offset(v.bitmap_clusters().runs.at(0).first);
}
void set_fat(std::vector<uint8_t>& bytes, const host::ExfatVolume& v, uint32_t cluster,
             uint32_t value) {
    zv::test::set_fat(bytes, fat_at(v), cluster, value);
}
void set_bitmap(std::vector<uint8_t>& bytes, const host::ExfatVolume& v, uint32_t cluster,
                bool used) {
    zv::test::set_bitmap(bytes, bitmap_at(v), cluster, used);
}
void reseal(std::vector<uint8_t>& bytes, const host::ExfatEntry& entry) {
    zv::test::reseal(bytes, entry.offset, entry.set_size);
}

uint32_t entry_set(const Parts&) {
    return 0;
}
uint32_t file_start(const Parts& p) {
    return p.file.first_cluster;
}

const Damage kDamages[] = {
    {"bad_boot_checksum_good_backup", "bad boot region", true, entry_set,
     [](auto& bytes, auto&) { bytes[120] ^= 0xFF; }},
    {"bad_set_checksum", "bad SetChecksum", true, entry_set,
     [](auto& bytes, const Parts& p) { bytes[p.file.offset + 2] ^= 0x01; }},
    {"bad_name_hash", "bad name hash", true, entry_set,
     [](auto& bytes, const Parts& p) {
         bytes[p.file.offset + 32 + 4] ^= 0x01;
         reseal(bytes, p.file);
     }},
    {"valid_data_length_above_data_length", "ValidDataLength above DataLength", true, entry_set,
     [](auto& bytes, const Parts& p) {
         put_le(bytes, p.file.offset + 32 + 8, p.file.data_length + 1, 8);
         reseal(bytes, p.file);
     }},
    {"bad_up_case_checksum", "bad up-case checksum", true,
     [](const Parts& p) { return p.volume.up_case_clusters().runs.at(0).first; },
     [](auto& bytes, const Parts& p) {
         const host::ExfatGeometry& g = p.volume.geometry();
         const uint64_t up_case =
             zv::test::root_entry(bytes, g.cluster_offset(g.root_cluster), g.cluster_bytes(), 0x82);
         ASSERT_EQ(bytes[up_case], 0x82);
         bytes[up_case + 4] ^= 0x01;
     }},
    {"cluster_in_file_free_in_bitmap", "free in the bitmap", true, file_start,
     [](auto& bytes, const Parts& p) { set_bitmap(bytes, p.volume, p.file.first_cluster, false); }},
    {"cluster_used_in_bitmap_held_by_nothing", "lost clusters", false,
     [](const Parts& p) { return p.volume.geometry().last_cluster(); },
     [](auto& bytes, const Parts& p) {
         set_bitmap(bytes, p.volume, p.volume.geometry().last_cluster(), true);
     }},
    {"chain_past_heap", "out of range", true, file_start,
     [](auto& bytes, const Parts& p) {
         set_fat(bytes, p.volume, p.file.first_cluster, p.volume.geometry().last_cluster() + 1);
     }},
    {"chain_to_free_entry", "runs into a free cluster", true, file_start,
     [](auto& bytes, const Parts& p) { set_fat(bytes, p.volume, p.file.first_cluster, 0); }},
    {"chain_to_bad_cluster", "runs into a bad cluster", true, file_start,
     [](auto& bytes, const Parts& p) {
         set_fat(bytes, p.volume, p.file.first_cluster, host::kExfatBadCluster);
     }},
    // The loop is caught where it turns back, at the file's second cluster.
    {"chain_loops_back", "loop", true,
     [](const Parts& p) { return *p.volume.fat_entry(p.file.first_cluster); },
     [](auto& bytes, const Parts& p) {
         set_fat(bytes, p.volume, *p.volume.fat_entry(p.file.first_cluster), p.file.first_cluster);
     }},
    {"root_chain_loops_onto_itself", "loop", true,
     [](const Parts& p) { return p.volume.geometry().root_cluster; },
     [](auto& bytes, const Parts& p) {
         const uint32_t root = p.volume.geometry().root_cluster;
         set_fat(bytes, p.volume, root, root);
     }},
    {"chain_cross_links_into_another_file", "cross-link", true,
     [](const Parts& p) { return p.other.first_cluster; },
     [](auto& bytes, const Parts& p) {
         set_fat(bytes, p.volume, p.file.first_cluster, p.other.first_cluster);
     }},
};

class DamagedExfat : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedExfat, FsckExfatAndTheCheckFindItAndTheCheckNamesWhere) {
    const Damage& damage = GetParam();
    ExfatImage image("main");
    const host::ExfatVolume::Opened clean =
        host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(clean.volume) << clean.error;
    const host::ExfatFound file = clean.volume->find("fragmented.bin");
    const host::ExfatFound other = clean.volume->find("ROW/hole2.bin");
    ASSERT_TRUE(file.entry && other.entry);
    ASSERT_FALSE(file.entry->no_fat_chain);
    const Parts parts{*clean.volume, *file.entry, *other.entry};
    const uint32_t named = damage.named(parts);
    damage.patch(image.bytes, parts);
    image.save();

    const auto fsck = run_command("fsck.exfat -n '" + image.path() + "'");
    EXPECT_EQ(fsck.status != 0, damage.fsck_finds) << fsck.output;

    const Checked checked = check_of(image.bytes);
    EXPECT_EQ(checked.status, exit_status::kFaultsFound) << checked.text;
    const json& d = checked.document;
    EXPECT_EQ(d["clean"], false);
    const json* found = nullptr;
    for (const json& f : d["faults"]) {
        if (f["fault"] == damage.fault && found == nullptr) found = &f;
        // A chain that comes back on itself is a loop, never a cross-link with itself.
        if (f["fault"] == "cross-link") {
            EXPECT_NE(f["paths"][0], f["paths"][1]) << f.dump();
        }
    }
    ASSERT_NE(found, nullptr) << d["faults"].dump(1);
    if (named != 0) {
        // The runs name the cluster itself, as the first of a run or alone.
        const std::string runs = " " + (*found)["clusters"].get<std::string>() + " ";
        EXPECT_TRUE(runs.find(" " + std::to_string(named) + " ") != std::string::npos ||
                    runs.find(" " + std::to_string(named) + "-") != std::string::npos)
            << named << " in " << found->dump();
    } else if (std::string(damage.name) != "bad_boot_checksum_good_backup") {
        EXPECT_EQ((*found)["entry_offset"], file.entry->offset) << found->dump();
        EXPECT_EQ((*found)["paths"][0], "/fragmented.bin") << found->dump();
        // fsck.exfat names the entry set by its byte offset in the volume, as the text does.
        char offset[32];
        std::snprintf(offset, sizeof offset, "0x%llx",
                      static_cast<unsigned long long>(file.entry->offset));
        EXPECT_NE(fsck.output.find(offset), std::string::npos) << offset << "\n" << fsck.output;
        EXPECT_NE(checked.text.find(std::string("entry set at ") + offset), std::string::npos)
            << checked.text;
    } else {
        EXPECT_EQ(d["geometry"]["backup_boot_region"], true);
        EXPECT_NE(checked.text.find("read from the backup boot region"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedExfat, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// A cross-link names both holders, the file that claimed the clusters first and the one
// that runs into them; the clusters that the damaged chain no longer reaches are lost. The
// root's files are walked before ROW's, so fragmented.bin claims hole2.bin's clusters.
TEST(DamagedExfat, CrossLinkNamesBothFilesAndLeavesTheRestLost) {
    ExfatImage image("main");
    const auto clean = host::ExfatVolume::open(host::memory_source(image.bytes));
    ASSERT_TRUE(clean.volume);
    const auto file = clean.volume->find("fragmented.bin");
    const auto other = clean.volume->find("ROW/hole2.bin");
    ASSERT_TRUE(file.entry && other.entry);
    set_fat(image.bytes, *clean.volume, file.entry->first_cluster, other.entry->first_cluster);
    const Checked checked = check_of(image.bytes);
    std::vector<std::string> kinds;
    for (const json& f : checked.document["faults"]) {
        kinds.push_back(f["fault"]);
        if (f["fault"] == "cross-link") {
            EXPECT_EQ(f["paths"], json({"/fragmented.bin", "/ROW/hole2.bin"}));
            EXPECT_FALSE(f.contains("from")) << "hole2.bin runs into them from its start";
            EXPECT_EQ(f["to"], other.entry->first_cluster);
        }
    }
    // fragmented.bin reaches its first cluster and then hole2.bin's first, whose FAT entry
    // is free (hole2.bin has no FAT chain); fragmented.bin's other clusters are lost, and
    // so is hole2.bin's second, which hole2.bin, stopped at its start, no longer reaches.
    ASSERT_TRUE(other.entry->no_fat_chain);
    ASSERT_EQ(other.entry->data_length, 2 * clean.volume->geometry().cluster_bytes());
    const host::ClusterWalk walk = clean.volume->clusters_of(*file.entry);
    uint64_t lost = 0;
    for (const json& f : checked.document["faults"])
        if (f["fault"] == "lost clusters") lost += f["cluster_count"].get<uint64_t>();
    const uint64_t fragmented_others = walk.cluster_total() - 1;
    EXPECT_EQ(lost, fragmented_others + 1) << checked.text;
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "cross-link"), 1) << checked.text;
}

}  // namespace
}  // namespace zv::batch

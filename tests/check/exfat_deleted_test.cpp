// --deleted, --recover and --mark-deleted on exFAT through the real binary, on volumes that
// mkfs.exfat made and the FUSE driver deleted from (scripts/exfat_fixtures.sh), and on
// patched copies of them: names, sizes and first clusters against The Sleuth Kit's fls and
// istat, recovered bytes against icat and against the bytes that the script wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/exfat/exfat_volume.h"
#include "tests/support/exfat_fixture.h"
#include "tests/support/exfat_patch.h"
#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

using json = nlohmann::json;

// The bytes that the fixture script's pattern() writes.
std::vector<uint8_t> script_pattern(size_t size, unsigned seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((seed * 31 + (i % 4096) * 7) & 0xFF);
    return bytes;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to)};
}

// A deleted entry as fls -rdp lists it, with the clusters of istat's sectors.
struct Listed {
    std::string inode;
    std::string path;
    bool directory = false;
    uint64_t size = 0;
    std::vector<uint32_t> clusters;
};

// Every cluster that a report's entry takes, in order.
std::vector<uint32_t> taken_clusters(const json& entry) {
    std::vector<uint32_t> clusters;
    for (const json& run : entry["clusters"])
        for (uint32_t c = run["first"]; c <= run["last"].get<uint32_t>(); ++c)
            clusters.push_back(c);
    return clusters;
}

class ExfatDeleted : public ToolInFolder {
  public:
    using ToolInFolder::path;
    using ToolInFolder::tool;

    std::vector<Listed> fls_deleted(const std::string& image) {
        const std::string dump = run_ok("dump.exfat '" + image + "'");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(dump, m, std::regex(R"(Cluster Heap Offset[^:]*:\s+(\d+))")));
        const uint64_t heap = std::stoull(m[1]);
        EXPECT_TRUE(std::regex_search(dump, m, std::regex(R"(Sector per Cluster bits:\s+(\d+))")));
        const uint64_t per_cluster = uint64_t{1} << std::stoull(m[1]);

        std::vector<Listed> listed;
        std::istringstream lines(run_ok("fls -r -d -p -f exfat '" + image + "'"));
        const std::regex form(R"(^(\S)/\S \* (\d+):\t(.*)$)");
        for (std::string line; std::getline(lines, line);) {
            if (!std::regex_match(line, m, form)) continue;
            Listed entry;
            entry.directory = m[1] == "d";
            entry.inode = m[2];
            entry.path = "/" + m[3].str();
            const std::string out = run_ok("istat -f exfat '" + image + "' " + entry.inode);
            entry.size = std::stoull(out.substr(out.find("\nSize: ") + 7));
            std::istringstream sectors(out.substr(out.find("Sectors:\n") + 9));
            for (uint64_t sector = 0; sectors >> sector;) {
                const auto cluster = static_cast<uint32_t>((sector - heap) / per_cluster + 2);
                if (entry.clusters.empty() || entry.clusters.back() != cluster)
                    entry.clusters.push_back(cluster);
            }
            listed.push_back(entry);
        }
        return listed;
    }

    json deleted_json(const std::string& image) {
        const Ran ran = tool("--deleted '" + image + "' --json");
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.err, "");
        return json::parse(ran.out, nullptr, false);
    }

    std::map<std::string, json> by_path(const json& report) {
        std::map<std::string, json> entries;
        for (const json& e : report["entries"]) entries[e["path"]] = e;
        return entries;
    }

    // Entry `number`'s recovered bytes, and the status.
    std::vector<uint8_t> recovered(const std::string& image, int number, int status = 0) {
        const std::string out = "recovered-" + std::to_string(number);
        const Ran ran =
            tool("--recover " + std::to_string(number) + " '" + image + "' --output " + out);
        EXPECT_EQ(ran.status, status) << number << ": " << ran.err;
        return read_bytes(path(out));
    }
};

class ExfatDeletedFixtures : public ExfatDeleted,
                             public ::testing::WithParamInterface<const char*> {};

// Every deleted entry that fls finds, by its path, size and first cluster; and the bytes of
// every one whose clusters are those that istat lists, as icat reads them.
TEST_P(ExfatDeletedFixtures, EntriesMatchFlsIstatAndIcat) {
    const ExfatImage image(GetParam());
    const json report = deleted_json(image.path());
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["type"], "exFAT");
    std::map<std::string, json> ours = by_path(report);
    EXPECT_EQ(report["entry_count"], ours.size());

    const std::vector<Listed> listed = fls_deleted(image.path());
    EXPECT_EQ(listed.size(), ours.size());
    size_t compared = 0;
    for (const Listed& theirs : listed) {
        SCOPED_TRACE(theirs.path);
        ASSERT_EQ(ours.count(theirs.path), 1u);
        const json& e = ours[theirs.path];
        EXPECT_EQ(e["directory"], theirs.directory);
        EXPECT_EQ(e["size"], theirs.size);
        EXPECT_EQ(e["first_letter"], "kept");
        EXPECT_TRUE(e["short_name"].is_null());
        ASSERT_FALSE(theirs.clusters.empty());
        EXPECT_EQ(e["start_cluster"], theirs.clusters.front());
        if (theirs.directory || e["verdict"] != "recoverable" ||
            taken_clusters(e) != theirs.clusters)
            continue;
        const std::vector<uint8_t> ours_bytes = recovered(image.path(), e["number"]);
        run_ok("icat -f exfat '" + image.path() + "' " + theirs.inode + " > '" + path("icat") +
               "'");
        EXPECT_EQ(ours_bytes, read_bytes(path("icat")));
        ++compared;
    }
    // sector4k's one deleted set had its slots taken again: there, fls and the report agree
    // on none.
    if (!listed.empty()) {
        EXPECT_GT(compared, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatDeletedFixtures,
                         ::testing::Values("deleted", "small", "sector4k", "main"));

// What the FUSE driver left: it zeroes a deleted chain's FAT entries, so the chained file
// takes its contiguous run, into a live file's clusters; a file written over the start of
// a deleted one; a NoFatChain file and a deleted directory's files, whole.
TEST_F(ExfatDeleted, WhatTheDriverLeftIsRecoveredByItsRules) {
    const ExfatImage image("deleted");
    std::map<std::string, json> ours = by_path(deleted_json(image.path()));
    ASSERT_EQ(ours.size(), 9u);

    const json& old_file = ours["/P/old.bin"];
    EXPECT_EQ(old_file["verdict"], "partly overwritten");
    EXPECT_EQ(old_file["overwritten_by"], json::array({"/sub/new.bin"}));
    const uint32_t old_start = old_file["start_cluster"];
    const Ran ran = tool("--recover " + std::to_string(old_file["number"].get<int>()) + " '" +
                         image.path() + "' --output old.bin");
    EXPECT_EQ(ran.status, 4);
    EXPECT_EQ(ran.err, "zanthorvexillian: --recover " +
                           std::to_string(old_file["number"].get<int>()) + ": clusters " +
                           std::to_string(old_start) + "-" + std::to_string(old_start + 1) +
                           " of /P/old.bin now belong to /sub/new.bin\n");
    const std::vector<uint8_t> old_bytes = read_bytes(path("old.bin"));
    ASSERT_EQ(old_bytes.size(), 4000u);
    EXPECT_EQ(slice(old_bytes, 0, 1000), script_pattern(1000, 23));
    EXPECT_EQ(slice(old_bytes, 1024, 4000), slice(script_pattern(4000, 21), 1024, 4000));

    const json& chained = ours["/C/chained.bin"];
    const uint32_t start = chained["start_cluster"];
    std::vector<uint32_t> run(6);
    for (uint32_t i = 0; i < 6; ++i) run[i] = start + i;
    EXPECT_EQ(taken_clusters(chained), run);
    EXPECT_EQ(chained["verdict"], "partly overwritten");
    EXPECT_EQ(chained["overwritten_by"], json::array({"/ROW/hole2.bin"}));

    EXPECT_EQ(recovered(image.path(), ours["/N/nofat.bin"]["number"]), script_pattern(5000, 41));
    EXPECT_EQ(recovered(image.path(), ours["/gone/a.txt"]["number"]), script_pattern(700, 42));
    EXPECT_EQ(recovered(image.path(), ours["/gone/b.bin"]["number"]), script_pattern(2000, 43));
    EXPECT_EQ(ours["/gone"]["listing_lost"], false);

    // The text names what the JSON names, with no short name and no "?".
    const Ran text = tool("--deleted '" + image.path() + "'");
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.rfind("Deleted entries of " + image.path() +
                                 ", an exFAT volume of 2008 clusters (2-2009) of 512 bytes\n",
                             0),
              0u)
        << text.out;
    EXPECT_NE(text.out.find("   partly overwritten by /sub/new.bin\n"), std::string::npos);
    EXPECT_EQ(text.out.find("short name"), std::string::npos);
    EXPECT_EQ(text.out.find('?'), std::string::npos);
    EXPECT_NE(text.out.find("9 deleted entries: 7 recoverable, 2 partly overwritten, 0 "
                            "overwritten, 0 with no start cluster\n"),
              std::string::npos)
        << text.out;
}

// A deleted entry set of `volume` below `directory` ("" for the root), by name.
host::ExfatEntry deleted_entry(const host::ExfatVolume& volume, const std::string& directory,
                               const std::string& name) {
    host::ExfatDirectory where = volume.root();
    if (!directory.empty()) where = host::ExfatVolume::directory_of(*volume.find(directory).entry);
    for (const host::ExfatEntry& e : volume.list(where).entries)
        if (!e.in_use && e.name == name) return e;
    ADD_FAILURE() << "no deleted " << name;
    return {};
}

// The set at `entry` summed again as its SetChecksum was, with its entries in use.
void reseal_deleted(std::vector<uint8_t>& bytes, const host::ExfatEntry& entry) {
    for (uint32_t i = 0; i < entry.set_size; ++i) bytes[entry.offset + 32 * i] |= 0x80;
    reseal(bytes, entry.offset, entry.set_size);
    for (uint32_t i = 0; i < entry.set_size; ++i) bytes[entry.offset + 32 * i] &= 0x7F;
}

// Patched copies of the fixture, each showing one rule of what a recovery takes.
TEST_F(ExfatDeleted, PatchedEntriesShowEachRuleOfTheRecovery) {
    const struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, const host::ExfatVolume&)> patch;
        std::function<void(ExfatDeleted&, const std::string&, std::map<std::string, json>&)> show;
    } cases[] = {
        {"chain_through_free_clusters",
         // The links that the driver zeroed, put back as istat reads the chain.
         [](std::vector<uint8_t>& bytes, const host::ExfatVolume& volume) {
             const host::ExfatEntry chained = deleted_entry(volume, "C", "chained.bin");
             const uint32_t s = chained.first_cluster;
             const uint32_t chain[] = {s, s + 1, s + 4, s + 5, s + 8, s + 9};
             const uint64_t fat = volume.geometry().active_fat_offset();
             for (size_t i = 0; i + 1 < std::size(chain); ++i)
                 set_fat(bytes, fat, chain[i], chain[i + 1]);
             set_fat(bytes, fat, chain[5], host::kExfatEndOfChain);
         },
         [](ExfatDeleted& test, const std::string& image, std::map<std::string, json>& ours) {
             const json& e = ours["/C/chained.bin"];
             const uint32_t s = e["start_cluster"];
             EXPECT_EQ(taken_clusters(e),
                       (std::vector<uint32_t>{s, s + 1, s + 4, s + 5, s + 8, s + 9}));
             EXPECT_EQ(e["verdict"], "recoverable");
             EXPECT_EQ(test.recovered(image, e["number"]), script_pattern(3000, 40));
         }},
        {"chain_into_a_held_cluster",
         // The second link leads into ROW/hole2.bin's first cluster: the contiguous run.
         [](std::vector<uint8_t>& bytes, const host::ExfatVolume& volume) {
             const host::ExfatEntry chained = deleted_entry(volume, "C", "chained.bin");
             const uint32_t s = chained.first_cluster;
             const uint64_t fat = volume.geometry().active_fat_offset();
             set_fat(bytes, fat, s, s + 1);
             set_fat(bytes, fat, s + 1, s + 2);
         },
         [](ExfatDeleted&, const std::string&, std::map<std::string, json>& ours) {
             const json& e = ours["/C/chained.bin"];
             const uint32_t s = e["start_cluster"];
             EXPECT_EQ(taken_clusters(e),
                       (std::vector<uint32_t>{s, s + 1, s + 2, s + 3, s + 4, s + 5}));
             EXPECT_EQ(e["verdict"], "partly overwritten");
         }},
        {"valid_data_length_below_size",
         [](std::vector<uint8_t>& bytes, const host::ExfatVolume& volume) {
             const host::ExfatEntry nofat = deleted_entry(volume, "N", "nofat.bin");
             put_le(bytes, nofat.offset + 32 + 8, 1000, 8);
             reseal_deleted(bytes, nofat);
         },
         [](ExfatDeleted& test, const std::string& image, std::map<std::string, json>& ours) {
             const json& e = ours["/N/nofat.bin"];
             EXPECT_EQ(e["valid_data_length"], 1000);
             std::vector<uint8_t> expected = script_pattern(1000, 41);
             expected.resize(5000, 0);
             EXPECT_EQ(test.recovered(image, e["number"]), expected);
             const Ran text = test.tool("--deleted '" + image + "'");
             EXPECT_NE(text.out.find("size 5000 bytes, valid data length 1000 (zeros after it), "
                                     "start cluster "),
                       std::string::npos)
                 << text.out;
         }},
        {"deleted_directory_cluster_in_use",
         // Used in the bitmap, held by nothing: what stood in it is not read.
         [](std::vector<uint8_t>& bytes, const host::ExfatVolume& volume) {
             const host::ExfatEntry gone = deleted_entry(volume, "", "gone");
             const auto& g = volume.geometry();
             set_bitmap(bytes, g.cluster_offset(volume.bitmap_clusters().runs.at(0).first),
                        gone.first_cluster, true);
         },
         [](ExfatDeleted&, const std::string&, std::map<std::string, json>& ours) {
             EXPECT_EQ(ours["/gone"]["listing_lost"], true);
             EXPECT_EQ(ours["/gone"]["verdict"], "overwritten");
             EXPECT_EQ(ours["/gone"]["clusters"][0]["state"], "used");
             EXPECT_EQ(ours.count("/gone/a.txt"), 0u);
             EXPECT_EQ(ours.size(), 7u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExfatImage image("deleted");
        const auto opened = host::ExfatVolume::open(host::memory_source(image.bytes));
        ASSERT_TRUE(opened.volume);
        c.patch(image.bytes, *opened.volume);
        image.save();
        std::map<std::string, json> ours = by_path(deleted_json(image.path()));
        c.show(*this, image.path(), ours);
    }
}

// The map characters of --print's lines, each line's 64 after its reference.
std::string printed_chars(const std::string& output) {
    std::string chars;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) chars += line.substr(line.find(": ") + 2);
    return chars;
}

// "d" on exactly the free clusters that a recoverable or partly overwritten entry takes,
// on the map and in the picture; a highlighted file outranks it.
TEST_F(ExfatDeleted, MarkDeletedShowsTheFreeClustersARecoveryWouldTake) {
    const ExfatImage image("deleted");
    std::set<uint32_t> taken;
    for (const auto& [where, e] : by_path(deleted_json(image.path()))) {
        if (e["verdict"] != "recoverable" && e["verdict"] != "partly overwritten") continue;
        for (const json& run : e["clusters"])
            if (run["state"] == "free")
                for (uint32_t c = run["first"]; c <= run["last"].get<uint32_t>(); ++c)
                    taken.insert(c);
    }
    ASSERT_FALSE(taken.empty());
    const Ran plain = tool("--print '" + image.path() + "'");
    const Ran marked = tool("--print '" + image.path() + "' --mark-deleted");
    EXPECT_EQ(marked.status, 0) << marked.err;
    const std::string before = printed_chars(plain.out);
    const std::string after = printed_chars(marked.out);
    ASSERT_EQ(before.size(), after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        if (taken.count(static_cast<uint32_t>(i)) != 0) {
            EXPECT_EQ(before[i], '0');
            EXPECT_EQ(after[i], 'd');
        } else {
            EXPECT_EQ(after[i], before[i]);
        }
    }

    const uint32_t d = *taken.begin();
    ASSERT_EQ(tool("--picture marked.png '" + image.path() + "' --mark-deleted").status, 0);
    std::istringstream squares(run_ok("python3 '" + std::string(ZV_SOURCE_DIR) +
                                      "/tests/picture/png_pixels.py' '" + path("marked.png") +
                                      "' 52 " + std::to_string(d + 1)));
    size_t width = 0, height = 0;
    squares >> width >> height;
    std::vector<std::string> colours(d + 1);
    for (std::string& colour : colours) squares >> colour;
    EXPECT_EQ(colours[d], "FFB040");

    // /sub/new.bin lies over /P/old.bin's first two clusters, which "d" leaves alone.
    const Ran both =
        tool("--print '" + image.path() + "' --mark-deleted --mark-faults --highlight sub/new.bin");
    EXPECT_EQ(both.status, 0) << both.err;
    const std::string chars = printed_chars(both.out);
    const auto first = chars.find_first_of("pe");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(chars.substr(first, 8), "pedddddd") << chars.substr(0, 64);
}

}  // namespace
}  // namespace zv::test

// Who holds a cluster or a sector, held against The Sleuth Kit: ifind -d names the entry
// whose data holds a sector, ffind its path, istat the sectors of its chain in order. On
// a cross-link, where ifind names one owner, the report names both; sectors outside the
// data area are named for the area they lie in, counted from the disk's start.
#include "check/owner_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console/exit_status.h"
#include "host/fat/volume_choice.h"
#include "host/imaging/disk_builder.h"
#include "tests/check/check_images.h"

namespace zv::batch {
namespace {

using nlohmann::json;
using zv::test::RawVolume;
using zv::test::run_command;
using zv::test::run_ok;

struct Owners {
    int status = -1;
    std::string error;
    json document;
};

// The JSON report of `query` on `disk` (the volume of its partition `partition`, 0 for
// the whole image or its first FAT partition).
Owners owners_of(const std::vector<uint8_t>& disk, OwnerQuery query, int partition = 0) {
    Owners owners;
    host::ChosenVolume chosen = host::choose_volume(host::memory_source(disk), partition);
    if (!chosen.volume) {
        ADD_FAILURE() << chosen.error;
        return owners;
    }
    query.volume_first_byte = chosen.first_byte;
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&buffer, &size);
    owners.status = run_owner(*chosen.volume, query, true, out, owners.error);
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    if (owners.status != exit_status::kDone) {
        EXPECT_EQ(text, "") << "a report that could not be made writes nothing";
        return owners;
    }
    owners.document = json::parse(text, nullptr, false);
    EXPECT_FALSE(owners.document.is_discarded()) << text;
    return owners;
}

OwnerQuery clusters(std::vector<UnitRange> ranges) {
    OwnerQuery query;
    query.ranges = std::move(ranges);
    return query;
}

// What the report says of one unit, taken from the line that holds it: each holder with
// the place of that unit in its chain (from 1).
struct UnitAnswer {
    std::string answer;
    std::vector<std::pair<std::string, uint64_t>> holders;  // path, place
    std::vector<json> raw;                                  // the holders as written
    json line;
};

std::map<uint64_t, UnitAnswer> per_cluster(const json& document) {
    std::map<uint64_t, UnitAnswer> answers;
    for (const json& line : document["lines"]) {
        for (uint64_t u = line["first"]; u <= line["last"].get<uint64_t>(); ++u) {
            UnitAnswer& a = answers[u];
            a.answer = line["answer"];
            a.line = line;
            if (!line.contains("holders")) continue;
            for (const json& h : line["holders"]) {
                const uint64_t offset = u - line["first"].get<uint64_t>();
                a.holders.emplace_back(h["path"], h["first_place"].get<uint64_t>() + offset);
                a.raw.push_back(h);
            }
        }
    }
    return answers;
}

// The Sleuth Kit on an image file, its sectors counted from the volume's start.
class SleuthKit {
  public:
    explicit SleuthKit(std::string image) : image_(std::move(image)) {}

    // The entry whose data holds `sector`, or 0 when ifind finds none.
    uint64_t ifind(uint64_t sector) { return ifind_all({sector}).at(sector); }

    // ifind for each of `sectors`, four at a time.
    std::map<uint64_t, uint64_t> ifind_all(const std::vector<uint64_t>& sectors) const {
        std::string list;
        for (const uint64_t s : sectors) list += std::to_string(s) + " ";
        const std::string out =
            run_ok("for s in " + list + "; do echo $s; done | xargs -P 4 -I{} sh -c " +
                   "'echo {} $(ifind -d {} \"$0\")' '" + image_ + "'");
        std::map<uint64_t, uint64_t> found;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            uint64_t sector = 0;
            std::string inode;
            words >> sector >> inode;
            found[sector] = inode.empty() || inode == "Inode" ? 0 : std::stoull(inode);
        }
        return found;
    }

    std::string ffind(uint64_t inode) {
        auto [found, added] = paths_.try_emplace(inode);
        if (added) {
            const std::string out = run_ok("ffind '" + image_ + "' " + std::to_string(inode));
            found->second = out.substr(0, out.find('\n'));
        }
        return found->second;
    }
    // The sectors of entry `inode`'s data in their order.
    const std::vector<uint64_t>& sectors(uint64_t inode) {
        auto [found, added] = sectors_.try_emplace(inode);
        if (!added) return found->second;
        const std::string out = run_ok("istat '" + image_ + "' " + std::to_string(inode));
        std::istringstream in(out.substr(out.find("Sectors:") + 8));
        for (uint64_t s = 0; in >> s;) {
            if (s != 0) found->second.push_back(s);
        }
        return found->second;
    }

  private:
    std::string image_;
    std::map<uint64_t, std::vector<uint64_t>> sectors_;
    std::map<uint64_t, std::string> paths_;
};

// A volume that mtools fills with files in folders, some deleted and written again so
// that later files run in fragments around the holes.
std::vector<uint8_t> filled_volume(const zv::test::TempTree& tree, const std::string& mkfs,
                                   unsigned kib, unsigned files, uint32_t largest) {
    std::mt19937 random(kib);
    std::vector<std::string> steps = {"mmd -i IMG ::DOCS ::DATA ::DATA/DEEP"};
    const char* folders[] = {"::", "::DOCS/", "::DATA/", "::DATA/DEEP/"};
    for (unsigned round = 0; round < 2; ++round) {
        for (unsigned i = 0; i < files; ++i) {
            const std::string name = "F" + std::to_string(round) + "_" + std::to_string(i) + ".BIN";
            const auto bytes = zv::test::patterned_bytes(random() % largest + 1, i);
            const std::string local = tree.path(name).string();
            zv::test::write_bytes(local, bytes);
            steps.push_back("mcopy -i IMG '" + local + "' " + folders[i % 4] + name);
            if (round == 0 && i % 3 == 1) {
                steps.push_back("mdel -i IMG " + std::string(folders[i % 4]) + name);
            }
        }
    }
    steps.push_back("mcopy -i IMG '" + tree.path("F0_0.BIN").string() +
                    "' '::DATA/A long name, with spaces.bin'");
    return zv::test::make_volume(tree, mkfs, kib, steps);
}

TEST(OwnerReport, EachClusterHasTheOwnerPlaceAndBytesThatTheSleuthKitFinds) {
    const struct {
        const char* name;
        const char* mkfs;
        unsigned kib;
        uint32_t largest;
        int draws;
    } volumes[] = {
        {"fat12", "-F 12 -s 1", 1800, 40'000, 300},
        {"fat16", "-F 16 -s 2", 16'384, 300'000, 1000},
        {"fat32", "-F 32 -s 1", 40'000, 600'000, 300},
    };
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.name);
        zv::test::TempTree tree;
        const std::vector<uint8_t> bytes = filled_volume(tree, v.mkfs, v.kib, 48, v.largest);
        const std::string image = tree.path("made.img").string();
        const RawVolume raw = RawVolume::decode(bytes);
        ASSERT_EQ(raw.bits, std::string(v.name) == "fat12" ? 12u : v.name[3] == '1' ? 16u : 32u);

        // Clusters drawn at random from the whole data area, free ones included.
        std::mt19937 random(7);
        std::vector<UnitRange> list;
        for (int i = 0; i < v.draws; ++i) {
            const uint64_t c = 2 + random() % raw.cluster_count;
            list.push_back({c, c});
        }
        const Owners owners = owners_of(bytes, clusters(list));
        ASSERT_EQ(owners.status, exit_status::kDone) << owners.error;
        const std::map<uint64_t, UnitAnswer> answers = per_cluster(owners.document);

        SleuthKit tsk(image);
        const uint64_t first_data_sector = raw.data_offset / raw.bytes_per_sector;
        auto sector_of = [&](uint64_t c) {
            return first_data_sector + (c - 2) * raw.sectors_per_cluster;
        };
        std::vector<uint64_t> sectors;
        for (const UnitRange& r : list) sectors.push_back(sector_of(r.first));
        const std::map<uint64_t, uint64_t> inodes = tsk.ifind_all(sectors);
        int held = 0;
        for (const UnitRange& r : list) {
            const uint64_t c = r.first;
            SCOPED_TRACE("cluster " + std::to_string(c));
            ASSERT_TRUE(answers.count(c));
            const UnitAnswer& a = answers.at(c);
            const uint64_t sector = sector_of(c);
            ASSERT_TRUE(inodes.count(sector));
            const uint64_t inode = inodes.at(sector);
            if (inode == 0) {
                EXPECT_EQ(a.answer, "free");
                continue;
            }
            ++held;
            ASSERT_EQ(a.answer, "held");
            ASSERT_EQ(a.holders.size(), 1u);
            EXPECT_EQ(a.holders[0].first, tsk.ffind(inode));
            const std::vector<uint64_t>& chain = tsk.sectors(inode);
            const auto at = std::find(chain.begin(), chain.end(), sector);
            ASSERT_NE(at, chain.end());
            const uint64_t place =
                static_cast<uint64_t>(at - chain.begin()) / raw.sectors_per_cluster + 1;
            EXPECT_EQ(a.holders[0].second, place);
            const json& h = a.raw[0];
            if (!h["directory"].get<bool>()) {
                // The cluster's bytes of the file, cut at its size.
                const uint64_t first = (place - 1) * raw.cluster_bytes();
                const uint64_t size = h["size"];
                EXPECT_EQ(
                    h["first_byte"].get<uint64_t>(),
                    h["first_place"].get<uint64_t>() * raw.cluster_bytes() - raw.cluster_bytes());
                if (h["first_place"] == h["last_place"]) {
                    EXPECT_EQ(h["last_byte"].get<uint64_t>(),
                              std::min(first + raw.cluster_bytes(), size) - 1);
                }
            }
        }
        EXPECT_GT(held, v.draws / 3) << "too few used clusters to hold against ifind";
    }
}

TEST(OwnerReport, ACrossLinkNamesBothOwnersWithTheirPlaces) {
    // B.BIN's first cluster links into the third of A.BIN: from there on both chains run
    // through A's clusters, and B's size ends one cluster before A's chain does.
    zv::test::TempTree tree;
    zv::test::write_bytes(tree.path("a").string(), zv::test::patterned_bytes(5 * 2048, 1));
    zv::test::write_bytes(tree.path("b").string(), zv::test::patterned_bytes(3 * 2048 - 100, 2));
    RawVolume raw = RawVolume::decode(
        zv::test::make_volume(tree, "-F 16 -s 4", 20'480,
                              {"mcopy -i IMG '" + tree.path("a").string() + "' ::A.BIN",
                               "mcopy -i IMG '" + tree.path("b").string() + "' ::B.BIN"}));
    const std::vector<uint32_t> a = raw.chain_of("A.BIN");
    const std::vector<uint32_t> b = raw.chain_of("B.BIN");
    ASSERT_EQ(a.size(), 5u);
    raw.set_entry(b[0], a[2]);
    const std::string image = tree.path("cross_link_into_third_cluster.img").string();
    zv::test::write_bytes(image, raw.bytes);

    const Owners owners = owners_of(raw.bytes, clusters({{a[0], a[4]}}));
    ASSERT_EQ(owners.status, exit_status::kDone) << owners.error;
    const std::map<uint64_t, UnitAnswer> answers = per_cluster(owners.document);

    SleuthKit tsk(image);
    const uint64_t first_data_sector = raw.data_offset / raw.bytes_per_sector;
    auto place_in = [&](uint64_t inode, uint32_t c) -> uint64_t {
        const std::vector<uint64_t>& chain = tsk.sectors(inode);
        const uint64_t sector = first_data_sector + (c - 2) * raw.sectors_per_cluster;
        const auto at = std::find(chain.begin(), chain.end(), sector);
        if (at == chain.end()) return 0;
        return static_cast<uint64_t>(at - chain.begin()) / raw.sectors_per_cluster + 1;
    };
    // The inodes of A and B, from the clusters that only one of them holds.
    const uint64_t inode_a = tsk.ifind(first_data_sector + (a[0] - 2) * raw.sectors_per_cluster);
    const uint64_t inode_b = tsk.ifind(first_data_sector + (b[0] - 2) * raw.sectors_per_cluster);
    ASSERT_NE(inode_a, 0u);
    ASSERT_NE(inode_b, 0u);
    ASSERT_EQ(tsk.ffind(inode_a), "/A.BIN");
    ASSERT_EQ(tsk.ffind(inode_b), "/B.BIN");

    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE("A's cluster " + std::to_string(i + 1));
        const UnitAnswer& answer = answers.at(a[i]);
        if (i < 2) {
            EXPECT_EQ(answer.answer, "held");
            ASSERT_EQ(answer.holders.size(), 1u);
            continue;
        }
        EXPECT_EQ(answer.answer, "cross-link");
        ASSERT_EQ(answer.holders.size(), 2u);
        EXPECT_EQ(answer.holders[0].first, "/A.BIN");
        EXPECT_EQ(answer.holders[0].second, place_in(inode_a, a[i]));
        EXPECT_EQ(answer.holders[1].first, "/B.BIN");
        EXPECT_EQ(answer.holders[1].second, i);  // after B's own first cluster
        // istat follows B's chain as far as its size reaches; the rest is past its size.
        if (const uint64_t in_b = place_in(inode_b, a[i]); in_b != 0) {
            EXPECT_EQ(answer.holders[1].second, in_b);
            EXPECT_TRUE(answer.raw[1]["first_byte"].is_number());
        } else {
            EXPECT_TRUE(answer.raw[1]["first_byte"].is_null());
        }
        // ifind names one of the two.
        const uint64_t named = tsk.ifind(first_data_sector + (a[i] - 2) * raw.sectors_per_cluster);
        EXPECT_TRUE(named == inode_a || named == inode_b) << named;
    }
    // The second holder's last cluster lies past its size: 3 clusters of B, the fourth past.
    EXPECT_TRUE(answers.at(a[4]).raw[1]["first_byte"].is_null());
    EXPECT_EQ(answers.at(a[3]).raw[1]["last_byte"], 3 * 2048 - 100 - 1);
}

TEST(OwnerReport, ReservedOutsideFreeBadAndALostChainByItsFirstCluster) {
    // On a fresh FAT16 volume: a lost chain 300 -> 120 -> 121 (its head is not its lowest
    // cluster), a lost loop 400 -> 401 -> 400, and bad cluster 500.
    zv::test::TempTree tree;
    RawVolume raw = RawVolume::decode(zv::test::make_volume(tree, "-F 16 -s 1", 8'192, {}));
    raw.set_entry(300, 120);
    raw.set_entry(120, 121);
    raw.set_entry(121, 0xFFFF);
    raw.set_entry(400, 401);
    raw.set_entry(401, 400);
    raw.set_entry(500, 0xFFF7);
    const uint64_t last = raw.last_cluster();
    const Owners owners = owners_of(raw.bytes, clusters({{0, 3},
                                                         {120, 121},
                                                         {300, 300},
                                                         {400, 401},
                                                         {500, 500},
                                                         {last, last + 5},
                                                         {UINT64_MAX - 1, UINT64_MAX}}));
    ASSERT_EQ(owners.status, exit_status::kDone) << owners.error;
    const json& lines = owners.document["lines"];
    const auto line = [](uint64_t first, uint64_t last, const char* answer) {
        return json{{"first", first}, {"last", last}, {"answer", answer}};
    };
    json lost = line(120, 121, "lost chain");
    lost["lost_chain"] = 300;
    json lost_head = line(300, 300, "lost chain");
    lost_head["lost_chain"] = 300;
    json loop = line(400, 401, "lost chain");
    loop["lost_chain"] = 400;
    const json expected = {line(0, 1, "reserved"),
                           line(2, 3, "free"),
                           lost,
                           lost_head,
                           loop,
                           line(500, 500, "bad"),
                           line(last, last, "free"),
                           line(last + 1, last + 5, "outside the volume"),
                           line(UINT64_MAX - 1, UINT64_MAX, "outside the volume")};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(owners.document["report"], "owner");
    EXPECT_EQ(owners.document["line_count"], expected.size());
}

TEST(OwnerReport, SectorsCountFromTheDisksStartAndNameTheSystemAreas) {
    // A FAT12 volume of 1,024-byte clusters, as partition 2 of an MBR disk from sector
    // 4096: one reserved sector, then the FATs, a root directory of 4 sectors, the data.
    zv::test::TempTree tree;
    zv::test::write_bytes(tree.path("a").string(), zv::test::patterned_bytes(3000, 1));
    const std::vector<uint8_t> volume =
        zv::test::make_volume(tree, "-F 12 -s 2 -r 64", 1'440,
                              {"mcopy -i IMG '" + tree.path("a").string() + "' ::A.TXT"});
    const RawVolume raw = RawVolume::decode(volume);
    const uint64_t start = 4096;
    const std::vector<uint8_t> disk = host::make_mbr_disk(
        {{std::vector<uint8_t>(512, 0), 2048, 8, 0x83}, {volume, start, 0, 0x01}});
    const std::string image = tree.path("disk.img").string();
    zv::test::write_bytes(image, disk);
    const std::string fsstat = run_ok("fsstat -o " + std::to_string(start) + " '" + image + "'");
    ASSERT_NE(fsstat.find("FAT12"), std::string::npos) << fsstat;

    OwnerQuery query;
    query.unit = OwnerUnit::Sector;
    const uint64_t data = start + raw.data_offset / 512;
    const uint64_t end = start + raw.total_sectors;
    query.ranges = {{0, start + 1}, {data - 1, data + 6}, {end - 1, end}};
    const Owners owners = owners_of(disk, query, 2);
    ASSERT_EQ(owners.status, exit_status::kDone) << owners.error;
    const json& doc = owners.document;
    EXPECT_EQ(doc["unit"], "sector");
    EXPECT_EQ(doc["volume_start_sector"], start);
    EXPECT_EQ(doc["data_start_sector"], data);

    std::vector<std::string> seen;
    for (const json& line : doc["lines"]) {
        std::string text = std::to_string(line["first"].get<uint64_t>()) + "-" +
                           std::to_string(line["last"].get<uint64_t>()) + " " +
                           line["answer"].get<std::string>();
        if (line.contains("fat")) text += " " + std::to_string(line["fat"].get<int>());
        if (line.contains("clusters")) {
            text += " c" + std::to_string(line["clusters"]["first"].get<int>()) + "-" +
                    std::to_string(line["clusters"]["last"].get<int>());
        }
        if (line.contains("holders")) {
            const json& h = line["holders"][0];
            text += " " + h["path"].get<std::string>() + " " +
                    std::to_string(h["first_byte"].get<uint64_t>()) + "-" +
                    std::to_string(h["last_byte"].get<uint64_t>());
        }
        seen.push_back(text);
    }
    // The sectors of A.TXT from ifind, as the Sleuth Kit counts them on the partition.
    const std::string found = run_ok("ifind -o " + std::to_string(start) + " -d " +
                                     std::to_string(data - start) + " '" + image + "'");
    const std::string path = run_ok("ffind -o " + std::to_string(start) + " '" + image + "' " +
                                    found.substr(0, found.find('\n')));
    ASSERT_EQ(path, "/A.TXT\n");
    const std::vector<std::string> expected = {
        "0-" + std::to_string(start - 1) + " outside the volume",
        std::to_string(start) + "-" + std::to_string(start) + " boot sector",
        std::to_string(start + 1) + "-" + std::to_string(start + 1) + " FAT 1",
        std::to_string(data - 1) + "-" + std::to_string(data - 1) + " root directory",
        // A.TXT's 3,000 bytes: two clusters of 1,024, and a third cut at its size.
        std::to_string(data) + "-" + std::to_string(data + 5) + " held c2-4 /A.TXT 0-2999",
        std::to_string(data + 6) + "-" + std::to_string(data + 6) + " free c5-5",
        std::to_string(end - 1) + "-" + std::to_string(end - 1) + " " +
            (raw.data_offset / 512 + uint64_t{raw.cluster_count} * 2 < raw.total_sectors
                 ? "past the last cluster"
                 : "free c" + std::to_string(raw.last_cluster()) + "-" +
                       std::to_string(raw.last_cluster())),
        std::to_string(end) + "-" + std::to_string(end) + " outside the volume",
    };
    ASSERT_EQ(raw.reserved, 1u);
    EXPECT_EQ(seen, expected);
}

TEST(OwnerReport, AVolumeCutShortInADirectoryIsStatus1WithTheCheckError) {
    // The image ends before the clusters of DOCS, which the walk must read to know who
    // holds anything.
    zv::test::TempTree tree;
    zv::test::write_bytes(tree.path("a").string(), zv::test::patterned_bytes(3000, 1));
    std::vector<uint8_t> bytes = zv::test::make_volume(
        tree, "-F 16 -s 4", 20'480,
        {"mmd -i IMG ::DOCS", "mcopy -i IMG '" + tree.path("a").string() + "' ::DOCS/A.TXT"});
    const RawVolume raw = RawVolume::decode(bytes);
    bytes.resize(raw.cluster_offset(2));
    const Owners owners = owners_of(bytes, clusters({{2, 2}}));
    EXPECT_EQ(owners.status, exit_status::kFailure);
    EXPECT_NE(owners.error.find("directory /DOCS"), std::string::npos) << owners.error;
}

}  // namespace
}  // namespace zv::batch

// The check's report: fragments as mshowfat gives them, names as the volume holds them
// (long names only where they are whole), the text and JSON forms, and the statuses of a
// clean volume, a damaged one and one that cannot be read or written.
#include "check/check_report.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "check/volume_check.h"
#include "console/exit_status.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/check/check_images.h"
#include "tests/support/address_space.h"
#include "tests/support/oversized_fat.h"

namespace zv::batch {
namespace {

using zv::test::RawVolume;

struct Report {
    int status = -1;
    std::string text;
    std::string error;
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
    report.status = run_check(*opened.volume, json, out, report.error);
    std::fclose(out);
    report.text.assign(buffer, size);
    std::free(buffer);
    return report;
}

// mshowfat's runs for `path` as "2-6 9": it prints "::/PATH <2-6> <9>".
std::string mshowfat_runs(const std::string& image, const std::string& path) {
    const std::string output = zv::test::run_ok("mshowfat -i '" + image + "' '::" + path + "'");
    std::string runs;
    for (size_t open = output.find('<'); open != std::string::npos;
         open = output.find('<', open + 1)) {
        const size_t close = output.find('>', open);
        if (!runs.empty()) runs += ' ';
        runs += output.substr(open + 1, close - open - 1);
    }
    return runs;
}

TEST(CheckFragments, AgreeWithMshowfatForEveryFileOfAFragmentedVolume) {
    zv::test::TempTree tree("check-fragments");
    tree.write("three", zv::test::patterned_bytes(5'000, 1));
    tree.write("ten", zv::test::patterned_bytes(20'000, 2));
    tree.write("empty", std::string());
    const std::vector<uint8_t> bytes = zv::test::make_volume(
        tree, "-F 16", 20480,
        {"mcopy -i IMG three ::/F1.BIN", "mcopy -i IMG three ::/F2.BIN",
         "mcopy -i IMG three ::/F3.BIN", "mmd -i IMG ::/DIR", "mcopy -i IMG three ::/DIR/F4.BIN",
         "mcopy -i IMG three ::/F5.BIN", "mdel -i IMG ::/F2.BIN ::/DIR/F4.BIN",
         "mcopy -i IMG ten '::/Big fragmented file.bin'", "mdel -i IMG ::/F3.BIN",
         "mcopy -i IMG ten ::/DIR/INNER.BIN", "mcopy -i IMG empty ::/EMPTY.TXT"});
    const std::string image = tree.path("fragmented.img").string();
    zv::test::write_bytes(image, bytes);

    zv::test::EntryList seen;
    EXPECT_TRUE(zv::test::check_bytes(bytes, &seen).clean());
    size_t fragmented = 0;
    ASSERT_EQ(seen.entries.size(), 7u);  // the root, 4 files, DIR and its file
    for (const CheckedEntry& entry : seen.entries) {
        if (entry.path == "/") continue;
        SCOPED_TRACE(entry.path);
        const std::string theirs = mshowfat_runs(image, entry.path);
        EXPECT_EQ(format_runs(entry.fragments), theirs);
        if (entry.fragments.size() > 1) ++fragmented;
    }
    EXPECT_GE(fragmented, 2u);
}

// On FAT16 with 65,519 clusters or more, FFF0h to FFF5h are cluster numbers, not reserved.
TEST(CheckValues, Fat16ClustersFromFff0hAreClustersOnALargeVolume) {
    host::Geometry geometry = host::Geometry::fat16(66'073);
    geometry.sectors_per_cluster = 1;
    host::FatImageBuilder builder(geometry);
    ASSERT_EQ(builder.layout().cluster_count, 65'524u);  // the last cluster is FFF5h
    builder.add_file("HIGH.BIN", zv::test::patterned_bytes(3'000, 1),
                     {0xFFF0, 0xFFF1, 0xFFF2, 0xFFF3, 0xFFF4, 0xFFF5});
    const std::vector<uint8_t> bytes = builder.image();
    const RawVolume raw = RawVolume::decode(bytes);
    ASSERT_EQ(raw.chain_of("HIGH.BIN").back(), 0xFFF5u);

    zv::test::EntryList seen;
    const CheckResult result = zv::test::check_bytes(bytes, &seen);
    EXPECT_TRUE(result.clean()) << (result.faults.empty() ? "" : fault_name(result.faults[0].kind));
    ASSERT_EQ(seen.entries.size(), 2u);
    EXPECT_EQ(format_runs(seen.entries[1].fragments), "65520-65525");

    zv::test::TempTree tree("check-fff0");
    zv::test::write_bytes(tree.path("high.img").string(), bytes);
    const auto fsck = zv::test::run_command("fsck.fat -n '" + tree.path("high.img").string() + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// A root with a whole long name, one with a lone surrogate, one whose checksum is wrong,
// one whose pieces are out of sequence, and an 8.3 name with a control byte.
class CheckNames : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        zv::test::TempTree tree("check-names");
        tree.write("data", zv::test::patterned_bytes(3'000, 1));
        RawVolume raw = RawVolume::decode(zv::test::make_volume(
            tree, "-F 16", 20480,
            {"mcopy -i IMG data '::/Whole long name.txt'", "mcopy -i IMG data '::/Long name.txt'",
             "mcopy -i IMG data '::/Wrong checksum.txt'", "mcopy -i IMG data '::/Out of order.txt'",
             "mcopy -i IMG data ::/CTL.TXT"}));
        // Each long name's pieces stand just before its short entry, last piece first.
        auto pieces_before = [&](const std::string& eleven) {
            const uint64_t short_entry = raw.entry_at(eleven);
            std::vector<uint64_t> pieces;
            for (uint64_t at = short_entry - 32; raw.bytes[at + 11] == 0x0F; at -= 32) {
                pieces.push_back(at);
            }
            return pieces;
        };
        const uint64_t lone = pieces_before("LONGNA~1.TXT").back();  // holds "Long "
        raw.bytes[lone + 1] = 0x00;
        raw.bytes[lone + 2] = 0xD8;  // a high surrogate where "L" was, with no partner
        raw.bytes[pieces_before("WRONGC~1.TXT").front() + 13] ^= 0x01;
        raw.bytes[pieces_before("OUTOFO~1.TXT").front()] = 0x43;  // claims 3 pieces, has 2
        raw.bytes[raw.entry_at("CTL.TXT") + 1] = 0x01;
        bytes_ = new std::vector<uint8_t>(raw.bytes);
    }
    static void TearDownTestSuite() { delete bytes_; }
    static std::vector<uint8_t>* bytes_;
};
std::vector<uint8_t>* CheckNames::bytes_ = nullptr;

TEST_F(CheckNames, LongNamesCountOnlyWhenWholeAndInvalidUtf16BecomesFffd) {
    zv::test::EntryList seen;
    EXPECT_TRUE(zv::test::check_bytes(*bytes_, &seen).clean());
    std::vector<std::pair<std::string, std::string>> names;
    for (const CheckedEntry& entry : seen.entries) names.push_back({entry.path, entry.short_name});
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/", ""},
        {"/Whole long name.txt", "WHOLEL~1.TXT"},
        {"/\xEF\xBF\xBDong name.txt", "LONGNA~1.TXT"},
        {"/WRONGC~1.TXT", "WRONGC~1.TXT"},
        {"/OUTOFO~1.TXT", "OUTOFO~1.TXT"},
        {"/C\x01L.TXT", "C\x01L.TXT"},
    };
    EXPECT_EQ(names, expected);
}

TEST_F(CheckNames, TextShowsControlCharactersEscapedAndBothNames) {
    const Report report = report_of(*bytes_, false);
    EXPECT_EQ(report.status, exit_status::kDone) << report.error;
    EXPECT_NE(report.text.find("  file /C\\x01L.TXT  3000 bytes,  2 clusters: "), std::string::npos)
        << report.text;
    EXPECT_NE(report.text.find("  file /Whole long name.txt (WHOLEL~1.TXT)  3000 bytes,"),
              std::string::npos);
    EXPECT_EQ(report.text.find('\x01'), std::string::npos);
    EXPECT_NE(report.text.find("Faults: none\n"), std::string::npos);
}

TEST_F(CheckNames, JsonIsOneDocumentWithBothNamesPerEntry) {
    const Report report = report_of(*bytes_, true);
    EXPECT_EQ(report.status, exit_status::kDone) << report.error;
    const nlohmann::json document = nlohmann::json::parse(report.text);
    EXPECT_EQ(document["format"], 2);
    EXPECT_EQ(document["type"], "FAT16");
    EXPECT_EQ(document["fats"]["comparison"], "agree");
    EXPECT_EQ(document["clean"], true);
    ASSERT_EQ(document["entries"].size(), 6u);
    const nlohmann::json& whole = document["entries"][1];
    EXPECT_EQ(whole["long_name"], "Whole long name.txt");
    EXPECT_EQ(whole["short_name"], "WHOLEL~1.TXT");
    EXPECT_EQ(whole["clusters"], 2);
    EXPECT_TRUE(document["entries"][3]["long_name"].is_null());
    EXPECT_EQ(document["entries"][5]["path"], "/C\x01L.TXT");
    // Raw control bytes never stand in the document; JSON escapes them.
    EXPECT_EQ(report.text.find('\x01'), std::string::npos);
}

// The base of the status cases: A.TXT of 5 clusters, on one FAT or two.
std::vector<uint8_t> small_volume(const std::string& options) {
    zv::test::TempTree tree("check-status");
    tree.write("ten", zv::test::patterned_bytes(10'000, 1));
    return zv::test::make_volume(tree, options, 20480,
                                 {"mmd -i IMG ::/DIR", "mcopy -i IMG ten ::/DIR/A.TXT"});
}

TEST(CheckStatus, CleanIsZeroFaultsAreFourAndTheFaultIsReported) {
    RawVolume raw = RawVolume::decode(small_volume("-F 16"));
    EXPECT_EQ(report_of(raw.bytes, false).status, exit_status::kDone);
    const auto chain = raw.chain_of("DIR/A.TXT");
    raw.set_entry(chain[4], chain[2]);
    for (const bool json : {false, true}) {
        const Report report = report_of(raw.bytes, json);
        EXPECT_EQ(report.status, exit_status::kFaultsFound);
        if (json) {
            const nlohmann::json document = nlohmann::json::parse(report.text);
            EXPECT_EQ(document["fault_count"], 1);
            EXPECT_EQ(document["faults"][0]["fault"], "loop");
            EXPECT_EQ(document["faults"][0]["clusters"], std::to_string(chain[4]));
            EXPECT_EQ(document["faults"][0]["paths"][0], "/DIR/A.TXT");
        } else {
            EXPECT_NE(
                report.text.find("Faults: 1\n  loop: cluster " + std::to_string(chain[4]) +
                                 " links back to " + std::to_string(chain[2]) + "; /DIR/A.TXT\n"),
                std::string::npos)
                << report.text;
        }
    }
}

TEST(CheckStatus, OneFatHasNothingToCompare) {
    const Report report = report_of(small_volume("-F 16 -f 1"), false);
    EXPECT_EQ(report.status, exit_status::kDone);
    EXPECT_NE(report.text.find("FATs: 1, FAT 1 active; one FAT, nothing to compare\n"),
              std::string::npos)
        << report.text;
}

// An image cut short inside the FAT or inside a directory: status 1, the reason named, and
// the JSON document still whole, with the error in it.
TEST(CheckStatus, AnImageCutShortFailsWithItsReason) {
    const RawVolume raw = RawVolume::decode(small_volume("-F 16"));
    const uint64_t second_fat = raw.fat_offset(1) + 100;
    const uint64_t directory = raw.cluster_offset(raw.start_of_entry(raw.entry_at("DIR"))) + 10;
    struct Cut {
        uint64_t length;
        const char* reason;
    };
    for (const Cut& cut : {Cut{second_fat, "FAT 2 is cut short"},
                           Cut{directory, "directory /DIR: the image ends at byte"}}) {
        SCOPED_TRACE(cut.reason);
        const std::vector<uint8_t> bytes(
            raw.bytes.begin(), raw.bytes.begin() + static_cast<std::ptrdiff_t>(cut.length));
        const Report text = report_of(bytes, false);
        EXPECT_EQ(text.status, exit_status::kFailure);
        EXPECT_NE(text.error.find(cut.reason), std::string::npos) << text.error;
        const Report json = report_of(bytes, true);
        EXPECT_EQ(json.status, exit_status::kFailure);
        const nlohmann::json document = nlohmann::json::parse(json.text);
        EXPECT_NE(document["error"].get<std::string>().find(cut.reason), std::string::npos);
        EXPECT_EQ(document["clean"], false);
    }
}

// minfo's numbers for the boot sector of `image` ("sector size: 512 bytes" gives 512
// under "sector size"), and its disk type without the blanks after it under "disk type".
std::map<std::string, uint64_t> minfo_numbers(const std::string& image, std::string& disk_type) {
    const std::string output = zv::test::run_ok("minfo -i '" + image + "' ::");
    std::map<std::string, uint64_t> numbers;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos &&
            std::isdigit(static_cast<unsigned char>(line[colon + 2]))) {
            numbers[line.substr(0, colon)] = std::stoull(line.substr(colon + 2));
        }
        if (line.starts_with("disk type=\"")) {
            disk_type = line.substr(11, line.find_first_of(" \"", 11) - 11);
        }
    }
    return numbers;
}

// fsck.fat's "N files, USED/TOTAL clusters" for `image`: USED and TOTAL.
std::pair<uint64_t, uint64_t> fsck_cluster_counts(const std::string& image) {
    const std::string output = zv::test::run_command("fsck.fat -n '" + image + "'").output;
    const size_t slash = output.rfind(" clusters");
    const size_t start = output.rfind(' ', output.rfind('/', slash)) + 1;
    const size_t divide = output.find('/', start);
    return {std::stoull(output.substr(start, divide - start)),
            std::stoull(output.substr(divide + 1, slash - divide - 1))};
}

// A FAT cut short still leaves the boot sector read: both reports give the type, the
// geometry and the FATs as minfo reads them, and the JSON report every field that it
// always holds, the counts over the entries of the active FAT that were read.
TEST(CheckStatus, AFatCutShortStillReportsWhatTheBootSectorSays) {
    const RawVolume raw = RawVolume::decode(small_volume("-F 16"));
    zv::test::TempTree tree("check-cut-fat");
    const std::string whole = tree.path("whole.img").string();
    zv::test::write_bytes(whole, raw.bytes);
    std::string disk_type;
    const std::map<std::string, uint64_t> minfo = minfo_numbers(whole, disk_type);
    const auto [fsck_used, fsck_total] = fsck_cluster_counts(whole);
    ASSERT_GT(fsck_used, 0u);

    struct Cut {
        const char* name;
        uint64_t length;
        uint32_t entries_read;  // of the active FAT, entries 0 and 1 included
    };
    for (const Cut& cut : {Cut{"in FAT 1", raw.fat_offset(0) + 100, 50},
                           Cut{"in FAT 2", raw.fat_offset(1) + 100, raw.last_cluster() + 1}}) {
        SCOPED_TRACE(cut.name);
        const std::vector<uint8_t> bytes(
            raw.bytes.begin(), raw.bytes.begin() + static_cast<std::ptrdiff_t>(cut.length));
        uint64_t free = 0, used = 0;
        for (uint32_t c = 2; c < cut.entries_read; ++c) ++(raw.entry(c) == 0 ? free : used);

        const Report json = report_of(bytes, true);
        EXPECT_EQ(json.status, exit_status::kFailure);
        const nlohmann::json document = nlohmann::json::parse(json.text);
        EXPECT_NE(document["error"].get<std::string>().find("is cut short"), std::string::npos);
        for (const char* field : {"type", "geometry", "fats", "clusters", "entries"}) {
            ASSERT_TRUE(document.contains(field)) << field << " is missing:\n" << json.text;
        }
        EXPECT_EQ(document["type"], disk_type);
        const nlohmann::json& geometry = document["geometry"];
        EXPECT_EQ(geometry["bytes_per_sector"], minfo.at("sector size"));
        EXPECT_EQ(geometry["sectors_per_cluster"], minfo.at("cluster size"));
        EXPECT_EQ(geometry["reserved_sectors"], minfo.at("reserved (boot) sectors"));
        EXPECT_EQ(geometry["fat_count"], minfo.at("fats"));
        EXPECT_EQ(geometry["sectors_per_fat"], minfo.at("sectors per fat"));
        EXPECT_EQ(geometry["root_entries"], minfo.at("max available root directory slots"));
        EXPECT_EQ(geometry["total_sectors"], minfo.at("small size"));
        EXPECT_EQ(geometry["cluster_count"], fsck_total);
        EXPECT_EQ(document["fats"]["count"], minfo.at("fats"));
        EXPECT_EQ(document["fats"]["active"], 1);
        const nlohmann::json& clusters = document["clusters"];
        EXPECT_EQ(clusters["free"], free);
        EXPECT_EQ(clusters["used"], used);
        EXPECT_EQ(clusters["bad"], 0);
        EXPECT_EQ(clusters["reserved"], 0);
        ASSERT_TRUE(document["entries"].is_array());
        EXPECT_TRUE(document["entries"].empty());
        if (cut.entries_read > raw.last_cluster()) {
            EXPECT_EQ(clusters["used"], fsck_used);
        }

        const Report text = report_of(bytes, false);
        EXPECT_EQ(text.status, exit_status::kFailure);
        EXPECT_TRUE(text.text.starts_with(
            "Type: " + disk_type + "\nGeometry: " + std::to_string(minfo.at("sector size")) +
            " bytes per sector, " + std::to_string(minfo.at("cluster size")) +
            " sectors per cluster"))
            << text.text;
        EXPECT_NE(text.text.find("\nFATs: " + std::to_string(minfo.at("fats")) + ", FAT 1 active"),
                  std::string::npos)
            << text.text;
        const std::string counts = "\nClusters: " + std::to_string(free) + " free, " +
                                   std::to_string(used) + " used, 0 bad, 0 reserved";
        const std::string read =
            cut.entries_read > raw.last_cluster()
                ? "\n"
                : ", of the " + std::to_string(cut.entries_read - 2) + " whose entries were read\n";
        EXPECT_NE(text.text.find(counts + read), std::string::npos) << text.text;
    }
}

// Checks `volume` with the address space held to 256 MiB more than the process has, and
// exits 0 when the check found the FAT cut short.
[[noreturn]] void check_in_limited_memory(const host::FatVolume& volume) {
    if (!test::hold_address_space(size_t{256} << 20)) std::_Exit(2);
    const CheckResult result = check_volume(volume);
    std::_Exit(result.error.find("FAT 1 is cut short") != std::string::npos ? 0 : 1);
}

// A boot sector that claims the largest FAT32 volume, on an image of 64 KiB: the FAT it
// names is a gigabyte, and the check must find it cut short without holding that much.
TEST(CheckStatus, AFatLargerThanTheImageFailsWithoutItsSizeInMemory) {
    const std::vector<uint8_t> bytes = test::image_claiming_a_gigabyte_fat();
    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(bytes));
    ASSERT_TRUE(opened.volume) << opened.error;
    ASSERT_GT(opened.volume->layout().cluster_count, 200'000'000u);

    EXPECT_EXIT(check_in_limited_memory(*opened.volume), ::testing::ExitedWithCode(0), "");
}

TEST(CheckStatus, AFullDiskFailsTheReport) {
    const std::vector<uint8_t> bytes = small_volume("-F 16");
    host::FatVolume::Opened opened = host::FatVolume::open(host::memory_source(bytes));
    ASSERT_TRUE(opened.volume);
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::string error;
    EXPECT_EQ(run_check(*opened.volume, false, full, error), exit_status::kFailure);
    EXPECT_NE(error.find("cannot write the report"), std::string::npos) << error;
    std::fclose(full);
}

}  // namespace
}  // namespace zv::batch

// --compare on exFAT through the real binary, on a before-and-after pair made through
// exfat-fuse (a file added, one removed, one grown, one changed in place, one moved): the
// files against istat's sectors, the FAT entries, bitmap bits and data clusters against
// `cmp -l` of the two images turned into places by this test's own arithmetic from
// dump.exfat's geometry; what is listed apart; and the pairs that cannot be compared.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/exfat/exfat_boot.h"
#include "tests/support/exfat_fixture.h"
#include "tests/support/exfat_patch.h"
#include "tests/support/image_files.h"

namespace zv::test {
namespace {

std::string program() {
    return "'" + std::string(ZV_BINARY) + "'";
}

CommandResult compare(const std::string& a, const std::string& b, const std::string& more = "") {
    return run_command(program() + " --compare '" + a + "' '" + b + "'" + more);
}

uint64_t dump_field(const std::string& dump, const std::string& name) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(dump, m, std::regex(name + R"(:\s+(\S+))"))) << name;
    return m.empty() ? 0 : std::stoull(m[1], nullptr, 0);
}

// Where a volume's areas lie, in bytes, from dump.exfat.
struct Areas {
    uint64_t fat = 0;
    uint64_t fat_bytes = 0;
    uint64_t heap = 0;
    uint64_t cluster_bytes = 0;
    uint64_t clusters = 0;
    uint64_t bitmap = 0;  // the bitmap's first byte
    uint64_t boot_region_end = 0;

    explicit Areas(const std::string& image) {
        const std::string dump = run_ok("dump.exfat '" + image + "'");
        const uint64_t sector = uint64_t{1} << dump_field(dump, "Sector Size Bits");
        fat = dump_field(dump, R"(FAT Offset\(sector offset\))") * sector;
        fat_bytes = dump_field(dump, R"(FAT Length\(sectors\))") * sector;
        heap = dump_field(dump, R"(Cluster Heap Offset \(sector offset\))") * sector;
        cluster_bytes = sector << dump_field(dump, "Sector per Cluster bits");
        clusters = dump_field(dump, "Cluster Count");
        bitmap = cluster_offset(dump_field(dump, "Bitmap start cluster"));
        boot_region_end = 24 * sector;
    }
    uint64_t cluster_offset(uint64_t cluster) const { return heap + (cluster - 2) * cluster_bytes; }
    uint64_t cluster_at(uint64_t byte) const { return (byte - heap) / cluster_bytes + 2; }
    bool used(const std::vector<uint8_t>& image, uint64_t cluster) const {
        return (image[bitmap + (cluster - 2) / 8] >> ((cluster - 2) % 8) & 1) != 0;
    }
};

// The clusters that istat lists for each file of the root, by name, as the report writes
// runs ("22-25 49"), and each file's size.
struct IstatFile {
    std::string runs;
    uint64_t size = 0;
};

std::map<std::string, IstatFile> istat_files(const std::string& image, const Areas& areas) {
    std::map<std::string, IstatFile> files;
    std::istringstream lines(run_ok("fls -f exfat '" + image + "'"));
    const std::regex form(R"(^r/r (\d+):\t(.*)$)");
    std::string line;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, form) || m[2].str()[0] == '$' ||
            m[2].str().ends_with("(Volume Label Entry)")) {
            continue;
        }
        const std::string out = run_ok("istat -f exfat '" + image + "' " + m[1].str());
        IstatFile file;
        std::smatch size;
        if (std::regex_search(out, size, std::regex(R"(\nSize: (\d+))"))) {
            file.size = std::stoull(size[1]);
        }
        std::istringstream words(out.substr(out.find("Sectors:\n") + 9));
        std::vector<uint64_t> clusters;
        uint64_t sector = 0;
        while (words >> sector) {
            const uint64_t c = areas.cluster_at(sector * 512);
            if (clusters.empty() || clusters.back() != c) clusters.push_back(c);
        }
        for (size_t i = 0; i < clusters.size();) {
            size_t j = i;
            while (j + 1 < clusters.size() && clusters[j + 1] == clusters[j] + 1) ++j;
            file.runs += (file.runs.empty() ? "" : " ") + std::to_string(clusters[i]) +
                         (j > i ? "-" + std::to_string(clusters[j]) : "");
            i = j + 1;
        }
        files["/" + m[2].str()] = file;
    }
    return files;
}

// The lines of the section that begins with `heading`.
std::string section(const std::string& report, const std::string& heading) {
    const size_t from = report.find(heading);
    if (from == std::string::npos) return {};
    const size_t body = report.find('\n', from) + 1;
    size_t end = body;
    while (end < report.size() && report.compare(end, 2, "  ") == 0)
        end = report.find('\n', end) + 1;
    return report.substr(body, end - body);
}

// Every number of the runs that head the lines of the section ("  22-25: A ...").
std::set<uint64_t> section_numbers(const std::string& report, const std::string& heading) {
    std::set<uint64_t> numbers;
    std::istringstream in(section(report, heading));
    std::string line;
    const std::regex span("  ([0-9]+)(?:-([0-9]+))?: A .*");
    std::smatch m;
    while (std::getline(in, line) && std::regex_match(line, m, span)) {
        const uint64_t first = std::stoull(m[1]);
        const uint64_t last = m[2].matched ? std::stoull(m[2]) : first;
        for (uint64_t n = first; n <= last; ++n) numbers.insert(n);
    }
    return numbers;
}

std::vector<uint64_t> cmp_offsets(const std::string& a, const std::string& b) {
    const CommandResult done = run_command("cmp -l '" + a + "' '" + b + "'");
    std::vector<uint64_t> offsets;
    std::istringstream in(done.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        uint64_t at = 0;
        if (words >> at) offsets.push_back(at - 1);
    }
    return offsets;
}

const char* const kFats = "FAT entries that differ";
const char* const kBitmap = "Allocation bitmap bits that differ";
const char* const kData = "Data clusters whose bytes differ";
const char* const kFiles = "Files and directories that differ:";

TEST(ExfatCompare, ABeforeAndAfterPairHoldsToIstatAndCmp) {
    const ExfatImage before("compare_before");
    const ExfatImage after("compare_after");
    const Areas areas(before.path());
    const auto in_a = istat_files(before.path(), areas);
    const auto in_b = istat_files(after.path(), areas);
    ASSERT_EQ(in_a.size(), 5u);
    ASSERT_EQ(in_b.size(), 5u);
    ASSERT_NE(in_a.at("/moved.bin").runs, in_b.at("/moved.bin").runs)
        << "the fixture must move moved.bin";

    const CommandResult ran = compare(before.path(), after.path());
    ASSERT_EQ(ran.status, 4) << ran.output;

    // The files by path, with istat's clusters and sizes; changed.bin's first 600 bytes
    // were rewritten in place, which is ceil(600 / cluster) clusters from its first.
    const std::string files = section(ran.output, kFiles);
    std::istringstream file_lines(files);
    std::string root_line;
    std::getline(file_lines, root_line);
    EXPECT_TRUE(root_line.starts_with("  changed: directory /, ")) << files;
    const auto& changed = in_a.at("/changed.bin");
    const uint64_t changed_first = std::stoull(changed.runs);
    const uint64_t rewritten = (600 + areas.cluster_bytes - 1) / areas.cluster_bytes;
    const std::string rewritten_runs =
        std::to_string(changed_first) +
        (rewritten > 1 ? "-" + std::to_string(changed_first + rewritten - 1) : "");
    ASSERT_EQ(changed.runs, in_b.at("/changed.bin").runs);
    const auto sizes = [](const IstatFile& x, const IstatFile& y) {
        return std::to_string(x.size) + " bytes in A, " + std::to_string(y.size) + " bytes in B";
    };
    EXPECT_EQ(files.substr(root_line.size() + 1),
              "  added: file /added.bin, " + std::to_string(in_b.at("/added.bin").size) +
                  " bytes, clusters " + in_b.at("/added.bin").runs +
                  "\n  changed: file /changed.bin, " + std::to_string(changed.size) +
                  " bytes, clusters " + changed.runs + "; bytes differ in " + rewritten_runs +
                  "\n  grown: file /grown.bin, " +
                  sizes(in_a.at("/grown.bin"), in_b.at("/grown.bin")) + ", clusters " +
                  in_a.at("/grown.bin").runs + " in A, clusters " + in_b.at("/grown.bin").runs +
                  " in B\n  moved: file /moved.bin, " + std::to_string(in_a.at("/moved.bin").size) +
                  " bytes, clusters " + in_a.at("/moved.bin").runs + " in A, clusters " +
                  in_b.at("/moved.bin").runs + " in B\n  removed: file /removed.txt, " +
                  std::to_string(in_a.at("/removed.txt").size) + " bytes, clusters " +
                  in_a.at("/removed.txt").runs + "\n")
        << ran.output;

    // Every byte that cmp finds different, as FAT entries, bitmap bits and clusters.
    std::set<uint64_t> fat_entries, bitmap_bits, clusters;
    bool boot_region = false;
    for (const uint64_t at : cmp_offsets(before.path(), after.path())) {
        if (at < areas.boot_region_end) {
            boot_region = true;
        } else if (at >= areas.fat && at < areas.fat + areas.fat_bytes) {
            fat_entries.insert((at - areas.fat) / 4);
        } else if (at >= areas.heap) {
            const uint64_t c = areas.cluster_at(at);
            if (areas.used(before.bytes, c) || areas.used(after.bytes, c)) clusters.insert(c);
            if (at >= areas.bitmap && at < areas.bitmap + (areas.clusters + 7) / 8) {
                const uint8_t differ = before.bytes[at] ^ after.bytes[at];
                for (unsigned bit = 0; bit < 8; ++bit)
                    if (differ >> bit & 1) bitmap_bits.insert((at - areas.bitmap) * 8 + bit + 2);
            }
        }
    }
    ASSERT_FALSE(fat_entries.empty());
    ASSERT_FALSE(bitmap_bits.empty());
    EXPECT_EQ(section_numbers(ran.output, kFats), fat_entries) << ran.output;
    EXPECT_EQ(section_numbers(ran.output, kBitmap), bitmap_bits) << ran.output;
    EXPECT_EQ(section_numbers(ran.output, kData), clusters) << ran.output;
    EXPECT_FALSE(boot_region) << "unmounted cleanly, the boot regions agree";

    // removed.txt ran without a FAT chain: its entries are free, and still name it.
    const std::string removed_first =
        in_a.at("/removed.txt").runs.substr(0, in_a.at("/removed.txt").runs.find_first_of("- "));
    EXPECT_NE(section(ran.output, kFats).find(": A 00000000h free, file /removed.txt | B "),
              std::string::npos)
        << ran.output;
    EXPECT_TRUE(fat_entries.count(std::stoull(removed_first))) << removed_first;

    // The JSON document says the same, read by Python's own reader.
    const CommandResult json = compare(before.path(), after.path(), " --json");
    ASSERT_EQ(json.status, 4) << json.output;
    const std::string facts = run_ok(
        "printf '%s' '" + json.output +
        "' | python3 -c 'import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "n = lambda key: sum(r[\"last\"] - r[\"first\"] + 1 for r in d[key])\n"
        "print(d[\"type\"], d[\"same\"], d[\"fat_entry_count\"], n(\"fat_entries\"),"
        " d[\"bitmap_bit_count\"], n(\"bitmap_bits\"), d[\"data_cluster_count\"],"
        " n(\"data_clusters\"))\n"
        "print(\";\".join(e[\"change\"] + \" \" + e[\"path\"] for e in d[\"entries\"]))\n"
        "print(d[\"bitmap_bits\"][0][\"a\"][\"used\"] != d[\"bitmap_bits\"][0][\"b\"][\"used\"])'");
    const std::string f = std::to_string(fat_entries.size());
    const std::string b = std::to_string(bitmap_bits.size());
    const std::string c = std::to_string(clusters.size());
    EXPECT_EQ(facts, "exFAT False " + f + " " + f + " " + b + " " + b + " " + c + " " + c +
                         "\nchanged /;added /added.bin;changed /changed.bin;grown /grown.bin;"
                         "moved /moved.bin;removed /removed.txt\nTrue\n");

    // Each with itself, and the other way round.
    const CommandResult itself = compare(after.path(), after.path());
    EXPECT_EQ(itself.status, 0) << itself.output;
    EXPECT_NE(itself.output.find("The volumes are the same"), std::string::npos) << itself.output;
    const CommandResult back = compare(after.path(), before.path());
    EXPECT_EQ(back.status, 4);
    EXPECT_NE(back.output.find("  added: file /removed.txt"), std::string::npos) << back.output;
    EXPECT_NE(back.output.find("  shrunk: file /grown.bin, " +
                               sizes(in_b.at("/grown.bin"), in_a.at("/grown.bin"))),
              std::string::npos)
        << back.output;
    EXPECT_EQ(section_numbers(back.output, kBitmap), bitmap_bits);
}

// A new serial (the checksum summed again), the dirty flag and a new label: listed apart,
// and the volumes are still the same, though the label's entry lies in a root cluster.
TEST(ExfatCompare, BootRegionAndLabelAloneKeepTheVolumesTheSame) {
    const ExfatImage a("compare_before");
    ExfatImage b("compare_before");
    const Areas areas(a.path());
    const std::string dump = run_ok("dump.exfat '" + a.path() + "'");
    const uint64_t serial = dump_field(dump, "Volume Serial");
    put_le(b.bytes, 100, 0x12345678, 4);
    const uint32_t sum = host::exfat_boot_checksum(std::span(b.bytes).first(11 * 512), 512);
    for (uint64_t at = 11 * 512; at < 12 * 512; at += 4) put_le(b.bytes, at, sum, 4);
    put_le(b.bytes, 106, 0x0002, 2);
    const uint64_t root =
        areas.cluster_offset(dump_field(dump, R"(Root Cluster \(cluster offset\))"));
    const uint64_t label = root_entry(b.bytes, root, areas.cluster_bytes, 0x83);
    ASSERT_EQ(b.bytes[label], 0x83);
    put_le(b.bytes, label + 2, 'A', 2);  // BEFORE becomes AEFORE
    b.save();

    const CommandResult ran = compare(a.path(), b.path());
    EXPECT_EQ(ran.status, 0) << ran.output;
    const std::string apart = section(ran.output, "Apart, not counted as differences:");
    char serial_text[16];
    std::snprintf(serial_text, sizeof serial_text, "%04X-%04X", static_cast<unsigned>(serial >> 16),
                  static_cast<unsigned>(serial & 0xFFFF));
    EXPECT_NE(apart.find("  boot region: volume serial: " + std::string(serial_text) +
                         " in A, 1234-5678 in B\n"),
              std::string::npos)
        << ran.output;
    EXPECT_NE(apart.find("  boot region: volume flags: 0000h in A, 0002h in B\n"),
              std::string::npos)
        << ran.output;
    EXPECT_NE(apart.find("  boot region: boot checksum: "), std::string::npos) << ran.output;
    EXPECT_NE(apart.find("  label: \"BEFORE\" in A, \"AEFORE\" in B\n"), std::string::npos)
        << ran.output;
    EXPECT_EQ(section(ran.output, kData), "  none\n") << ran.output;
}

// Pairs that cannot be held cluster by cluster: status 1, the field named, nothing on
// standard output.
TEST(ExfatCompare, ADifferentGeometryOrTypeIsNamed) {
    const ExfatImage small("compare_before");
    const ExfatImage sector4k("sector4k");
    ExfatImage longer("compare_before");
    put_le(longer.bytes, 72, 4096, 8);  // the volume length, in sectors
    const uint32_t sum = host::exfat_boot_checksum(std::span(longer.bytes).first(11 * 512), 512);
    for (uint64_t at = 11 * 512; at < 12 * 512; at += 4) put_le(longer.bytes, at, sum, 4);
    longer.save();
    const std::string fat = small.path() + ".fat";
    run_ok("mkfs.fat -C -F 16 '" + fat + "' 20480 >/dev/null");
    const struct {
        std::string b;
        std::string field;
    } cases[] = {
        {sector4k.path(), "bytes per sector (512 and 4096)"},
        {longer.path(), "volume length (2048 and 4096)"},
        {fat, "type (exFAT and FAT16)"},
    };
    for (const auto& c : cases) {
        const CommandResult ran = run_command("{ " + program() + " --compare '" + small.path() +
                                              "' '" + c.b + "' 2>&1 >/dev/null; }");
        EXPECT_EQ(ran.status, 1) << c.field;
        EXPECT_NE(ran.output.find("the geometries differ in " + c.field), std::string::npos)
            << ran.output;
        EXPECT_EQ(ran.output.find('\n'), ran.output.size() - 1) << "one line: " << ran.output;
    }
}

// B cut short inside the clusters compared: status 1, the line names B and the byte
// where its image ends, and the JSON document ends with that error in place of "same".
TEST(ExfatCompare, AnImageCutShortStopsWithItsName) {
    const ExfatImage a("compare_before");
    ExfatImage b("compare_after");
    const Areas areas(b.path());
    const uint64_t end = areas.cluster_offset(30);
    b.bytes.resize(end);
    b.save();
    const CommandResult ran =
        run_command("{ " + program() + " --compare '" + a.path() + "' '" + b.path() +
                    "' --json 2>'" + b.path() + ".err'; cat '" + b.path() + ".err'; }");
    EXPECT_EQ(ran.status, 0) << "cat's";
    const std::string message = b.path() + ": the image ends at byte " + std::to_string(end);
    EXPECT_NE(ran.output.find("\"error\": \"the image ends at byte " + std::to_string(end) + "\"}"),
              std::string::npos)
        << ran.output;
    EXPECT_NE(ran.output.find(message + "\n"), std::string::npos) << ran.output;
    EXPECT_EQ(compare(a.path(), b.path(), " >/dev/null").status, 1);
}

// A cluster that B's bitmap marks used and nothing holds, with bytes of its own: a bit
// that differs and a data cluster, each owned by "lost" in B, and no file that differs.
TEST(ExfatCompare, ALostClusterIsOwnedByNothing) {
    const ExfatImage a("compare_before");
    ExfatImage b("compare_before");
    const Areas areas(b.path());
    const uint64_t lost = areas.clusters + 1 - 10;  // far past every file
    ASSERT_FALSE(areas.used(b.bytes, lost));
    set_bitmap(b.bytes, areas.bitmap, static_cast<uint32_t>(lost), true);
    b.bytes[areas.cluster_offset(lost) + 7] = 0x5A;
    b.save();
    const CommandResult ran = compare(a.path(), b.path());
    EXPECT_EQ(ran.status, 4) << ran.output;
    const std::string n = std::to_string(lost);
    EXPECT_EQ(section(ran.output, kBitmap), "  " + n + ": A free | B used\n") << ran.output;
    EXPECT_EQ(section(ran.output, kData),
              "  2: A $Bitmap | B $Bitmap\n  " + n +
                  ": A free | B lost (used in the bitmap, held by nothing)\n")
        << ran.output;
    EXPECT_EQ(section(ran.output, kFiles), "  none\n") << ran.output;
}

}  // namespace
}  // namespace zv::test

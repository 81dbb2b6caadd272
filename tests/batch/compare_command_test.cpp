// --compare through the real binary, on before-and-after pairs made with mkfs.fat and
// mtools: the files section against mshowfat's clusters, the FAT entries and data
// clusters against `cmp -l` of the two images, the geometry fields that make the two
// incomparable, and what is listed apart without counting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

// Where the areas of a volume lie, from its boot sector, as the test works them out.
struct Areas {
    uint64_t bytes_per_sector = 0;
    uint64_t cluster_bytes = 0;
    uint64_t fat_start = 0;  // FAT 1's first byte
    uint64_t fat_bytes = 0;
    uint64_t fat_count = 0;
    uint64_t root_start = 0;  // the fixed root's first byte (FAT12 and FAT16)
    uint64_t data_start = 0;
    unsigned entry_bits = 16;
    uint32_t root_cluster = 0;  // FAT32
};

Areas areas_of(const std::vector<uint8_t>& boot) {
    Areas a;
    a.bytes_per_sector = word_at(boot, 11);
    a.cluster_bytes = a.bytes_per_sector * boot[13];
    a.fat_start = word_at(boot, 14) * a.bytes_per_sector;
    a.fat_count = boot[16];
    const uint64_t root_entries = word_at(boot, 17);
    uint64_t per_fat = word_at(boot, 22);
    if (per_fat == 0) {
        per_fat = word_at(boot, 36) | uint64_t{word_at(boot, 38)} << 16;
        a.entry_bits = 32;
        a.root_cluster = word_at(boot, 44) | uint32_t{word_at(boot, 46)} << 16;
    }
    a.fat_bytes = per_fat * a.bytes_per_sector;
    a.root_start = a.fat_start + a.fat_count * a.fat_bytes;
    a.data_start = a.root_start + (root_entries * 32 + a.bytes_per_sector - 1) /
                                      a.bytes_per_sector * a.bytes_per_sector;
    if (a.entry_bits != 32) {
        const uint64_t total = word_at(boot, 19) != 0
                                   ? word_at(boot, 19)
                                   : (word_at(boot, 32) | uint64_t{word_at(boot, 34)} << 16);
        const uint64_t clusters = (total * a.bytes_per_sector - a.data_start) / a.cluster_bytes;
        a.entry_bits = clusters <= 4084 ? 12 : 16;
    }
    return a;
}

// mshowfat's runs of `dos_path`, "<3-5> <9>", as the report writes runs: "3-5 9".
std::string mshowfat_runs(const std::string& image, const std::string& dos_path) {
    const std::string out = run_ok("mshowfat -i '" + image + "' '" + dos_path + "'");
    std::string runs;
    const std::regex run("<([0-9-]+)>");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), run); it != std::sregex_iterator();
         ++it) {
        runs += (runs.empty() ? "" : " ") + (*it)[1].str();
    }
    return runs;
}

// The numbers of the lines "  N: ..." or "  N-M: ..." of the report's section that
// begins with `heading`, each number once.
std::set<uint64_t> section_numbers(const std::string& report, const std::string& heading) {
    std::set<uint64_t> numbers;
    std::istringstream in(report.substr(report.find(heading)));
    std::string line;
    std::getline(in, line);
    const std::regex span("  ([0-9]+)(?:-([0-9]+))?: A .*");
    std::smatch m;
    while (std::getline(in, line) && std::regex_match(line, m, span)) {
        const uint64_t first = std::stoull(m[1]);
        const uint64_t last = m[2].matched ? std::stoull(m[2]) : first;
        for (uint64_t n = first; n <= last; ++n) numbers.insert(n);
    }
    return numbers;
}

// The lines of the section that begins with `heading`, up to the next heading.
std::string section(const std::string& report, const std::string& heading) {
    const size_t from = report.find(heading);
    if (from == std::string::npos) return {};
    const size_t body = report.find('\n', from) + 1;
    size_t end = body;
    while (end < report.size() && report.compare(end, 2, "  ") == 0) {
        end = report.find('\n', end) + 1;
    }
    return report.substr(body, end - body);
}

// The byte offsets (from 0) at which `cmp -l` finds the two images different.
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
const char* const kData = "Data clusters whose bytes differ";
const char* const kFiles = "Files and directories that differ:";

struct Kind {
    const char* name;
    const char* mkfs;  // options and size in KiB
};

class CompareCommand : public ToolInFolder, public ::testing::WithParamInterface<Kind> {
  protected:
    std::string mkfs(const std::string& name, const std::string& options) {
        run_ok("mkfs.fat -C " + options.substr(0, options.rfind(' ')) + " '" + path(name) + "' " +
               options.substr(options.rfind(' ') + 1) + " >/dev/null");
        return path(name);
    }
    void put(const std::string& image, const std::string& file, size_t size, uint32_t seed,
             const std::string& dos_path) {
        tree_.write(file, patterned_bytes(size, seed));
        run_ok("mcopy -o -i '" + image + "' '" + path(file) + "' '" + dos_path + "'");
    }
};

// A file added, one deleted, one grown, one moved and one changed in place; the rest
// stays.
TEST_P(CompareCommand, ABeforeAndAfterPairHoldsToMshowfatAndCmp) {
    const std::string before = mkfs("before.img", GetParam().mkfs);
    put(before, "keep", 6000, 1, "::KEEP.BIN");
    put(before, "gone", 9000, 2, "::GONE.BIN");
    put(before, "grown", 5000, 3, "::GROWN.BIN");
    put(before, "moved", 4000, 4, "::MOVED.BIN");
    put(before, "inplace", 7000, 5, "::INPLACE.BIN");
    run_ok("mmd -i '" + before + "' ::DIR");
    put(before, "inner", 3000, 6, "::DIR/INNER.BIN");

    const std::string after = path("after.img");
    run_ok("cp '" + before + "' '" + after + "'");
    run_ok("mdel -i '" + after + "' ::GONE.BIN ::MOVED.BIN");
    put(after, "new", 14000, 7, "::NEW.BIN");
    put(after, "moved", 4000, 4, "::MOVED.BIN");
    // The grown file keeps its first bytes and gains more.
    std::vector<uint8_t> grown = patterned_bytes(5000, 3);
    const std::vector<uint8_t> more = patterned_bytes(7000, 8);
    grown.insert(grown.end(), more.begin(), more.end());
    tree_.write("grown2", grown);
    run_ok("mcopy -o -i '" + after + "' '" + path("grown2") + "' ::GROWN.BIN");
    // In place: one byte of the file's second cluster, with no change to the FAT.
    const Areas areas = areas_of(read_bytes(after));
    const uint32_t inplace = mshowfat_first_cluster(after, "::/INPLACE.BIN");
    const uint64_t patched = areas.data_start + (inplace - 2 + 1) * areas.cluster_bytes + 100;
    std::vector<uint8_t> bytes = read_bytes(after);
    bytes[patched] ^= 0xFF;
    write_bytes(after, bytes);

    const std::string moved_a = mshowfat_runs(before, "::/MOVED.BIN");
    const std::string moved_b = mshowfat_runs(after, "::/MOVED.BIN");
    ASSERT_NE(moved_a, moved_b) << "the fixture must move MOVED.BIN";

    const Ran ran = tool("--compare before.img after.img");
    EXPECT_EQ(ran.status, 4) << ran.err;
    EXPECT_EQ(ran.err, "");

    // The files, by path, with mshowfat's clusters.
    const uint64_t inplace_cluster = inplace + 1;
    const std::string inplace_runs = mshowfat_runs(after, "::/INPLACE.BIN");
    std::string root;
    if (areas.entry_bits == 32) {
        const std::string r = std::to_string(areas.root_cluster);
        root = "  changed: directory /, 1 cluster, clusters " + r + "; bytes differ in " + r + "\n";
    } else {
        root = "  changed: directory /, in its sectors before the clusters\n";
    }
    EXPECT_EQ(section(ran.out, kFiles),
              root + "  removed: file /GONE.BIN, 9000 bytes, clusters " +
                  mshowfat_runs(before, "::/GONE.BIN") +
                  "\n"
                  "  grown: file /GROWN.BIN, 5000 bytes in A, 12000 bytes in B, clusters " +
                  mshowfat_runs(before, "::/GROWN.BIN") + " in A, clusters " +
                  mshowfat_runs(after, "::/GROWN.BIN") +
                  " in B\n"
                  "  changed: file /INPLACE.BIN, 7000 bytes, clusters " +
                  inplace_runs + "; bytes differ in " + std::to_string(inplace_cluster) +
                  "\n"
                  "  moved: file /MOVED.BIN, 4000 bytes, clusters " +
                  moved_a + " in A, clusters " + moved_b +
                  " in B\n"
                  "  added: file /NEW.BIN, 14000 bytes, clusters " +
                  mshowfat_runs(after, "::/NEW.BIN") + "\n")
        << ran.out;

    // Every byte that cmp finds different, turned into FAT entries and clusters by the
    // volume's own arithmetic, against the report's lines.
    std::set<uint64_t> fat_bytes, data_clusters;
    bool root_sectors = false;
    for (const uint64_t at : cmp_offsets(before, after)) {
        if (at >= areas.fat_start && at < areas.fat_start + areas.fat_bytes) {
            fat_bytes.insert(at - areas.fat_start);
        } else if (at >= areas.root_start && at < areas.data_start) {
            root_sectors = true;
        } else if (at >= areas.data_start) {
            data_clusters.insert((at - areas.data_start) / areas.cluster_bytes + 2);
        }
    }
    const std::set<uint64_t> entries = section_numbers(ran.out, kFats);
    ASSERT_FALSE(entries.empty()) << ran.out;
    // An entry differs where one of its bytes does; a FAT12 byte may hold two entries.
    std::set<uint64_t> entry_bytes;
    for (const uint64_t e : entries) {
        const uint64_t first = e * areas.entry_bits / 8;
        const uint64_t count = areas.entry_bits == 12 ? 2 : areas.entry_bits / 8;
        bool any = false;
        for (uint64_t b = first; b < first + count; ++b) {
            entry_bytes.insert(b);
            any = any || fat_bytes.count(b) != 0;
        }
        EXPECT_TRUE(any) << "entry " << e << " is reported, but no byte of it differs";
    }
    for (const uint64_t b : fat_bytes) {
        EXPECT_EQ(entry_bytes.count(b), 1u) << "FAT byte " << b << " differs, in no entry reported";
    }
    EXPECT_EQ(section_numbers(ran.out, kData), data_clusters) << ran.out;
    EXPECT_EQ(root_sectors, areas.entry_bits != 32);

    // The JSON document says the same, as Python's own reader of JSON reads it.
    const Ran json = tool("--compare before.img after.img --json >report.json");
    EXPECT_EQ(json.status, 4) << json.err;
    const std::string facts = run_ok(
        "python3 -c 'import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d[\"report\"], d[\"same\"], d[\"fat_entry_count\"], d[\"data_cluster_count\"])\n"
        "print(sum(r[\"last\"] - r[\"first\"] + 1 for r in d[\"data_clusters\"]))\n"
        "print(\";\".join(e[\"change\"] + \" \" + e[\"path\"] for e in d[\"entries\"]))\n"
        "print(d[\"entries\"][3][\"differing_clusters\"], d[\"entries\"][5][\"b\"][\"clusters\"])' "
        "'" +
        path("report.json") + "'");
    EXPECT_EQ(facts, "compare False " + std::to_string(entries.size()) + " " +
                         std::to_string(data_clusters.size()) + "\n" +
                         std::to_string(data_clusters.size()) +
                         "\n"
                         "changed /;removed /GONE.BIN;grown /GROWN.BIN;changed /INPLACE.BIN;"
                         "moved /MOVED.BIN;added /NEW.BIN\n" +
                         std::to_string(inplace_cluster) + " " +
                         mshowfat_runs(after, "::/NEW.BIN") + "\n");

    // Each with itself, and the other way round.
    const Ran itself = tool("--compare after.img after.img");
    EXPECT_EQ(itself.status, 0) << itself.err;
    EXPECT_NE(itself.out.find("The volumes are the same"), std::string::npos) << itself.out;
    const Ran back = tool("--compare after.img before.img");
    EXPECT_EQ(back.status, 4);
    EXPECT_NE(back.out.find("  added: file /GONE.BIN"), std::string::npos) << back.out;
    EXPECT_NE(back.out.find("  shrunk: file /GROWN.BIN, 12000 bytes in A, 5000 bytes in B"),
              std::string::npos)
        << back.out;
}

INSTANTIATE_TEST_SUITE_P(Types, CompareCommand,
                         ::testing::Values(Kind{"fat12", "-F 12 -s 4 4000"},
                                           Kind{"fat16", "-F 16 -s 4 20480"},
                                           Kind{"fat32", "-F 32 -s 1 40000"}),
                         [](const auto& info) { return std::string(info.param.name); });

class CompareApart : public CompareCommand {};

// A new label, a new volume ID and, on FAT32, the FSInfo counts: listed, and still the
// same volumes; the label's entry in a FAT32 root lies in a cluster, which is left out.
TEST_F(CompareApart, LabelAndVolumeIdAloneKeepTheVolumesTheSame) {
    for (const char* kind : {"-F 16 -s 4 20480", "-F 32 -s 1 40000"}) {
        const std::string a = mkfs("a.img", std::string("-n FIRST -i 12345678 ") + kind);
        put(a, "one", 3000, 1, "::ONE.BIN");
        const std::string b = path("b.img");
        run_ok("cp '" + a + "' '" + b + "'");
        run_ok("mlabel -i '" + b + "' -N 9ABCDEF0 ::SECOND");
        const Ran ran = tool("--compare a.img b.img");
        EXPECT_EQ(ran.status, 0) << kind << "\n" << ran.out << ran.err;
        const std::string apart = section(ran.out, "Apart, not counted as differences:");
        EXPECT_NE(apart.find("  boot sector: volume ID: 1234-5678 in A, 9ABC-DEF0 in B\n"),
                  std::string::npos)
            << kind << "\n"
            << ran.out;
        EXPECT_NE(apart.find("  label: \"FIRST\" in A, \"SECOND\" in B\n"), std::string::npos)
            << kind << "\n"
            << ran.out;
        std::remove(a.c_str());
    }
    // FAT32's FSInfo counts what a new file takes, apart from the file itself.
    const std::string a = mkfs("a.img", "-F 32 -s 1 40000");
    const std::string b = path("b.img");
    run_ok("cp '" + a + "' '" + b + "'");
    put(b, "two", 2000, 2, "::TWO.BIN");
    const Ran ran = tool("--compare a.img b.img");
    EXPECT_EQ(ran.status, 4);
    EXPECT_NE(ran.out.find("  FSInfo: free clusters: "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("  added: file /TWO.BIN, 2000 bytes, clusters " +
                           mshowfat_runs(b, "::/TWO.BIN") + "\n"),
              std::string::npos)
        << ran.out;
}

// Each field of the geometry that mkfs.fat can set on its own: status 1, one line that
// names it, and no report.
TEST_F(CompareApart, AGeometryFieldThatDiffersIsStatus1NamingIt) {
    // Without alignment, so that each option changes its own field alone.
    mkfs("base.img", "-a -F 16 -s 4 -r 512 20480");
    const struct {
        const char* name;
        const char* mkfs;
        const char* field;
    } cases[] = {
        {"type", "-a -F 12 -s 16 -r 512 20480", "type (FAT16 and FAT12)"},
        {"sector_size", "-a -F 16 -S 1024 -s 2 -r 512 20480", "bytes per sector (512 and 1024)"},
        {"cluster_size", "-a -F 16 -s 8 -r 512 20480", "sectors per cluster (4 and 8)"},
        {"reserved", "-a -F 16 -s 4 -R 8 -r 512 20480", "reserved sectors (1 and 8)"},
        {"fat_count", "-a -F 16 -s 4 -f 1 -r 512 20480", "FAT count (2 and 1)"},
        {"root_entries", "-a -F 16 -s 4 -r 256 20480", "root entries (512 and 256)"},
        {"total_sectors", "-a -F 16 -s 4 -r 512 20470", "total sectors (40960 and 40940)"},
    };
    for (const auto& c : cases) {
        mkfs(std::string(c.name) + ".img", c.mkfs);
        const Ran ran = tool(std::string("--compare base.img ") + c.name + ".img");
        EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_EQ(ran.out, "") << c.name;
        EXPECT_EQ(ran.err, std::string("zanthorvexillian: base.img, ") + c.name +
                               ".img: the geometries differ in " + c.field + "\n")
            << c.name;
    }
}

// What --compare reads and where it writes: two SOURCEs, --demo among them, and standard
// output never either of them.
TEST_F(CompareApart, SourcesAndStandardOutput) {
    mkfs("a.img", "-F 16 -s 4 20480");
    const Ran demo = tool("--compare --demo --demo");
    EXPECT_EQ(demo.status, 2);
    const Ran one = tool("--compare a.img");
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("--compare: needs two SOURCEs"), std::string::npos) << one.err;
    const Ran three = tool("--compare a.img a.img a.img");
    EXPECT_EQ(three.status, 2);
    // The demo volume is another geometry: the order written names A and B.
    const Ran order = tool("--compare a.img --demo");
    EXPECT_EQ(order.status, 1);
    EXPECT_NE(order.err.find("zanthorvexillian: a.img, --demo: the geometries differ"),
              std::string::npos)
        << order.err;
    const Ran missing = tool("--compare a.img nowhere.img");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("zanthorvexillian: nowhere.img: ", 0), 0u) << missing.err;
    for (const char* into : {">>a.img --compare a.img --demo", ">>a.img --compare --demo a.img"}) {
        const Ran ran = tool(into);
        EXPECT_EQ(ran.status, 2) << into;
        EXPECT_NE(ran.err.find("standard output: is a file that the run reads"), std::string::npos)
            << into << ": " << ran.err;
    }
}

class CompareSparse : public CompareCommand {};

// The first byte of data at or after `offset` in the file `image`, as lseek finds it; the
// file's size when only a hole follows.
uint64_t first_data(const std::string& image, uint64_t offset) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    off_t found = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (found < 0) found = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return static_cast<uint64_t>(found);
}

// The same pair, written out whole and then with every block of zeros a hole (as
// `cp --sparse=always` leaves it): runs of clusters that are a hole in both still agree,
// and runs of B's new file over clusters that are a hole in A still differ, as cmp finds.
TEST_F(CompareSparse, HolesInOneImageOrInBothReportAsTheirZerosDo) {
    const std::string a = mkfs("a.img", "-F 16 -s 4 20480");
    const uint64_t mib = 1 << 20;
    tree_.write("zeros", std::vector<uint8_t>(3 * mib, 0));
    run_ok("mcopy -i '" + a + "' '" + path("zeros") + "' ::ZEROS.BIN");
    put(a, "keep", 6000, 1, "::KEEP.BIN");
    const std::string b = path("b.img");
    run_ok("cp --sparse=never '" + a + "' '" + b + "'");
    // One byte in each 2 KiB cluster, so that every block of the file is data in B.
    std::vector<uint8_t> sparse_bytes(3 * mib, 0);
    for (size_t at = 100; at < sparse_bytes.size(); at += 2048)
        sparse_bytes[at] = static_cast<uint8_t>(1 + at / 2048 % 255);
    tree_.write("new", sparse_bytes);
    run_ok("mcopy -i '" + b + "' '" + path("new") + "' ::NEW.BIN");
    for (const std::string& image : {a, b}) {
        run_ok("cp --sparse=never '" + image + "' '" + image + ".copy' && mv '" + image +
               ".copy' '" + image + "'");
    }
    const Ran whole = tool("--compare a.img b.img");
    EXPECT_EQ(whole.status, 4) << whole.err;

    for (const std::string& image : {a, b}) {
        run_ok("cp --sparse=always '" + image + "' '" + image + ".copy' && mv '" + image +
               ".copy' '" + image + "'");
    }
    const Areas areas = areas_of(read_bytes(a));
    const uint64_t zeros =
        areas.data_start + (mshowfat_first_cluster(a, "::/ZEROS.BIN") - 2) * areas.cluster_bytes;
    const uint64_t added =
        areas.data_start + (mshowfat_first_cluster(b, "::/NEW.BIN") - 2) * areas.cluster_bytes;
    if (first_data(a, zeros + mib) < zeros + 2 * mib) GTEST_SKIP() << "no holes here";
    ASSERT_GE(first_data(b, zeros + mib), zeros + 2 * mib);
    ASSERT_GE(first_data(a, added + mib), added + 2 * mib);
    ASSERT_EQ(first_data(b, added + mib), added + mib);

    const Ran sparse = tool("--compare a.img b.img");
    EXPECT_EQ(sparse.status, 4) << sparse.err;
    EXPECT_EQ(sparse.out, whole.out);
    std::set<uint64_t> data_clusters;
    for (const uint64_t at : cmp_offsets(a, b)) {
        if (at >= areas.data_start)
            data_clusters.insert((at - areas.data_start) / areas.cluster_bytes + 2);
    }
    ASSERT_EQ(data_clusters.size(), 3 * mib / 2048);
    EXPECT_EQ(section_numbers(sparse.out, kData), data_clusters) << sparse.out;
}

}  // namespace
}  // namespace zv::test

// The report of --compare on pairs of volumes from the image builder, each pair made to
// show one rule: runs of like FAT entries, a cross-link's owners, bytes past a file's
// size, a file whose chain grew past its size, and a volume cut short.
#include "check/compare_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/exit_status.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/check/check_images.h"

namespace zv::batch {
namespace {

using host::FatImageBuilder;
using host::Geometry;

struct Compared {
    int status = 0;
    std::string text;
    CompareFailure failure;
};

Compared compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    auto va = host::FatVolume::open(host::memory_source(a));
    auto vb = host::FatVolume::open(host::memory_source(b));
    EXPECT_TRUE(va.volume && vb.volume) << va.error << vb.error;
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    Compared c;
    c.status = run_compare(*va.volume, *vb.volume, "a.img", "b.img", false, out, c.failure);
    std::fclose(out);
    c.text.assign(buffer, length);
    std::free(buffer);
    return c;
}

// The lines of the section headed `heading`.
std::string section(const std::string& text, const std::string& heading) {
    const size_t from = text.find(heading);
    if (from == std::string::npos) return "(no " + heading + ")";
    size_t end = text.find('\n', from) + 1;
    const size_t body = end;
    while (end < text.size() && text.compare(end, 2, "  ") == 0) end = text.find('\n', end) + 1;
    return text.substr(body, end - body);
}

const char* const kFats = "FAT entries that differ";
const char* const kData = "Data clusters whose bytes differ";
const char* const kFiles = "Files and directories that differ:";

std::vector<uint8_t> bytes_of(size_t size, uint8_t seed) {
    return zv::test::patterned_bytes(size, seed);
}

TEST(CompareReport, AFileGrownInPlaceGivesOneLineForItsRunOfNewLinks) {
    FatImageBuilder a(Geometry::fat16(34000));
    a.add_file("G.BIN", bytes_of(4000, 1), {20, 21});
    FatImageBuilder b(Geometry::fat16(34000));
    std::vector<uint8_t> grown = bytes_of(4000, 1);
    const std::vector<uint8_t> more = bytes_of(8000, 2);
    grown.insert(grown.end(), more.begin(), more.end());
    b.add_file("G.BIN", grown, {20, 21, 22, 23, 24, 25});

    const Compared c = compare(a.image(), b.image());
    EXPECT_EQ(c.status, exit_status::kFaultsFound) << c.failure.reason;
    EXPECT_EQ(section(c.text, kFats),
              "  21: A FFFFh end of chain, file /G.BIN | B 0016h, file /G.BIN\n"
              "  22-24: A 0000h free | B each to the next (0017h-0019h), file /G.BIN\n"
              "  25: A 0000h free | B FFFFh end of chain, file /G.BIN\n");
    EXPECT_EQ(section(c.text, kData),
              "  21: A file /G.BIN | B file /G.BIN\n"
              "  22-25: A free | B file /G.BIN\n");
    EXPECT_EQ(section(c.text, kFiles),
              "  changed: directory /, in its sectors before the clusters\n"
              "  grown: file /G.BIN, 4000 bytes in A, 12000 bytes in B, clusters 20-21 in A, "
              "clusters 20-25 in B\n");
}

TEST(CompareReport, AnEntryThatACrossLinkRunsThroughNamesBothOwners) {
    auto pair = [](bool linked) {
        FatImageBuilder v(Geometry::fat16(34000));
        v.add_file("A.BIN", bytes_of(6000, 3), {30, 31, 32});
        v.add_file("B.BIN", bytes_of(4000, 4), {40, 41});
        if (linked) {
            v.set_fat_entry(41, 31);  // B.BIN runs into A.BIN
            v.set_fat_entry(32, 33);  // and both on past A.BIN's end
            v.set_fat_entry(33, 0xFFFF);
        }
        return v.image();
    };
    const Compared c = compare(pair(false), pair(true));
    EXPECT_EQ(c.status, exit_status::kFaultsFound);
    EXPECT_EQ(section(c.text, kFats),
              "  32: A FFFFh end of chain, file /A.BIN | B 0021h, cross-link: file /A.BIN; file "
              "/B.BIN\n"
              "  33: A 0000h free | B FFFFh end of chain, cross-link: file /A.BIN; file /B.BIN\n"
              "  41: A FFFFh end of chain, file /B.BIN | B 001Fh, file /B.BIN\n");
    // No byte moved: each file's content lies where it lay.
    EXPECT_EQ(section(c.text, kData), "  none\n");
    EXPECT_EQ(section(c.text, kFiles), "  none\n");
}

TEST(CompareReport, BytesPastAFilesSizeDifferInTheClusterButNotInTheFile) {
    FatImageBuilder builder(Geometry::fat16(34000));
    builder.add_file("X.BIN", bytes_of(3000, 5), {10, 11});
    const std::vector<uint8_t> a = builder.image();
    zv::test::RawVolume b = zv::test::RawVolume::decode(a);
    // 3,000 bytes end 952 bytes into the second cluster; a byte after them changes.
    b.bytes[b.cluster_offset(11) + 2000] ^= 0xFF;
    Compared c = compare(a, b.bytes);
    EXPECT_EQ(c.status, exit_status::kFaultsFound);
    EXPECT_EQ(section(c.text, kData), "  11: A file /X.BIN | B file /X.BIN\n");
    EXPECT_EQ(section(c.text, kFiles), "  none\n");
    // A byte within it is the file's own.
    b.bytes[b.cluster_offset(11) + 900] ^= 0xFF;
    c = compare(a, b.bytes);
    EXPECT_EQ(section(c.text, kFiles),
              "  changed: file /X.BIN, 3000 bytes, clusters 10-11; bytes differ in 11\n");
}

TEST(CompareReport, AVolumeCutShortIsAFailureNamingItsSide) {
    FatImageBuilder builder(Geometry::fat16(34000));
    builder.add_file("X.BIN", bytes_of(30000, 6));
    const std::vector<uint8_t> whole = builder.image();
    // B ends inside X.BIN's clusters: its check and its FAT are whole, its data is not.
    zv::test::RawVolume raw = zv::test::RawVolume::decode(whole);
    std::vector<uint8_t> cut(whole.begin(),
                             whole.begin() + static_cast<std::ptrdiff_t>(raw.cluster_offset(5)));
    const Compared c = compare(whole, cut);
    EXPECT_EQ(c.status, exit_status::kFailure);
    EXPECT_EQ(c.failure.side, CompareFailure::Side::B);
    EXPECT_NE(c.failure.reason.find("the image ends at byte"), std::string::npos)
        << c.failure.reason;
    EXPECT_NE(c.text.find("Stopped: the image ends at byte"), std::string::npos) << c.text;
}

}  // namespace
}  // namespace zv::batch

// --owner through the real binary: its text lines, a ddrescue map written by hand against
// the sectors that istat gives, and the status of a map that cannot be read or parsed.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

class OwnerCommand : public ToolInFolder {
  protected:
    // A FAT16 volume of 2,048-byte clusters (4 sectors) with two files and free space after.
    void SetUp() override {
        image_ = path("two_files.img");
        run_ok("mkfs.fat -C -F 16 -s 4 '" + image_ + "' 20480 >/dev/null");
        tree_.write("a", std::string(20'000, 'a'));
        tree_.write("b", std::string(9'000, 'b'));
        run_ok("mcopy -i '" + image_ + "' '" + path("a") + "' ::A.BIN");
        run_ok("mcopy -i '" + image_ + "' '" + path("b") + "' '::Second file.bin'");
    }

    // The sectors of `name`'s data in order, as istat lists them.
    std::vector<uint64_t> sectors_of(const std::string& name) {
        const std::string inode = run_ok("ifind -n '" + name + "' '" + image_ + "'");
        const std::string out = run_ok("istat '" + image_ + "' " + inode);
        std::istringstream in(out.substr(out.find("Sectors:") + 8));
        std::vector<uint64_t> sectors;
        for (uint64_t s = 0; in >> s;) {
            if (s != 0) sectors.push_back(s);
        }
        return sectors;
    }

    std::string image_;
};

TEST_F(OwnerCommand, ClustersGiveOneLineForEachRunWithTheSameAnswer) {
    const uint32_t a = mshowfat_first_cluster(image_, "::/A.BIN");
    const uint32_t b = mshowfat_first_cluster(image_, "::/Second file.bin");
    ASSERT_EQ(b, a + 10);  // A.BIN's 20,000 bytes take 10 clusters
    const Ran ran =
        tool("--owner two_files.img " + std::to_string(b + 5) + " 0-" + std::to_string(a) + " " +
             std::to_string(a + 1) + "-" + std::to_string(b + 4) + " 10212-10220");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    const std::string c = std::to_string(a);
    EXPECT_EQ(ran.out,
              "Clusters of two_files.img, a FAT16 volume of 10211 clusters (2-10212) of 2048 "
              "bytes\n"
              "0-1: reserved\n" +
                  (a > 2 ? "2-" + std::to_string(a - 1) + ": free\n" : std::string()) + c + "-" +
                  std::to_string(a + 9) +
                  ": file /A.BIN, places 1-10 of its chain, bytes 0-19999\n" + std::to_string(b) +
                  "-" + std::to_string(b + 4) +
                  ": file /Second file.bin, places 1-5 of its chain, bytes 0-8999\n" +
                  std::to_string(b + 5) + ": free\n" +
                  "10212: free\n"
                  "10213-10220: outside the volume\n");
}

TEST_F(OwnerCommand, ADdrescueMapNamesTheFileItsBadAreaHitsAndHowManyBytes) {
    const std::vector<uint64_t> a = sectors_of("A.BIN");
    ASSERT_EQ(a.size(), 40u);  // 10 clusters of 4 sectors
    ASSERT_EQ(a[21], a[20] + 1);
    // A bad area from 100 bytes into A's 21st sector to 100 bytes into its 22nd: both
    // sectors count as hit. Another area, not yet tried, lies in free space near the end.
    const uint64_t bad = a[20] * 512 + 100;
    const uint64_t free_sector = 40'000;
    ASSERT_EQ(run_command("ifind -d 40000 '" + image_ + "'").output, "Inode not found\n");
    char map[512];
    std::snprintf(map, sizeof map,
                  "# Mapfile. Created by GNU ddrescue version 1.27\n"
                  "# current_pos  current_status  current_pass\n"
                  "0x%08llX     +               1\n"
                  "#      pos        size  status\n"
                  "0x00000000  0x%08llX  +\n"
                  "0x%08llX  0x00000200  -\n"
                  "0x%08llX  0x%08llX  +\n"
                  "0x%08llX  0x00000400  ?\n",
                  static_cast<unsigned long long>(bad), static_cast<unsigned long long>(bad),
                  static_cast<unsigned long long>(bad), static_cast<unsigned long long>(bad + 512),
                  static_cast<unsigned long long>(free_sector * 512 - bad - 512),
                  static_cast<unsigned long long>(free_sector * 512));
    tree_.write("bad_area_in_a_file_and_free_space.map", map);

    const Ran ran = tool("--owner two_files.img --ddrescue bad_area_in_a_file_and_free_space.map");
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.err, "");
    // Sectors 116 on are the clusters; A.BIN starts in cluster 3, its 21st sector is the
    // first of its 6th cluster.
    const uint64_t cluster = (a[20] - 116) / 4 + 2;
    const std::string first = std::to_string(a[20]);
    EXPECT_EQ(
        ran.out,
        "ddrescue map bad_area_in_a_file_and_free_space.map: 2 areas not finished, 1536 bytes\n"
        "Sectors of 512 bytes, counted from the start of two_files.img; the FAT16 volume "
        "begins at sector 0, its clusters of 2048 bytes at sector 116\n" +
            first + "-" + std::to_string(a[21]) + ": cluster " + std::to_string(cluster) +
            ": file /A.BIN, place 6 of its chain, bytes 10240-11263\n"
            "40000-40001: cluster " +
            std::to_string((40'000 - 116) / 4 + 2) +
            ": free\n"
            "Files hit:\n"
            "  file /A.BIN: 1024 of its 20000 bytes\n");
}

TEST_F(OwnerCommand, AMapThatCannotBeReadOrParsedIsStatus1WithOneLine) {
    tree_.write("not_a_map.txt", "Hello\n");
    tree_.write("bad_status.map", "0x0 +\n0x0 0x200 X\n");
    const struct {
        const char* name;
        const char* map;
        const char* line;
    } cases[] = {
        {"missing", "nowhere.map", "zanthorvexillian: --ddrescue nowhere.map: No such file"},
        {"directory", ".", "zanthorvexillian: --ddrescue .: "},
        {"not_a_map", "not_a_map.txt", "--ddrescue not_a_map.txt: line 1: expected the current"},
        {"bad_status", "bad_status.map",
         "--ddrescue bad_status.map: line 2: status \"X\" is not one of ? * / - +"},
    };
    for (const auto& c : cases) {
        const Ran ran = tool(std::string("--owner two_files.img --ddrescue ") + c.map);
        EXPECT_EQ(ran.status, 1) << c.name;
        EXPECT_EQ(ran.out, "") << c.name;
        EXPECT_NE(ran.err.find(c.line), std::string::npos) << c.name << ": " << ran.err;
        EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << c.name << ran.err;
    }
    // A malformed LIST is an option error.
    const Ran list = tool("--owner two_files.img 12-x");
    EXPECT_EQ(list.status, 2);
    EXPECT_NE(list.err.find("--owner 12-x: not a number or a range"), std::string::npos);
}

}  // namespace
}  // namespace zv::test

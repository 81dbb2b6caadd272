// The picture that the real binary draws, read back by an outside PNG decoder: each
// square in the colour of its cluster, held against the FAT decoded from the raw bytes and
// the chain that mtools gives, and a map too big for one cluster a square.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "host/imaging/demo_volume.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

using PictureCommand = ToolInFolder;

// The colour of each square, as the picture's legend defines it; written here, not
// taken from the tool.
const char* colour_of(uint32_t cluster, uint32_t value, uint32_t last_cluster, bool marked) {
    if (cluster < 2) return "55FF55";
    if (cluster > last_cluster) return "262626";
    if (marked) return "FFFFFF";
    if (value == 0) return "5E5E5E";
    if (value == 0xFFF7) return "FFA0A0";
    if (value >= 0xFFF8) return "BCACFF";
    return "00D8A8";
}

TEST_F(PictureCommand, PictureSquaresHaveTheColoursOfTheirClusters) {
    const std::vector<uint8_t> demo = host::make_demo_volume();
    tree_.write("demo.img", demo);
    const Ran ran = tool("--picture demo.png demo.img --highlight FRAGMENT.DAT");
    ASSERT_EQ(ran.status, 0) << ran.err;

    // The FAT decoded from the raw bytes; the file's chain from mshowfat.
    const size_t fat = size_t{word_at(demo, 0x0E)} * 512;
    const size_t entries = size_t{word_at(demo, 0x16)} * 512 / 2;
    const std::string chain = run_ok("mshowfat -i '" + path("demo.img") + "' ::FRAGMENT.DAT");
    std::vector<bool> marked(entries);
    for (size_t at = chain.find('<'); at != std::string::npos; at = chain.find_first_of("<", at)) {
        // Runs such as <40-43> <90-91>.
        size_t end = 0;
        const unsigned long first = std::stoul(chain.substr(at + 1), &end);
        unsigned long last = first;
        if (chain[at + 1 + end] == '-') last = std::stoul(chain.substr(at + 2 + end));
        for (unsigned long c = first; c <= last; ++c) marked[c] = true;
        at += 1;
    }
    // An indexed-colour PNG of 4 bits a pixel: the picture has fewer than 16 colours.
    std::istringstream format(run_ok("python3 '" + std::string(ZV_SOURCE_DIR) +
                                     "/tests/picture/png_pixels.py' '" + path("demo.png") +
                                     "' --format"));
    unsigned colour_type = 0, depth = 0, palette = 0;
    format >> colour_type >> depth >> palette;
    EXPECT_EQ(colour_type, 3u);
    EXPECT_EQ(depth, 4u);
    EXPECT_LE(palette, 16u);
    const uint32_t last_cluster = 8474 + 1;
    const std::string squares =
        run_ok("python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py' '" +
               path("demo.png") + "' 52 " + std::to_string(entries));
    std::istringstream lines(squares);
    size_t width = 0, height = 0;
    lines >> width >> height;
    EXPECT_EQ(width, 1280u);
    EXPECT_LE(height, 2048u);
    size_t highlighted = 0;
    EXPECT_EQ(height, 52 + entries / 256 * 5 + 60);
    for (uint32_t c = 0; c < entries; ++c) {
        std::string colour;
        lines >> colour;
        const uint32_t value = word_at(demo, fat + 2 * c);
        ASSERT_EQ(colour, colour_of(c, value, last_cluster, marked[c]))
            << "cluster " << c << " value " << value;
        highlighted += colour == "FFFFFF" ? 1 : 0;
    }
    EXPECT_GT(highlighted, 4u);
}

// Two clusters to a square, drawn from the FAT as it is read and, with --highlight, from
// the FAT held whole for the chain's walk: the same classes either way.
TEST_F(PictureCommand, ABigMapGivesEachSquareItsHighestClass) {
    host::FatImageBuilder builder(host::Geometry::fat32(140000));
    const uint32_t last = builder.layout().last_cluster();
    builder.mark_bad(101);                                          // with free 100
    builder.add_file("F.DAT", std::string(1024, 'f'), {102, 103});  // P and E together
    builder.add_file("G.DAT", std::string(512, 'g'), {105});        // E with free 104
    builder.mark_bad(108);                                          // with E 109
    builder.add_file("H.DAT", std::string(512, 'h'), {109});
    builder.add_file("K.DAT", std::string(1536, 'k'), {110, 111, 112});  // P, P; then E, free
    builder.write_to(path("big.img"));
    EXPECT_GT(last, (2048u - 52 - 60) / 5 * 256) << "more clusters than squares at one a square";

    struct Run {
        const char* options;
        const char* square_51;  // clusters 102 and 103
    };
    for (const Run& run : {Run{"", "BCACFF"}, Run{"--highlight F.DAT", "FFFFFF"}}) {
        SCOPED_TRACE(run.options);
        const Ran ran = tool("--picture big.png big.img " + std::string(run.options));
        ASSERT_EQ(ran.status, 0) << ran.err;
        const std::string squares =
            run_ok("python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py' '" +
                   path("big.png") + "' 52 60");
        std::istringstream lines(squares);
        size_t width = 0, height = 0;
        lines >> width >> height;
        EXPECT_LE(height, 2048u);
        std::vector<std::string> colours(60);
        for (auto& colour : colours) lines >> colour;
        EXPECT_EQ(colours[0], "55FF55") << "entries 0 and 1";
        EXPECT_EQ(colours[1], "BCACFF") << "cluster 2, the root's end, over free 3";
        EXPECT_EQ(colours[50], "FFA0A0") << "clusters 100 and 101: bad over free";
        EXPECT_EQ(colours[51], run.square_51) << "clusters 102 and 103";
        EXPECT_EQ(colours[52], "BCACFF") << "clusters 104 and 105: end over free";
        EXPECT_EQ(colours[53], "5E5E5E") << "clusters 106 and 107: free";
        EXPECT_EQ(colours[54], "FFA0A0") << "clusters 108 and 109: bad over end";
        EXPECT_EQ(colours[55], "00D8A8") << "clusters 110 and 111: both point on";
        EXPECT_EQ(colours[56], "BCACFF") << "clusters 112 and 113: end over free";
    }
}

}  // namespace
}  // namespace zv::test

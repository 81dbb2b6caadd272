// The picture of an exFAT volume: each square in the colour of the character that --print
// gives its cluster, read back by the test's own PNG decoder, with a file highlighted; and
// squares of several clusters folded from map characters, faults and the highlight
// outranking every class.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "picture/map_picture.h"
#include "picture/map_squares.h"
#include "tests/support/exfat_fixture.h"
#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

using ExfatPicture = ToolInFolder;

// The legend's colour of a map character as --print writes it; written here, not taken
// from the tool.
std::string colour_of(char c) {
    if (std::islower(static_cast<unsigned char>(c))) return "FFFFFF";  // "o" too
    switch (c) {
        case 'S':
            return "55FF55";
        case '0':
            return "5E5E5E";
        case 'P':
            return "00D8A8";
        case 'E':
            return "BCACFF";
        case 'B':
            return "FFA0A0";
        case ' ':
            return "262626";  // past the last cluster
    }
    return "?";
}

TEST_F(ExfatPicture, EachSquareHasTheColourOfItsClustersCharacter) {
    for (const char* fixture : {"main", "sector4k"}) {
        SCOPED_TRACE(fixture);
        const ExfatImage image(fixture);
        const bool has_file = std::string(fixture) == "main";
        const std::string highlight = has_file ? " --highlight FRAGMENTED.BIN" : "";
        const Ran print = tool("--print '" + image.path() + "'" + highlight);
        ASSERT_EQ(print.status, 0) << print.err;
        std::string chars;
        std::istringstream lines(print.out);
        for (std::string line; std::getline(lines, line);)
            chars += line.substr(line.find(": ") + 2);
        ASSERT_GT(chars.size(), 256u);
        EXPECT_EQ(chars.find_first_of("pe") != std::string::npos, has_file);

        const Ran drawn = tool("--picture map.png '" + image.path() + "'" + highlight);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        std::istringstream squares(run_ok("python3 '" + std::string(ZV_SOURCE_DIR) +
                                          "/tests/picture/png_pixels.py' '" + path("map.png") +
                                          "' 52 " + std::to_string(chars.size())));
        size_t width = 0, height = 0;
        squares >> width >> height;
        EXPECT_EQ(width, 1280u);
        EXPECT_EQ(height, 52 + (chars.size() + 255) / 256 * 5 + 60) << "one cluster to a square";
        for (size_t c = 0; c < chars.size(); ++c) {
            std::string colour;
            squares >> colour;
            ASSERT_EQ(colour, colour_of(chars[c])) << "cluster " << c << " '" << chars[c] << "'";
        }
    }
}

// Squares of four clusters each: a square shows the highest class among its characters,
// and a fault or a highlighted cluster outranks them all; the counts go by the characters.
TEST(ExfatSquares, FoldTheirCharactersHighestFirst) {
    const std::string chars =
        "SS00"
        "0P00"
        "PPPE"
        "0B0E"
        "0000"
        "PP00"
        "P0E0";
    batch::ClusterSet highlighted(chars.size()), faults(chars.size());
    highlighted[21] = true;
    faults[24] = true;
    highlighted[25] = true;  // the fault wins
    // 2 rows of 256 squares at most: 4 clusters to a square for 2,048 positions, of which
    // the first 28 are clusters.
    const uint64_t positions = 2048;
    batch::MapSquares squares(positions, static_cast<uint32_t>(chars.size() - 1), 2, &highlighted,
                              &faults);
    ASSERT_EQ(squares.per_square(), 4u);
    // Square 0 holds clusters 2 and 3 besides the reserved ones. In three calls, the middle one
    // starting inside a square.
    const auto bytes = [&](size_t from, size_t to) {
        return std::span(reinterpret_cast<const uint8_t*>(chars.data()) + from, to - from);
    };
    squares.add_chars(0, bytes(0, 6));
    squares.add_chars(6, bytes(6, 17));
    squares.add_chars(17, bytes(17, chars.size()));
    using batch::SquareClass;
    const std::vector<SquareClass> expected = {batch::kFree,  batch::kPointing, batch::kEnd,
                                               batch::kBad,   batch::kFree,     batch::kHighlighted,
                                               batch::kFault, batch::kPast};
    for (size_t s = 0; s < expected.size(); ++s) EXPECT_EQ(squares.at(s), expected[s]) << s;
    EXPECT_EQ(squares.free_clusters(), 15u);
    EXPECT_EQ(squares.bad_clusters(), 1u);
    EXPECT_EQ(squares.used_clusters(), 10u);
}

}  // namespace
}  // namespace zv::test

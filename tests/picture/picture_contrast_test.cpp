// The picture as a person sees it: every class of square stands out from the background
// and from free by the web's contrast rule for graphics (3:1 in relative luminance), the
// squares are kept apart by a gutter of the background, and the title is text of a size
// and contrast that can be read at 100 %. Everything is measured on the PNG's own pixels,
// decoded outside the tool.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::test {
namespace {

// The geometry that the README and the manual give: 4 × 4 squares, 5 pixels from one to
// the next, 256 to a row, the first row under a title strip of 52 pixels.
constexpr uint32_t kPitch = 5;
constexpr uint32_t kSide = 4;
constexpr uint32_t kPerRow = 256;
constexpr uint32_t kMapTop = 52;

using Rgb = std::array<uint8_t, 3>;

std::string hex(const Rgb& c) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X%02X%02X", c[0], c[1], c[2]);
    return text;
}

// WCAG 2's relative luminance and contrast ratio.
double luminance(const Rgb& c) {
    double sum = 0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double s = c[static_cast<size_t>(i)] / 255.0;
        sum += weights[i] * (s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4));
    }
    return sum;
}
double contrast(const Rgb& a, const Rgb& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(uint32_t x, uint32_t y) const {
        const size_t i = (size_t{y} * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Decodes `png` with the tests' own zlib-only decoder into a PPM, and reads that.
Picture decode(const TempTree& tree, const std::string& png) {
    const std::string ppm = tree.path("picture.ppm").string();
    run_ok("python3 '" + std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py' '" + png +
           "' --ppm '" + ppm + "'");
    const std::vector<uint8_t> bytes = read_bytes(ppm);
    Picture picture;
    std::istringstream header(
        std::string(bytes.begin(), bytes.begin() + std::min<size_t>(32, bytes.size())));
    std::string magic;
    unsigned depth = 0;
    header >> magic >> picture.width >> picture.height >> depth;
    EXPECT_EQ(magic, "P6");
    const size_t pixels = size_t{picture.width} * picture.height * 3;
    if (bytes.size() >= pixels)
        picture.rgb.assign(bytes.end() - static_cast<std::ptrdiff_t>(pixels), bytes.end());
    EXPECT_EQ(picture.rgb.size(), pixels) << "the PPM is cut short";
    return picture;
}

class PictureContrast : public ::testing::Test {
  protected:
    // Runs the tool in the temporary folder on `arguments` and gives its status.
    int tool(const std::string& arguments) {
        const std::string command =
            "cd '" + tree_.root().string() + "' && timeout 60 '" + ZV_BINARY + "' " + arguments;
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempTree tree_{"picture"};
};

TEST_F(PictureContrast, EveryClassStandsOutFromTheBackgroundAndFromFree) {
    // One square of each class at a cluster chosen here, so that the test knows each
    // square's class without asking the tool.
    host::FatImageBuilder builder(host::Geometry::fat16(34000));
    builder.add_file("A.DAT", std::string(3 * 2048, 'a'), {10, 11, 12});
    builder.add_file("H.DAT", std::string(2 * 2048, 'h'), {20, 21});
    builder.mark_bad(30);
    builder.add_file("X.DAT", std::string(2048, 'x'), {40});
    builder.set_fat_entry(40, 40);  // a loop on itself: a fault
    builder.add_file("D.DAT", std::string(2048, 'd'), {50});
    const uint32_t last = builder.layout().last_cluster();
    std::vector<uint8_t> image = builder.image();
    // D.DAT deleted as DOS deletes: the first byte of its name and its chain.
    const std::string name = "D       DAT";
    const auto entry = std::search(image.begin(), image.end(), name.begin(), name.end());
    ASSERT_NE(entry, image.end());
    *entry = 0xE5;
    const size_t fat = size_t{word_at(image, 0x0E)} * word_at(image, 0x0B);
    for (size_t copy = 0; copy < image[0x10]; ++copy) {
        const size_t at = fat + copy * size_t{word_at(image, 0x16)} * word_at(image, 0x0B) + 2 * 50;
        image[at] = image[at + 1] = 0;
    }
    write_bytes(tree_.path("all.img").string(), image);
    const uint32_t entries = uint32_t{word_at(image, 0x16)} * word_at(image, 0x0B) / 2;
    ASSERT_LT(last + 1, entries) << "the FAT has entries to spare";

    ASSERT_EQ(tool("--picture all.png all.img --highlight H.DAT --mark-faults --mark-deleted"), 4)
        << "the loop is a fault";
    const Picture picture = decode(tree_, tree_.path("all.png").string());
    ASSERT_EQ(picture.width, kPitch * kPerRow);
    const uint32_t map_bottom = kMapTop + (entries + kPerRow - 1) / kPerRow * kPitch;
    ASSERT_GT(picture.height, map_bottom) << "a legend under the map";

    const Rgb background = picture.at(0, 0);
    // The colour of the square of `cluster`, after checking that it is one colour and that
    // a gutter of the background sets it apart from its right and lower neighbours.
    auto square = [&](uint32_t cluster) {
        const uint32_t x = cluster % kPerRow * kPitch, y = kMapTop + cluster / kPerRow * kPitch;
        const Rgb colour = picture.at(x, y);
        std::string wrong;
        for (uint32_t dy = 0; dy < kPitch && wrong.empty(); ++dy) {
            for (uint32_t dx = 0; dx < kPitch && wrong.empty(); ++dx) {
                const Rgb expected = dx == kSide || dy == kSide ? background : colour;
                const Rgb seen = picture.at(x + dx, y + dy);
                if (seen != expected) {
                    wrong = hex(seen) + " at +" + std::to_string(dx) + ",+" + std::to_string(dy);
                }
            }
        }
        EXPECT_EQ(wrong, "") << "cluster " << cluster << ": not one square of " << hex(colour)
                             << " in a gutter of " << hex(background);
        return colour;
    };
    const Rgb free = square(100);

    const struct {
        const char* name;
        uint32_t cluster;
    } classes[] = {
        {"reserved", 0}, {"pointing", 10},    {"end", 12},     {"bad", 30},
        {"fault", 40},   {"highlighted", 20}, {"deleted", 50},
    };
    std::set<std::string> seen = {hex(free)};
    EXPECT_GE(contrast(free, background), 3.0) << "free " << hex(free);
    for (const auto& c : classes) {
        const Rgb colour = square(c.cluster);
        EXPECT_GE(contrast(colour, background), 3.0) << c.name << " " << hex(colour);
        EXPECT_GE(contrast(colour, free), 3.0) << c.name << " " << hex(colour);
        EXPECT_TRUE(seen.insert(hex(colour)).second) << c.name << " shares its colour";
    }
    EXPECT_EQ(hex(square(11)), hex(square(10))) << "P is P wherever it is";
    const Rgb past = square(last + 1);
    EXPECT_TRUE(seen.insert(hex(past)).second) << "past the last cluster looks like a cluster";

    // The legend, under the map, shows a swatch of every colour the map uses.
    std::set<std::string> legend;
    for (uint32_t y = map_bottom; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) legend.insert(hex(picture.at(x, y)));
    }
    for (const std::string& colour : seen) {
        EXPECT_TRUE(legend.count(colour)) << colour << " is not in the legend";
    }
}

// Every inked pixel of the title strip is text with 4.5:1 against the background, and the
// first line stands at least 11 pixels tall, as the capitals of a 16-pixel screen font do.
TEST_F(PictureContrast, TheTitleIsTextToReadAt100Percent) {
    ASSERT_EQ(tool("--picture demo.png --demo"), 0);
    const Picture picture = decode(tree_, tree_.path("demo.png").string());
    ASSERT_GT(picture.height, kMapTop);
    const Rgb background = picture.at(0, 0);
    uint32_t first_ink = kMapTop, ink_rows = 0;
    double faintest = 21;
    for (uint32_t y = 0; y < kMapTop; ++y) {
        bool ink = false;
        for (uint32_t x = 0; x < picture.width; ++x) {
            const Rgb colour = picture.at(x, y);
            if (colour == background) continue;
            ink = true;
            faintest = std::min(faintest, contrast(colour, background));
        }
        if (ink && first_ink == kMapTop) first_ink = y;
        if (ink && y == first_ink + ink_rows) ++ink_rows;
    }
    EXPECT_GE(faintest, 4.5) << "the title's faintest text";
    EXPECT_GE(ink_rows, 11u) << "the title's capitals, from row " << first_ink;
}

}  // namespace
}  // namespace zv::test

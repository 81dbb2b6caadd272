// The PNG encoder on rasters of its two bit depths, read back by the tests' zlib-only
// decoder: 4 bits a pixel for a small palette, an odd width's last half byte included,
// and 8 for a larger one.
#include "picture/png_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

Raster raster_of(uint32_t width, uint32_t height, size_t colours) {
    Raster raster{width, height, {}, {}};
    for (size_t i = 0; i < colours; ++i) {
        raster.palette.push_back({static_cast<uint8_t>(i * 11), static_cast<uint8_t>(255 - i),
                                  static_cast<uint8_t>(i * 7 + 1)});
    }
    for (uint32_t p = 0; p < width * height; ++p) {
        raster.pixels.push_back(static_cast<uint8_t>((p * 5 + p / width) % colours));
    }
    return raster;
}

// The P6 bytes that `raster` stands for.
std::string ppm_of(const Raster& raster) {
    std::string ppm =
        "P6\n" + std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n255\n";
    for (const uint8_t index : raster.pixels) {
        for (const uint8_t c : raster.palette[index]) ppm += static_cast<char>(c);
    }
    return ppm;
}

TEST(PngFile, EachDepthDecodesToThePixelsOfTheRaster) {
    struct Case {
        const char* name;
        Raster raster;
        const char* format;  // colour type, bit depth, palette size
    };
    const Case cases[] = {
        {"small_palette_odd_width", raster_of(7, 3, 11), "3 4 11"},
        {"full_small_palette", raster_of(16, 2, 16), "3 4 16"},
        {"larger_palette", raster_of(5, 4, 20), "3 8 20"},
    };
    test::TempTree tree("png");
    const std::string decoder = std::string(ZV_SOURCE_DIR) + "/tests/picture/png_pixels.py";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodedPng png = encode_png(c.raster);
        ASSERT_EQ(png.error, "");
        tree.write("p.png", png.bytes);
        const std::string png_path = tree.path("p.png").string();
        EXPECT_EQ(test::run_ok("python3 '" + decoder + "' '" + png_path + "' --format"),
                  std::string(c.format) + "\n");
        test::run_ok("python3 '" + decoder + "' '" + png_path + "' --ppm '" +
                     tree.path("p.ppm").string() + "'");
        EXPECT_EQ(tree.read("p.ppm"), ppm_of(c.raster));
    }
}

}  // namespace
}  // namespace zv::batch

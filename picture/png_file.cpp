#include "picture/png_file.h"

#include <png.h>

#include <csetjmp>

namespace zv::batch {

namespace {

struct Session {
    std::vector<uint8_t> bytes;
    std::string error;
    // Made before libpng starts, as encode() may not own anything.
    std::vector<png_color> palette;
    std::vector<uint8_t> packed_row;
};

void append_bytes(png_structp writer, png_bytep data, size_t length) {
    auto* session = static_cast<Session*>(png_get_io_ptr(writer));
    session->bytes.insert(session->bytes.end(), data, data + length);
}

void no_flush(png_structp) {}

// libpng jumps back to the setjmp of encode() once this returns.
void keep_error(png_structp writer, png_const_charp message) {
    auto* session = static_cast<Session*>(png_get_error_ptr(writer));
    session->error = std::string("libpng: ") + (message != nullptr ? message : "failed");
}

void ignore_warning(png_structp, png_const_charp) {}

// How the picture is encoded, chosen by measurement (bench/README.md, "The picture"): its
// few colours as 4-bit palette indices, which deflate both faster and smaller than bytes;
// every row unfiltered, since the rows repeat whole and a filter only costs time; zlib's
// default level, which gives nearly half the bytes of level 1 for a few milliseconds.
constexpr int kSmallDepth = 4;
constexpr size_t kSmallPalette = 16;
constexpr int kRowFilter = PNG_FILTER_NONE;
constexpr int kLevel = 6;

// Kept apart, with nothing in it that a longjmp could skip the destructor of.
bool encode(Session& session, const Raster& raster) {
    png_structp writer =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, keep_error, ignore_warning);
    if (writer == nullptr) {
        session.error = "libpng: cannot start a picture";
        return false;
    }
    png_infop info = png_create_info_struct(writer);
    if (info == nullptr) {
        png_destroy_write_struct(&writer, nullptr);
        session.error = "libpng: cannot start a picture";
        return false;
    }
    if (setjmp(*png_set_longjmp_fn(writer, std::longjmp, sizeof(std::jmp_buf))) != 0) {
        png_destroy_write_struct(&writer, &info);
        return false;
    }
    png_set_write_fn(writer, &session, append_bytes, no_flush);
    const int depth = raster.palette.size() <= kSmallPalette ? kSmallDepth : 8;
    png_set_IHDR(writer, info, raster.width, raster.height, depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(writer, info, session.palette.data(), static_cast<int>(session.palette.size()));
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, kRowFilter);
    png_set_compression_level(writer, kLevel);
    // Every pixel is an index that the raster took from its own palette, so libpng's check
    // of each one against the palette's length (a sixth of a picture's instructions) can
    // find nothing.
    png_set_check_for_invalid_index(writer, 0);
    png_write_info(writer, info);
    uint8_t* packed = session.packed_row.data();
    for (uint32_t row = 0; row < raster.height; ++row) {
        const uint8_t* pixels = raster.pixels.data() + size_t{row} * raster.width;
        if (depth == 8) {
            png_write_row(writer, pixels);
            continue;
        }
        // Two pixels a byte, the left one in the high half; the pairs in a loop without a
        // branch, which the compiler vectorises, and an odd last pixel apart.
        const uint32_t pairs = raster.width / 2;
        for (uint32_t i = 0; i < pairs; ++i) {
            packed[i] = static_cast<uint8_t>(pixels[2 * i] << 4 | pixels[2 * i + 1]);
        }
        if (raster.width % 2 != 0) packed[pairs] = static_cast<uint8_t>(pixels[2 * pairs] << 4);
        png_write_row(writer, packed);
    }
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return true;
}

}  // namespace

EncodedPng encode_png(const Raster& raster) {
    EncodedPng result;
    Session session;
    for (const Rgb& c : raster.palette) session.palette.push_back({c[0], c[1], c[2]});
    session.packed_row.resize(raster.width);
    if (!encode(session, raster)) {
        result.error = session.error;
        return result;
    }
    result.bytes = std::move(session.bytes);
    return result;
}

}  // namespace zv::batch

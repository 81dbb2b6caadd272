#include "picture/png_file.h"

#include <dlfcn.h>
#include <png.h>

#include <csetjmp>

namespace zv::batch {

namespace {

constexpr const char* kLibrary = "libpng16.so.16";

// The functions of libpng that the picture uses, looked up by name. Their types come from
// png.h, so a call cannot disagree with the library that the header describes.
struct Libpng {
    decltype(&png_create_write_struct) create_write_struct = nullptr;
    decltype(&png_create_info_struct) create_info_struct = nullptr;
    decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
    decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
    decltype(&png_set_write_fn) set_write_fn = nullptr;
    decltype(&png_get_io_ptr) get_io_ptr = nullptr;
    decltype(&png_get_error_ptr) get_error_ptr = nullptr;
    decltype(&png_set_IHDR) set_IHDR = nullptr;
    decltype(&png_set_PLTE) set_PLTE = nullptr;
    decltype(&png_set_filter) set_filter = nullptr;
    decltype(&png_set_compression_level) set_compression_level = nullptr;
    decltype(&png_write_info) write_info = nullptr;
    decltype(&png_write_row) write_row = nullptr;
    decltype(&png_write_end) write_end = nullptr;
};

template <typename Function>
void look_up(void* library, const char* name, Function& function, std::string& error) {
    if (!error.empty()) return;
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (function == nullptr) error = std::string(kLibrary) + " has no " + name;
}

Libpng load(std::string& error) {
    Libpng png;
    void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = std::string("cannot load ") + kLibrary + " (" +
                (why != nullptr ? why : "no reason given") + ")";
        return png;
    }
    look_up(library, "png_create_write_struct", png.create_write_struct, error);
    look_up(library, "png_create_info_struct", png.create_info_struct, error);
    look_up(library, "png_destroy_write_struct", png.destroy_write_struct, error);
    look_up(library, "png_set_longjmp_fn", png.set_longjmp_fn, error);
    look_up(library, "png_set_write_fn", png.set_write_fn, error);
    look_up(library, "png_get_io_ptr", png.get_io_ptr, error);
    look_up(library, "png_get_error_ptr", png.get_error_ptr, error);
    look_up(library, "png_set_IHDR", png.set_IHDR, error);
    look_up(library, "png_set_PLTE", png.set_PLTE, error);
    look_up(library, "png_set_filter", png.set_filter, error);
    look_up(library, "png_set_compression_level", png.set_compression_level, error);
    look_up(library, "png_write_info", png.write_info, error);
    look_up(library, "png_write_row", png.write_row, error);
    look_up(library, "png_write_end", png.write_end, error);
    return png;
}

// Loaded on the first picture and kept for the rest of the run.
const Libpng* libpng(std::string& error) {
    static std::string load_error;
    static const Libpng png = load(load_error);
    error = load_error;
    return load_error.empty() ? &png : nullptr;
}

struct Session {
    const Libpng* png = nullptr;
    std::vector<uint8_t> bytes;
    std::string error;
    // Made before libpng starts, as encode() may not own anything.
    std::vector<png_color> palette;
    std::vector<uint8_t> packed_row;
};

void append_bytes(png_structp writer, png_bytep data, size_t length) {
    // The io pointer is the session; only the loaded library can hand it back.
    std::string ignored;
    auto* session = static_cast<Session*>(libpng(ignored)->get_io_ptr(writer));
    session->bytes.insert(session->bytes.end(), data, data + length);
}

void no_flush(png_structp) {}

// libpng jumps back to the setjmp of encode() once this returns.
void keep_error(png_structp writer, png_const_charp message) {
    std::string ignored;
    auto* session = static_cast<Session*>(libpng(ignored)->get_error_ptr(writer));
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
    const Libpng& png = *session.png;
    png_structp writer =
        png.create_write_struct(PNG_LIBPNG_VER_STRING, &session, keep_error, ignore_warning);
    if (writer == nullptr) {
        session.error = "libpng: cannot start a picture";
        return false;
    }
    png_infop info = png.create_info_struct(writer);
    if (info == nullptr) {
        png.destroy_write_struct(&writer, nullptr);
        session.error = "libpng: cannot start a picture";
        return false;
    }
    if (setjmp(*png.set_longjmp_fn(writer, std::longjmp, sizeof(std::jmp_buf))) != 0) {
        png.destroy_write_struct(&writer, &info);
        return false;
    }
    png.set_write_fn(writer, &session, append_bytes, no_flush);
    const int depth = raster.palette.size() <= kSmallPalette ? kSmallDepth : 8;
    png.set_IHDR(writer, info, raster.width, raster.height, depth, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png.set_PLTE(writer, info, session.palette.data(), static_cast<int>(session.palette.size()));
    png.set_filter(writer, PNG_FILTER_TYPE_BASE, kRowFilter);
    png.set_compression_level(writer, kLevel);
    png.write_info(writer, info);
    uint8_t* packed = session.packed_row.data();
    for (uint32_t row = 0; row < raster.height; ++row) {
        const uint8_t* pixels = raster.pixels.data() + size_t{row} * raster.width;
        if (depth == 8) {
            png.write_row(writer, pixels);
            continue;
        }
        // Two pixels a byte, the left one in the high half.
        for (uint32_t x = 0; x < raster.width; x += 2) {
            const uint8_t right = x + 1 < raster.width ? pixels[x + 1] : 0;
            packed[x / 2] = static_cast<uint8_t>(pixels[x] << 4 | right);
        }
        png.write_row(writer, packed);
    }
    png.write_end(writer, info);
    png.destroy_write_struct(&writer, &info);
    return true;
}

}  // namespace

EncodedPng encode_png(const Raster& raster) {
    EncodedPng result;
    Session session;
    session.png = libpng(result.error);
    if (session.png == nullptr) return result;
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

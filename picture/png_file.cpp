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
    png.set_IHDR(writer, info, raster.width, raster.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png.write_info(writer, info);
    for (uint32_t row = 0; row < raster.height; ++row) {
        png.write_row(writer, raster.rgb.data() + size_t{row} * raster.width * 3);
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
    if (!encode(session, raster)) {
        result.error = session.error;
        return result;
    }
    result.bytes = std::move(session.bytes);
    return result;
}

}  // namespace zv::batch

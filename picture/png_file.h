// PNG encoding through libpng, which is loaded only when a picture is drawn, so that the
// PC program's start-up never pays for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/map_picture.h"

namespace zv::batch {

struct EncodedPng {
    std::vector<uint8_t> bytes;  // the whole file, on success
    std::string error;           // else the reason
};

// `raster` as an 8-bit RGB PNG.
EncodedPng encode_png(const Raster& raster);

}  // namespace zv::batch

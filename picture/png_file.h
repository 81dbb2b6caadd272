// PNG encoding through libpng.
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

// `raster` as an indexed-colour PNG: 4 bits a pixel for a palette of at most 16 colours,
// else 8. libpng refuses a palette of more than 256 (the error says so).
EncodedPng encode_png(const Raster& raster);

}  // namespace zv::batch

// The whole map as one picture: a square of 4 × 4 pixels per cluster, one pixel of the
// background between squares, 256 to a row, under a title strip with the volume's label,
// type and counts, and over a legend. A map that would stand taller than the picture
// allows gives each square 2^k clusters, and the title says so; such a square shows the
// highest class among its clusters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "map_text/batch_map.h"
#include "picture/map_squares.h"

namespace zv::batch {

inline constexpr uint32_t kSquarePixels = 4;
// A square and the gutter to its right and below it, which keeps neighbours of one colour
// apart.
inline constexpr uint32_t kSquarePitch = kSquarePixels + 1;
inline constexpr uint32_t kPictureWidth = kSquarePitch * kSquaresPerRow;
inline constexpr uint32_t kMaxPictureHeight = 2048;
inline constexpr uint32_t kTitleHeight = 52;  // the map's first row of squares starts here
inline constexpr uint32_t kLegendHeight = 60;
// The most rows of squares that fit between the title and the legend.
inline constexpr uint32_t kMostSquareRows =
    (kMaxPictureHeight - kTitleHeight - kLegendHeight) / kSquarePitch;

using Rgb = std::array<uint8_t, 3>;

// An indexed-colour picture: the picture has few colours, so each pixel is its colour's
// index in the palette.
struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Rgb> palette;
    std::vector<uint8_t> pixels;  // rows from the top, one palette index a pixel
};

struct PictureFacts {
    std::string label;      // code page 437 bytes
    std::string type_name;  // "FAT16", "exFAT"
    uint32_t cluster_count = 0;
};

// The squares of a map of `positions` positions, ready for MapSquares::add().
MapSquares picture_squares(const host::FatTypeTraits& traits, uint64_t positions,
                           uint32_t last_cluster, const ClusterSet* highlighted,
                           const ClusterSet* faults, const ClusterSet* deleted = nullptr);

// The squares of a map of `positions` positions given as map characters, ready for
// MapSquares::add_chars().
MapSquares character_squares(uint64_t positions, uint32_t last_cluster,
                             const ClusterSet* highlighted, const ClusterSet* faults,
                             const ClusterSet* deleted = nullptr);

// Draws the map whose every entry `squares` has taken in.
Raster draw_map_picture(const MapSquares& squares, const PictureFacts& facts);

}  // namespace zv::batch

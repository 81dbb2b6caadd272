// The whole map as one picture: a square of 4 × 4 pixels per cluster, one pixel of the
// background between squares, 256 to a row, under a title strip with the volume's label,
// type and counts, and over a legend. A map that would stand taller than the picture
// allows gives each square 2^k clusters, and the title says so; such a square shows the
// highest class among its clusters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "map_text/batch_map.h"
#include "map_text/fat_entries.h"

namespace zv::batch {

inline constexpr uint32_t kSquarePixels = 4;
// A square and the gutter to its right and below it, which keeps neighbours of one colour
// apart.
inline constexpr uint32_t kSquarePitch = kSquarePixels + 1;
inline constexpr uint32_t kSquaresPerRow = 256;
inline constexpr uint32_t kPictureWidth = kSquarePitch * kSquaresPerRow;
inline constexpr uint32_t kMaxPictureHeight = 2048;
inline constexpr uint32_t kTitleHeight = 52;  // the map's first row of squares starts here
inline constexpr uint32_t kLegendHeight = 60;

struct Raster {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // rows from the top, 3 bytes a pixel
};

struct PictureFacts {
    std::string label;      // code page 437 bytes
    std::string type_name;  // "FAT16"
    uint32_t cluster_count = 0;
};

// How many clusters one square shows for a map of `positions` entries: the smallest
// power of two that keeps the picture within kMaxPictureHeight.
uint32_t clusters_per_square(size_t positions);

// Draws the map of `entries`, with `highlighted` and `faults` (either may be null).
Raster draw_map_picture(const FatEntries& entries, const ClusterSet* highlighted,
                        const ClusterSet* faults, const PictureFacts& facts);

}  // namespace zv::batch

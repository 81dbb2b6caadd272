#include "picture/map_picture.h"

#include <algorithm>
#include <cstring>

#include "host/cp437/printable.h"
#include "picture/tiny_font.h"

namespace zv::batch {

namespace {

struct ClassStyle {
    Rgb colour;
    const char* legend;
};

// The classes' colours sit on a black background, and free is a grey that stands out from
// it by 3:1 (relative luminance, as the web's contrast rule for graphics measures it).
// Every class a person must tell from free and from the background is at least 3:1 away
// from both, which leaves only light colours above free. The hues stay near the screens'
// (S green, B red, P and E blue-green and blue), pulled apart so that the E at the end of
// a run of P shows; a free cluster that a deleted file would take back is orange. Past the last
// cluster is no cluster at all, so it is barely above the background. One row for each SquareClass,
// in its order.
constexpr auto kStyles = std::to_array<ClassStyle>({
    {{0x26, 0x26, 0x26}, "PAST THE LAST CLUSTER"},
    {{0x55, 0xFF, 0x55}, "S RESERVED"},
    {{0x5E, 0x5E, 0x5E}, "0 FREE"},
    {{0xFF, 0xB0, 0x40}, "d DELETED, FREE"},
    {{0x00, 0xD8, 0xA8}, "P POINTS ON"},
    {{0xBC, 0xAC, 0xFF}, "E END OF CHAIN"},
    {{0xFF, 0xA0, 0xA0}, "B BAD"},
    {{0xFF, 0xFF, 0xFF}, "HIGHLIGHTED"},
    {{0xFF, 0xFF, 0x55}, "! FAULT"},
});
constexpr std::array kLegendOrder = {
    kFree, kDeleted, kPointing, kEnd, kBad, kReserved, kHighlighted, kFault, kPast,
};
static_assert(kStyles.size() == kClassCount && kLegendOrder.size() == kClassCount,
              "every class has its colour and its place in the legend");

// The palette: the background first, so that a fresh canvas is all background, then the
// two greys of the text, then one colour for each class.
enum Ink : uint8_t { kBackground, kText, kTitleText, kFirstClassInk };
constexpr Rgb kBackgroundColour = {0x00, 0x00, 0x00};
constexpr Rgb kTextColour = {0xAA, 0xAA, 0xAA};
constexpr Rgb kTitleTextColour = {0xFF, 0xFF, 0xFF};
constexpr uint8_t ink_of(SquareClass c) {
    return static_cast<uint8_t>(uint8_t{kFirstClassInk} + uint8_t{c});
}

std::vector<Rgb> palette() {
    std::vector<Rgb> colours = {kBackgroundColour, kTextColour, kTitleTextColour};
    for (const ClassStyle& style : kStyles) colours.push_back(style.colour);
    return colours;
}

// The font is drawn at twice its size: its 7-pixel capitals are too small to read at
// 100 % on a screen of today's density.
constexpr uint32_t kTextScale = 2;
constexpr uint32_t kTextHeight = kGlyphHeight * kTextScale;
constexpr uint32_t kMargin = 8;
constexpr uint32_t kLineGap = 8;

// The legend is a table of kLegendColumns entries to a row under the map. Its widest
// text, past the last cluster's, comes last, in a row whose next column stays empty.
constexpr uint32_t kLegendColumns = 5;
constexpr uint32_t kLegendColumnWidth = kPictureWidth / kLegendColumns;
constexpr uint32_t kLegendTop = 10;  // below the map's last row
constexpr uint32_t kLegendRowPitch = 24;
constexpr uint32_t kSwatch = 14;  // a frame of the text's grey around the colour
constexpr uint32_t kSwatchGap = 8;
static_assert(kTitleHeight >= 2 * kMargin + 2 * kTextHeight + kLineGap, "two lines of title");
static_assert(kLegendHeight >= kLegendTop + (kLegendOrder.size() + kLegendColumns - 1) /
                                                kLegendColumns * kLegendRowPitch,
              "a new class needs a taller legend");

class Canvas {
  public:
    Canvas(uint32_t width, uint32_t height) : raster_{width, height, palette(), {}} {
        raster_.pixels.assign(size_t{width} * height, kBackground);
    }
    uint8_t* row(uint32_t y) { return raster_.pixels.data() + size_t{y} * raster_.width; }
    void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint8_t ink) {
        if (x >= raster_.width) return;
        const uint32_t span = std::min(w, raster_.width - x);
        for (uint32_t at = y; at < std::min(y + h, raster_.height); ++at) {
            std::memset(row(at) + x, ink, span);
        }
    }
    // Draws `text` at kTextScale with its top left at x, y; gives the x after it.
    uint32_t text(uint32_t x, uint32_t y, const std::string& text, uint8_t ink) {
        for (const char c : text) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                for (int line = 0; line < kGlyphHeight; ++line) {
                    if (glyph_pixel(static_cast<uint8_t>(c), column, line)) {
                        fill(x + static_cast<uint32_t>(column) * kTextScale,
                             y + static_cast<uint32_t>(line) * kTextScale, kTextScale, kTextScale,
                             ink);
                    }
                }
            }
            x += kGlyphAdvance * kTextScale;
        }
        return x;
    }
    Raster take() { return std::move(raster_); }

  private:
    Raster raster_;
};

std::string grouped(uint64_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<size_t>(at), ",");
    }
    return digits;
}

}  // namespace

MapSquares picture_squares(const host::FatTypeTraits& traits, uint64_t positions,
                           uint32_t last_cluster, const ClusterSet* highlighted,
                           const ClusterSet* faults, const ClusterSet* deleted) {
    return MapSquares(traits, positions, last_cluster, kMostSquareRows, highlighted, faults,
                      deleted);
}

MapSquares character_squares(uint64_t positions, uint32_t last_cluster,
                             const ClusterSet* highlighted, const ClusterSet* faults,
                             const ClusterSet* deleted) {
    return MapSquares(positions, last_cluster, kMostSquareRows, highlighted, faults, deleted);
}

Raster draw_map_picture(const MapSquares& squares, const PictureFacts& facts) {
    const uint32_t per_square = squares.per_square();
    const uint32_t rows = squares.rows();
    const uint32_t map_height = rows * kSquarePitch;
    Canvas canvas(kPictureWidth, kTitleHeight + map_height + kLegendHeight);

    const std::string label = facts.label.empty() ? "NO NAME" : host::printable(facts.label);
    canvas.text(kMargin, kMargin,
                label + "   " + facts.type_name + "   " + grouped(facts.cluster_count) +
                    " CLUSTERS: " + grouped(squares.used_clusters()) + " USED, " +
                    grouped(squares.free_clusters()) + " FREE, " + grouped(squares.bad_clusters()) +
                    " BAD",
                kTitleText);
    const std::string scale =
        per_square == 1
            ? "ONE CLUSTER TO A SQUARE, 256 TO A ROW"
            : grouped(per_square) + " CLUSTERS TO A SQUARE (THE HIGHEST CLASS AMONG THEM SHOWS), " +
                  grouped(uint64_t{per_square} * kSquaresPerRow) + " TO A ROW";
    canvas.text(kMargin, kMargin + kTextHeight + kLineGap, scale, kText);

    // The pixel rows of one row of squares are all alike: draw the first, copy it down.
    for (uint32_t row = 0; row < rows; ++row) {
        const uint32_t top = kTitleHeight + row * kSquarePitch;
        uint8_t* first = canvas.row(top);
        for (uint32_t column = 0; column < kSquaresPerRow; ++column) {
            const SquareClass c = squares.at(size_t{row} * kSquaresPerRow + column);
            std::memset(first + column * kSquarePitch, ink_of(c), kSquarePixels);
        }
        for (uint32_t y = 1; y < kSquarePixels; ++y) {
            std::memcpy(canvas.row(top + y), first, kPictureWidth);
        }
    }

    const uint32_t legend_top = kTitleHeight + map_height + kLegendTop;
    for (uint32_t at = 0; at < kLegendOrder.size(); ++at) {
        const uint32_t x = kMargin + at % kLegendColumns * kLegendColumnWidth;
        const uint32_t y = legend_top + at / kLegendColumns * kLegendRowPitch;
        const SquareClass c = kLegendOrder[at];
        canvas.fill(x, y, kSwatch, kSwatch, kText);
        canvas.fill(x + 1, y + 1, kSwatch - 2, kSwatch - 2, ink_of(c));
        canvas.text(x + kSwatch + kSwatchGap, y, kStyles[c].legend, kText);
    }
    return canvas.take();
}

}  // namespace zv::batch

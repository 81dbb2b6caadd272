#include "picture/map_picture.h"

#include <algorithm>
#include <array>

#include "host/cp437/printable.h"
#include "picture/tiny_font.h"

namespace zv::batch {

namespace {

using Rgb = std::array<uint8_t, 3>;

// A square's class; a higher one wins where a square holds several clusters.
enum Class : uint8_t {
    kPast,
    kReserved,
    kFree,
    kPointing,
    kEnd,
    kBad,
    kHighlighted,
    kFault,
    kClassCount
};

struct ClassStyle {
    Rgb colour;
    const char* legend;
};

// The classes' colours sit on a black background, and free is a grey that stands out from
// it by 3:1 (relative luminance, as the web's contrast rule for graphics measures it).
// Every class a person must tell from free and from the background is at least 3:1 away
// from both, which leaves only light colours above free. The hues stay near the screens'
// (S green, B red, P and E blue-green and blue), pulled apart so that the E at the end of
// a run of P shows. Past the last cluster is no cluster at all, so it is barely above the
// background. One row for each Class, in its order.
constexpr auto kStyles = std::to_array<ClassStyle>({
    {{0x26, 0x26, 0x26}, "PAST THE LAST CLUSTER"},
    {{0x55, 0xFF, 0x55}, "S RESERVED"},
    {{0x5E, 0x5E, 0x5E}, "0 FREE"},
    {{0x00, 0xD8, 0xA8}, "P POINTS ON"},
    {{0xBC, 0xAC, 0xFF}, "E END OF CHAIN"},
    {{0xFF, 0xA0, 0xA0}, "B BAD"},
    {{0xFF, 0xFF, 0xFF}, "HIGHLIGHTED"},
    {{0xFF, 0xFF, 0x55}, "! FAULT"},
});
constexpr std::array kLegendOrder = {
    kFree, kPointing, kEnd, kBad, kReserved, kHighlighted, kFault, kPast,
};
static_assert(kStyles.size() == kClassCount && kLegendOrder.size() == kClassCount,
              "every class has its colour and its place in the legend");
constexpr Rgb kBackground = {0x00, 0x00, 0x00};
constexpr Rgb kText = {0xAA, 0xAA, 0xAA};
constexpr Rgb kTitleText = {0xFF, 0xFF, 0xFF};

// The font is drawn at twice its size: its 7-pixel capitals are too small to read at
// 100 % on a screen of today's density.
constexpr uint32_t kTextScale = 2;
constexpr uint32_t kTextHeight = kGlyphHeight * kTextScale;
constexpr uint32_t kMargin = 8;
constexpr uint32_t kLineGap = 8;

// The legend is a table of kLegendColumns entries to a row under the map.
constexpr uint32_t kLegendColumns = 4;
constexpr uint32_t kLegendColumnWidth = kPictureWidth / kLegendColumns;
constexpr uint32_t kLegendTop = 10;  // below the map's last row
constexpr uint32_t kLegendRowPitch = 24;
constexpr uint32_t kSwatch = 14;  // a frame of the text's grey around the colour
constexpr uint32_t kSwatchGap = 8;
static_assert(kTitleHeight >= 2 * kMargin + 2 * kTextHeight + kLineGap, "two lines of title");
static_assert(kLegendHeight >= kLegendTop + (kLegendOrder.size() + kLegendColumns - 1) /
                                                kLegendColumns * kLegendRowPitch,
              "a new class needs a taller legend");

bool in(const ClusterSet* set, size_t position) {
    return set != nullptr && position < set->size() && (*set)[position];
}

Class class_of(const FatEntries& entries, size_t i, const ClusterSet* highlighted,
               const ClusterSet* faults) {
    if (i < host::kFirstDataCluster) return kReserved;
    if (i >= entries.values.size() || i > entries.last_cluster) return kPast;
    if (in(faults, i)) return kFault;
    if (in(highlighted, i)) return kHighlighted;
    const host::FatTypeTraits& traits = *entries.traits;
    const uint32_t value = entries.values[i];
    if (traits.is_free(value)) return kFree;
    if (traits.is_bad(value)) return kBad;
    if (traits.is_end_of_chain(value)) return kEnd;
    return kPointing;
}

class Canvas {
  public:
    Canvas(uint32_t width, uint32_t height) : raster_{width, height, {}} {
        raster_.rgb.resize(size_t{width} * height * 3);
        fill(0, 0, width, height, kBackground);
    }
    void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const Rgb& colour) {
        for (uint32_t row = y; row < std::min(y + h, raster_.height); ++row) {
            for (uint32_t column = x; column < std::min(x + w, raster_.width); ++column) {
                std::copy(colour.begin(), colour.end(),
                          raster_.rgb.begin() + static_cast<std::ptrdiff_t>(
                                                    (size_t{row} * raster_.width + column) * 3));
            }
        }
    }
    // Draws `text` at kTextScale with its top left at x, y; gives the x after it.
    uint32_t text(uint32_t x, uint32_t y, const std::string& text, const Rgb& colour) {
        for (const char c : text) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                for (int row = 0; row < kGlyphHeight; ++row) {
                    if (glyph_pixel(static_cast<uint8_t>(c), column, row)) {
                        fill(x + static_cast<uint32_t>(column) * kTextScale,
                             y + static_cast<uint32_t>(row) * kTextScale, kTextScale, kTextScale,
                             colour);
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

uint32_t map_rows(size_t positions, uint32_t per_square) {
    const size_t squares = (positions + per_square - 1) / per_square;
    return static_cast<uint32_t>((squares + kSquaresPerRow - 1) / kSquaresPerRow);
}

}  // namespace

uint32_t clusters_per_square(size_t positions) {
    const uint32_t most_rows = (kMaxPictureHeight - kTitleHeight - kLegendHeight) / kSquarePitch;
    uint32_t per_square = 1;
    while (map_rows(positions, per_square) > most_rows) per_square *= 2;
    return per_square;
}

Raster draw_map_picture(const FatEntries& entries, const ClusterSet* highlighted,
                        const ClusterSet* faults, const PictureFacts& facts) {
    const size_t positions = entries.positions();
    const uint32_t per_square = clusters_per_square(positions);
    const uint32_t rows = std::max<uint32_t>(1, map_rows(positions, per_square));
    const uint32_t map_height = rows * kSquarePitch;
    Canvas canvas(kPictureWidth, kTitleHeight + map_height + kLegendHeight);

    uint64_t free = 0, bad = 0, used = 0;
    const size_t last = std::min<size_t>(entries.values.size(), size_t{entries.last_cluster} + 1);
    for (size_t i = host::kFirstDataCluster; i < last; ++i) {
        const uint32_t value = entries.values[i];
        if (entries.traits->is_free(value)) {
            ++free;
        } else if (entries.traits->is_bad(value)) {
            ++bad;
        } else {
            ++used;
        }
    }
    const std::string label = facts.label.empty() ? "NO NAME" : host::printable(facts.label);
    canvas.text(kMargin, kMargin,
                label + "   " + facts.type_name + "   " + grouped(facts.cluster_count) +
                    " CLUSTERS: " + grouped(used) + " USED, " + grouped(free) + " FREE, " +
                    grouped(bad) + " BAD",
                kTitleText);
    const std::string scale =
        per_square == 1
            ? "ONE CLUSTER TO A SQUARE, 256 TO A ROW"
            : grouped(per_square) + " CLUSTERS TO A SQUARE (THE HIGHEST CLASS AMONG THEM SHOWS), " +
                  grouped(uint64_t{per_square} * kSquaresPerRow) + " TO A ROW";
    canvas.text(kMargin, kMargin + kTextHeight + kLineGap, scale, kText);

    for (uint32_t square = 0; square < rows * kSquaresPerRow; ++square) {
        const size_t first = size_t{square} * per_square;
        Class best = kPast;
        bool any_cluster = false;
        for (size_t i = first; i < first + per_square && i < positions; ++i) {
            const Class c = class_of(entries, i, highlighted, faults);
            if (c >= kFree) {
                best = any_cluster ? std::max(best, c) : c;
                any_cluster = true;
            } else if (!any_cluster) {
                best = std::max(best, c);
            }
        }
        canvas.fill((square % kSquaresPerRow) * kSquarePitch,
                    kTitleHeight + (square / kSquaresPerRow) * kSquarePitch, kSquarePixels,
                    kSquarePixels, kStyles[best].colour);
    }

    const uint32_t legend_top = kTitleHeight + map_height + kLegendTop;
    for (uint32_t at = 0; at < kLegendOrder.size(); ++at) {
        const uint32_t x = kMargin + at % kLegendColumns * kLegendColumnWidth;
        const uint32_t y = legend_top + at / kLegendColumns * kLegendRowPitch;
        const ClassStyle& style = kStyles[kLegendOrder[at]];
        canvas.fill(x, y, kSwatch, kSwatch, kText);
        canvas.fill(x + 1, y + 1, kSwatch - 2, kSwatch - 2, style.colour);
        canvas.text(x + kSwatch + kSwatchGap, y, style.legend, kText);
    }
    return canvas.take();
}

}  // namespace zv::batch

// The cheapest way to bring one row of the terminal to the PC's cells: which cells to write
// as glyphs, which to repeat with rep, which to erase with ech or el, and where to move the
// cursor with cup or cuf, with the SGR that each needs. A pure search over the costs that
// the writer gives it, so that it can be tested on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace zv::host {

constexpr size_t kCannot = std::numeric_limits<size_t>::max() / 4;  // a step not to take
constexpr int kUnknownPen = 256;  // the style in effect is not known

struct RowCell {
    uint8_t character = 0;
    uint8_t attribute = 0;
    bool changed = false;  // the terminal does not show it as it must be
    // Where it is a blank that an erase makes right: the background that the erase must
    // leave; -1 where no erase will do.
    int erase_class = -1;
};

// What each step costs on the terminal, in bytes; kCannot where it has no such string.
class RowCosts {
  public:
    virtual ~RowCosts() = default;
    virtual size_t cup(int column) = 0;
    virtual size_t cuf(int cells) = 0;
    virtual size_t ech(int cells) = 0;
    virtual size_t rep(int cells) = 0;  // less the one glyph that rep carries; cells >= 2
    virtual size_t el() = 0;
    virtual size_t sgr(int from_pen, int to_attribute) = 0;
    virtual size_t glyph(int column) = 0;
    // The pen that costs least to reach from `from_pen` and under which an erase leaves
    // `erase_class`'s background; -1 where there is none.
    virtual int erase_pen(int from_pen, int erase_class) = 0;
    // The erase class that an erase leaves under `attribute`; -1 where none.
    virtual int pen_class(int attribute) = 0;
};

enum class RowStepKind : uint8_t { Cup, Cuf, Glyph, Rep, Ech, El };

// One step. Glyph, Rep, Ech and El first set `pen` (an attribute), then write or erase
// `count` cells from `column`; Cup goes to `column`; Cuf moves `count` cells to the right.
struct RowStep {
    RowStepKind kind;
    uint8_t column;
    uint8_t count;
    int16_t pen;
};

struct RowPlan {
    std::vector<RowStep> steps;
    size_t bytes = 0;
    int pen = kUnknownPen;  // in effect afterwards
};

// The cheapest plan for `cells`, from `entry_pen` in effect, with the cursor at column
// `cursor_column` of this row (-1: elsewhere or unknown). A glyph in the row's last column
// leaves the cursor unknown; where `no_rep_through_last` a rep may not write that column
// (the terminal would move on past it). Cells left unchanged and not touched are skipped.
RowPlan plan_row(std::span<const RowCell> cells, int entry_pen, int cursor_column,
                 bool no_rep_through_last, RowCosts& costs);

}  // namespace zv::host

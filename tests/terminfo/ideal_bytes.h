// The fewest bytes in which a terminal of a given TERM can be brought from one 80 × 25 PC
// screen to another, in TERM's own strings from terminfo. It is the yardstick for what the
// tool sends, worked out with code of its own (terminfo_costs.h): it shares nothing with
// the tool's terminal, so that it cannot move with the writer it measures.
//
// The model. A cell is right when it looks as its PC attribute asks (terminfo_costs.h):
// its glyph (UTF-8, or an ASCII stand-in) in its colours and flags, where a space that is
// neither underlined nor reversed needs only its background. The steps, each costing the
// bytes of its expanded string:
//   - cup to any cell; cuf (or cuf1) n cells to the right from where the cursor stands;
//   - a glyph, in the style in effect (the pen): the cursor moves one to the right, and is
//     lost after the last column;
//   - rep: a glyph and CSI n-1 b, for n >= 2 equal cells in one style;
//   - ech n and el: spaces with no flags in the pen's background where TERM has bce
//     (elsewhere only in the default one), leaving the cursor where it stands;
//   - the SGR from the pen to the next style that a glyph or an erase needs, the shortest
//     there is (TerminfoCosts::sgr); an erase takes the pen with the right background that
//     costs least to reach, or the erased cells' own attribute;
//   - one scroll of a region of rows by n lines, before the cells: csr, cup to its margin,
//     ind or ri n times, and csr back to the whole screen at the end (no csr for the whole
//     screen), after which the cursor stands at the margin's first column; or, without a
//     region, dl n at one end and il n at the other (the cursor is then lost). The rows it
//     brings in are taken as unknown and must all be drawn.
// The search: each row is a dynamic programme over its columns, whose state is the column,
// whether the cursor stands there, and the pen; the rows are chained through the pen from
// the top or from the bottom, the cheaper (a scroll's landing row first), so the screen's
// cost is exact within the model for those two orders. A scroll is tried for each direction
// and distance and each largest block of rows that it brings to their places, and kept
// where it costs less than the plain change. The style in effect before the change is taken
// as unknown, so the first SGR is a reset (IdealChange::floor_bytes takes it as whichever
// suits best instead). Left out: where the cursor ends and whether it shows, and the last
// cell of the screen on a terminal with automatic margins but without xenl.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zv::test {

// Video memory of the 80 × 25 screen: character, then attribute, for each cell.
using ScreenCells = std::array<uint8_t, 4000>;

struct IdealChange {
    size_t bytes = 0;  // the fewest, scroll or not
    // The same with whichever style suits best already in effect, where `bytes` takes it as
    // unknown: a floor that no writer can go below, whatever it sent before.
    size_t floor_bytes = 0;
    size_t plain_bytes = 0;  // without a scroll
    // The scroll that gave `bytes`: lines moved up (as ind moves them) when positive, down
    // when negative, 0 when none paid. `top` and `bottom` bound the rows that moved.
    int scroll = 0;
    int top = 0;
    int bottom = 0;
};

// The change from `before` to `after` on a terminal of type `term`, whose locale is UTF-8
// when `utf8`. Without `before`, every cell is drawn, as onto a terminal just cleared,
// and the style in effect is unknown. Throws std::runtime_error when terminfo has no entry
// for `term` or it lacks `cup`.
IdealChange ideal_bytes(const std::optional<ScreenCells>& before, const ScreenCells& after,
                        const std::string& term, bool utf8 = true);

// The SGR that `ideal_bytes` counts for a cell of attribute `to` after one of `from` (none:
// unknown) on `term`; "" when the style does not change. For tests of the yardstick itself.
std::string ideal_sgr(std::optional<uint8_t> from, uint8_t to, const std::string& term);

}  // namespace zv::test

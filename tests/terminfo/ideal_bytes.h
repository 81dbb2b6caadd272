// The fewest bytes in which a terminal of a given TERM can be brought from one 80 × 25 PC
// screen to another, written with that TERM's own strings from terminfo. It is the yardstick
// for what the tool sends, and is worked out here on its own, without the tool's writer:
//   - one `cup` for each run of changed cells on a row;
//   - one SGR for each change of style, in its shortest form: its parameters taken from
//     TERM's strings (setaf, setab, bold, blink, smul, rev, sgr0) and joined into one
//     sequence, either from what was set before (with ECMA-48's 22, 24, 25 and 27 to end
//     bold, underline, blink and reverse, where TERM's rmul shows that it speaks them) or
//     from a reset;
//   - each glyph's bytes: UTF-8, or an ASCII stand-in without UTF-8;
//   - for a scroll, `csr`, `cup`, `ind` or `ri` once per line, `csr` back to the whole
//     screen, and the lines that came into view, where that is smaller than a plain diff.
// The cells are styled as the tool's colour rules say (host/terminal/colours.h). What was in
// effect before the first written cell is taken as unknown, so that cell pays a full SGR.
// The cursor's own moves and visibility are left out.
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
    size_t bytes = 0;        // the fewest, scroll or not
    size_t plain_bytes = 0;  // as a plain diff of the cells
    // The scroll that gave `bytes`: lines moved up (ind) when positive, down (ri) when
    // negative, 0 when the plain diff was the smaller. `top` and `bottom` bound the region.
    int scroll = 0;
    int top = 0;
    int bottom = 0;
};

// The change from `before` to `after` on a terminal of type `term`, whose locale is UTF-8
// when `utf8`. Without `before`, every cell is drawn, as onto a terminal just cleared.
// Throws std::runtime_error when terminfo has no entry for `term` or it lacks `cup`.
IdealChange ideal_bytes(const std::optional<ScreenCells>& before, const ScreenCells& after,
                        const std::string& term, bool utf8 = true);

// The SGR that `ideal_bytes` counts for a cell of attribute `to` after one of `from` (none:
// unknown) on `term`; "" when the style does not change. For tests of the yardstick itself.
std::string ideal_sgr(std::optional<uint8_t> from, uint8_t to, const std::string& term);

}  // namespace zv::test

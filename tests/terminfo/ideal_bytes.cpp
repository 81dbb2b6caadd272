#include "tests/terminfo/ideal_bytes.h"

#include <algorithm>
#include <vector>

#include "tests/terminfo/terminfo_costs.h"

namespace zv::test {

namespace {

constexpr int kPens = kUnknownPen + 1;
constexpr size_t kRowBytes = kColumnCount * 2;
using Pens = std::array<size_t, kPens>;  // the cost so far with each pen in effect

// What the terminal shows before the cells are written: each cell as the PC had it, or
// unknown (a terminal just cleared, or a row that a scroll brought in).
struct Shown {
    ScreenCells cells{};
    std::array<bool, kRowCount> row_unknown{};
};

void relax(size_t& slot, size_t cost) {
    slot = std::min(slot, cost);
}

// The cheapest drawing of row `row`, from the pens of `entry`, with the cursor at its first
// column when `cursor_here`: the cost with each pen in effect afterwards.
Pens draw_row(const TerminfoCosts& t, const Shown& shown, const ScreenCells& after, int row,
              const Pens& entry, bool cursor_here) {
    const size_t first = static_cast<size_t>(row) * kRowBytes;
    std::array<bool, kColumnCount> changed{};
    bool any = false;
    for (int c = 0; c < kColumnCount; ++c) {
        const size_t at = first + 2 * c;
        changed[c] = shown.row_unknown[row] || shown.cells[at] != after[at] ||
                     shown.cells[at + 1] != after[at + 1];
        any = any || changed[c];
    }
    if (!any) return entry;
    const auto character = [&](int c) { return after[first + 2 * c]; };
    const auto attribute = [&](int c) { return after[first + 2 * c + 1]; };
    // A blank's erase class, where an erase can make it; -1 otherwise.
    const auto erasable = [&](int c) {
        return t.blank[character(c)] ? t.erase_class[attribute(c)] : -1;
    };
    std::array<int, kColumnCount + 1> next_changed{};
    std::array<int, kColumnCount + 1> same_run{};   // equal cells from here on
    std::array<int, kColumnCount + 1> erase_run{};  // cells of this one's erase class
    next_changed[kColumnCount] = kColumnCount;
    for (int c = kColumnCount - 1; c >= 0; --c) {
        next_changed[c] = changed[c] ? c : next_changed[c + 1];
        const bool same_as_next = c + 1 < kColumnCount && character(c) == character(c + 1) &&
                                  attribute(c) == attribute(c + 1);
        same_run[c] = same_as_next ? same_run[c + 1] + 1 : 1;
        const int k = erasable(c);
        erase_run[c] =
            k < 0 ? 0 : (c + 1 < kColumnCount && erasable(c + 1) == k ? erase_run[c + 1] + 1 : 1);
    }

    std::vector<Pens> here(kColumnCount + 1);
    std::vector<Pens> away(kColumnCount + 1);
    for (auto* states : {&here, &away}) {
        for (Pens& pens : *states) pens.fill(kNever);
    }
    (cursor_here ? here : away)[0] = entry;
    Pens out;
    out.fill(kNever);
    // Where a step that ends at column `end` leaves the cursor there.
    const auto arrive = [&](int end, int pen, size_t cost) {
        relax(end == kColumnCount ? out[pen] : here[end][pen], cost);
    };
    for (int c = 0; c < kColumnCount; ++c) {
        for (int p = 0; p < kPens; ++p) {
            const size_t v = away[c][p];
            if (v >= kNever) continue;
            if (!changed[c]) relax(away[c + 1][p], v);
            relax(here[c][p], v + t.cup[row][c]);
        }
        const int a = attribute(c);
        const size_t glyph = t.glyph[character(c)];
        const int k = erasable(c);
        for (int p = 0; p < kPens; ++p) {
            const size_t v = here[c][p];
            if (v >= kNever) continue;
            if (!changed[c]) {
                relax(away[c + 1][p], v);
                const int n = next_changed[c];
                if (n == kColumnCount) {
                    relax(out[p], v);
                } else {
                    relax(here[n][p], v + t.cuf[n - c]);
                }
            }
            const size_t written = v + t.transition[p][a] + glyph;
            arrive(c + 1, a, written);
            for (int n = 2; n <= same_run[c] && t.rep[n] < kNever; ++n) {
                arrive(c + n, a, written + t.rep[n]);
            }
            if (k < 0) continue;
            for (const int q : {t.erase_pen[p][k], t.pen_class[a] == k ? a : -1}) {
                if (q < 0) continue;
                const size_t pen_set = v + t.transition[p][q];
                if (erase_run[c] == kColumnCount - c && t.el < kNever) {
                    relax(out[q], pen_set + t.el);
                }
                for (int n = 1; n <= erase_run[c] && t.ech[n] < kNever; ++n) {
                    const int end = c + n;
                    if (end == kColumnCount) {
                        relax(out[q], pen_set + t.ech[n]);
                        continue;
                    }
                    relax(away[end][q], pen_set + t.ech[n]);
                    if (t.cuf[n] < kNever) relax(here[end][q], pen_set + t.ech[n] + t.cuf[n]);
                }
            }
        }
    }
    for (int p = 0; p < kPens; ++p) {
        relax(out[p], away[kColumnCount][p]);
        relax(out[p], here[kColumnCount][p]);
    }
    return out;
}

// The cheapest drawing of every cell of `after` over `shown`, from the pens of `entry`, the
// rows from the top or from the bottom; `landing_row` (-1: none) is drawn first, with the
// cursor at its first column.
size_t screen_cost(const TerminfoCosts& t, const Shown& shown, const ScreenCells& after,
                   int landing_row, const Pens& entry) {
    size_t best = kNever;
    for (const bool bottom_up : {false, true}) {
        Pens pens = entry;
        if (landing_row >= 0) pens = draw_row(t, shown, after, landing_row, pens, true);
        for (int step = 0; step < kRowCount; ++step) {
            const int row = bottom_up ? kRowCount - 1 - step : step;
            if (row != landing_row) pens = draw_row(t, shown, after, row, pens, false);
        }
        best = std::min(best, *std::min_element(pens.begin(), pens.end()));
    }
    return best;
}

bool rows_equal(const ScreenCells& a, int row_a, const ScreenCells& b, int row_b) {
    return std::equal(a.begin() + row_a * kRowBytes, a.begin() + (row_a + 1) * kRowBytes,
                      b.begin() + row_b * kRowBytes);
}

// `before` with rows `top` to `bottom` moved by `lines` (up when `direction` is 1, down when
// -1); the rows brought in are unknown.
Shown scrolled(const ScreenCells& before, int top, int bottom, int lines, int direction) {
    Shown shown;
    shown.cells = before;
    for (int row = top; row <= bottom; ++row) {
        const int from = row + direction * lines;
        if (from >= top && from <= bottom) {
            std::copy(before.begin() + from * kRowBytes, before.begin() + (from + 1) * kRowBytes,
                      shown.cells.begin() + row * kRowBytes);
        } else {
            shown.row_unknown[row] = true;
        }
    }
    return shown;
}

IdealChange search(const std::optional<ScreenCells>& before, const ScreenCells& after,
                   const TerminfoCosts& t, const Pens& entry) {
    const auto cost_of = [&](const Shown& shown, int landing_row) {
        return screen_cost(t, shown, after, landing_row, entry);
    };
    Shown plain;
    if (before) {
        plain.cells = *before;
    } else {
        plain.row_unknown.fill(true);
    }
    IdealChange best;
    best.plain_bytes = cost_of(plain, -1);
    best.bytes = best.plain_bytes;
    if (!before) return best;

    constexpr int kLast = kRowCount - 1;
    for (const int direction : {1, -1}) {
        for (int lines = 1; lines < kLast; ++lines) {
            // Each largest block of rows of `after` that stand in `before` `lines` away.
            int row = 0;
            while (row < kRowCount) {
                const auto moved = [&](int r) {
                    const int from = r + direction * lines;
                    return from >= 0 && from < kRowCount && rows_equal(after, r, *before, from);
                };
                if (!moved(row)) {
                    ++row;
                    continue;
                }
                const int start = row;
                int gained = 0;
                while (row < kRowCount && moved(row)) {
                    if (!rows_equal(after, row, *before, row)) ++gained;
                    ++row;
                }
                // A scroll that brings in as many rows as it saves cannot pay.
                if (gained <= lines) continue;
                const int top = direction > 0 ? start : start - lines;
                const int bottom = direction > 0 ? row - 1 + lines : row - 1;
                const Shown shown = scrolled(*before, top, bottom, lines, direction);
                const size_t per_line = direction > 0 ? t.ind : t.ri;
                const int margin = direction > 0 ? bottom : top;
                size_t region = 0;
                if (top != 0 || bottom != kLast) region = t.csr[top][bottom] + t.csr[0][kLast];
                const size_t by_region =
                    per_line >= kNever || region >= kNever
                        ? kNever
                        : region + t.cup[margin][0] + per_line * lines + cost_of(shown, margin);
                // Without a region: lines deleted at one end and inserted at the other.
                const int inner = bottom - lines + 1;
                const size_t at_inner = bottom == kLast ? 0 : t.cup[inner][0];
                const size_t lines_moved = direction > 0
                                               ? t.cup[top][0] + t.dl[lines] + at_inner +
                                                     (bottom == kLast ? 0 : t.il[lines])
                                               : at_inner + (bottom == kLast ? 0 : t.dl[lines]) +
                                                     t.cup[top][0] + t.il[lines];
                const size_t by_lines =
                    lines_moved >= kNever ? kNever : lines_moved + cost_of(shown, -1);
                const size_t total = std::min(by_region, by_lines);
                if (total < best.bytes) {
                    best.bytes = total;
                    best.scroll = direction * lines;
                    best.top = top;
                    best.bottom = bottom;
                }
            }
        }
    }
    return best;
}

}  // namespace

IdealChange ideal_bytes(const std::optional<ScreenCells>& before, const ScreenCells& after,
                        const std::string& term, bool utf8) {
    const TerminfoCosts& t = terminfo_costs(term, utf8);
    Pens unknown;
    unknown.fill(kNever);
    unknown[kUnknownPen] = 0;
    IdealChange ideal = search(before, after, t, unknown);
    ideal.floor_bytes = ideal.bytes;
    if (before) {
        Pens any;
        any.fill(0);
        ideal.floor_bytes = search(before, after, t, any).bytes;
    }
    return ideal;
}

std::string ideal_sgr(std::optional<uint8_t> from, uint8_t to, const std::string& term) {
    return terminfo_costs(term, true).sgr(from ? *from : kUnknownPen, to);
}

}  // namespace zv::test

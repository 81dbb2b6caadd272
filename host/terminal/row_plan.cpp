/*
 * Plans a row as a search for the cheapest path from left to right. For a column c, `here[c]`
 * holds the ways to have all cells before c right with the cursor at c, and `away[c]` those with
 * the cursor elsewhere or unknown. plan_row seeds both, extends their states by free passes and
 * costed steps, then walks back from `away[width]` to list the steps. No step leads to an earlier
 * column, and within a column only from away to here, so a state is final before it is extended.
 */
#include "host/terminal/row_plan.h"

#include <algorithm>

namespace zv::host {

namespace {

// Columns are kept in a uint8_t and this value is not one of them, so a row may have at most 255
// cells, columns 0 to 254.
constexpr uint8_t kSeed = 255;  // a state the row starts in

// The cheapest way found to a column with a pen in effect, and the way back to where it
// came from.
struct State {
    int pen = kUnknownPen;
    size_t cost = 0;
    // Column, `from_here` and `from_pen` together name the state before this one, as a list holds
    // each pen once.
    uint8_t from_column = kSeed;
    bool from_here = false;
    int16_t from_pen = kUnknownPen;
    bool has_step = false;
    bool then_cuf = false;  // an Ech followed by a Cuf over the cells it erased
    RowStep step{};
};

using States = std::vector<State>;

// Keeps the cheapest state for each pen; on a tie the first stays. One is enough, as the cost of
// what follows depends on the place and the pen, not on how they were reached.
void relax(States& states, const State& candidate) {
    for (State& known : states) {
        if (known.pen != candidate.pen) continue;
        if (candidate.cost < known.cost) known = candidate;
        return;
    }
    states.push_back(candidate);
}

}  // namespace

RowPlan plan_row(std::span<const RowCell> cells, int entry_pen, int cursor_column,
                 bool no_rep_through_last, RowCosts& costs) {
    const int width = static_cast<int>(cells.size());
    // Calls on one thread share these tables, so a method of `costs` must not call plan_row: it
    // would clear them in the middle of the search.
    thread_local std::vector<States> here;
    thread_local std::vector<States> away;
    // Kept from row to row, so that their room is allocated once.
    here.resize(width + 1);
    away.resize(width + 1);
    for (int c = 0; c <= width; ++c) {
        here[c].clear();
        away[c].clear();
    }

    thread_local std::vector<int> next_changed, same_run, erase_run, last_changed;
    // Filled from the right, as each entry builds on the next. For cells A A A B of one attribute,
    // `same_run` becomes 3, 2, 1, 1.
    next_changed.assign(width + 1, width);
    same_run.assign(width + 1, 0);
    erase_run.assign(width + 1, 0);
    for (int c = width - 1; c >= 0; --c) {
        next_changed[c] = cells[c].changed ? c : next_changed[c + 1];
        const bool same_as_next = c + 1 < width && cells[c].character == cells[c + 1].character &&
                                  cells[c].attribute == cells[c + 1].attribute;
        same_run[c] = same_as_next ? same_run[c + 1] + 1 : 1;
        const int k = cells[c].erase_class;
        erase_run[c] =
            k < 0 ? 0 : (c + 1 < width && cells[c + 1].erase_class == k ? erase_run[c + 1] + 1 : 1);
    }

    // How many cells from `c` reach the last changed one among the `run` from there.
    last_changed.assign(width + 1, -1);
    for (int c = 0; c < width; ++c) {
        last_changed[c + 1] = cells[c].changed ? c : last_changed[c];
    }
    // For a run of 6 from column 4 with changes at 4 and 6, `last_changed[10]` is 6 and the result
    // 3. A run without a change gives 0.
    const auto to_last_change = [&](int c, int run) {
        const int last = last_changed[c + run];
        return last >= c ? last - c + 1 : 0;
    };

    away[0].push_back(State{.pen = entry_pen});
    // The search never goes back to the left, so the cursor's place is a start only if no changed
    // cell stands before it. With the first change at 5, a cursor at 3 will do, one at 7 will not.
    if (cursor_column >= 0 && cursor_column < width && next_changed[0] >= cursor_column) {
        here[cursor_column].push_back(State{.pen = entry_pen});
    }
    const auto step_to = [](States& into, const State& from, int from_column, bool from_here,
                            int pen, size_t cost, RowStep step, bool then_cuf = false) {
        relax(into, State{.pen = pen,
                          .cost = cost,
                          .from_column = static_cast<uint8_t>(from_column),
                          .from_here = from_here,
                          .from_pen = static_cast<int16_t>(from.pen),
                          .has_step = true,
                          .then_cuf = then_cuf,
                          .step = step});
    };
    const auto pass_to = [](States& into, const State& from, int from_column, bool from_here) {
        relax(into, State{.pen = from.pen,
                          .cost = from.cost,
                          .from_column = static_cast<uint8_t>(from_column),
                          .from_here = from_here,
                          .from_pen = static_cast<int16_t>(from.pen)});
    };
    // A step that ends at column `end` leaves the cursor there, and nowhere known past the
    // last column.
    const auto arrive = [&](int end) -> States& { return end == width ? away[width] : here[end]; };

    const int last = last_changed[width];
    for (int c = 0; c < width; ++c) {
        if (c > last) {
            // Past the last change nothing is left to do: every way here ends the row.
            for (const State& s : here[c]) pass_to(away[width], s, c, true);
            for (const State& s : away[c]) pass_to(away[width], s, c, false);
            break;
        }
        const RowCell& cell = cells[c];
        const auto column = static_cast<uint8_t>(c);
        for (size_t i = 0; i < away[c].size(); ++i) {
            const State s = away[c][i];
            // Only an unchanged cell may be passed for nothing; a changed one has to be written or
            // erased, which needs the cursor here. This loop must run before the next, which
            // extends the states that its Cup adds.
            if (!cell.changed) pass_to(away[c + 1], s, c, false);
            step_to(here[c], s, c, false, s.pen, s.cost + costs.cup(c),
                    {RowStepKind::Cup, column, 0, 0});
        }
        const int a = cell.attribute;
        const size_t glyph = costs.glyph(c);
        for (size_t i = 0; i < here[c].size(); ++i) {
            const State s = here[c][i];
            if (!cell.changed) {
                pass_to(away[c + 1], s, c, true);
                const int n = next_changed[c];
                if (n == width) {
                    pass_to(away[width], s, c, true);
                } else if (const size_t cuf = costs.cuf(n - c); cuf < kCannot) {
                    step_to(here[n], s, c, true, s.pen, s.cost + cuf,
                            {RowStepKind::Cuf, column, static_cast<uint8_t>(n - c), 0});
                }
            }
            // An unchanged cell may be written too, since a one-byte glyph can cost less than a
            // cuf over it.
            const size_t sgr = costs.sgr(s.pen, a);
            const size_t written = s.cost + sgr + glyph;
            step_to(arrive(c + 1), s, c, true, a, written,
                    {RowStepKind::Glyph, column, 1, static_cast<int16_t>(a)});
            // A run is worth ending only where its changed cells end, or where it ends.
            const int last_in_run = to_last_change(c, same_run[c]);
            for (const int n : {last_in_run, same_run[c] == last_in_run ? 0 : same_run[c]}) {
                if (n < 2 || (no_rep_through_last && c + n == width)) continue;
                // `written` already has the first glyph: with n 6, a glyph of 1 byte and a rep of
                // 4, the six cells cost 5 and the SGR.
                const size_t rep = costs.rep(n);
                if (rep >= kCannot) continue;
                step_to(
                    arrive(c + n), s, c, true, a, written + rep,
                    {RowStepKind::Rep, column, static_cast<uint8_t>(n), static_cast<int16_t>(a)});
            }
            const int k = cell.erase_class;
            if (k < 0) continue;
            const int cheapest = costs.erase_pen(s.pen, k);
            // The cell's own attribute is tried beside the cheapest pen: it may cost more now, but
            // save an SGR for a glyph that follows.
            const int own = costs.pen_class(a) == k ? a : -1;
            for (const int q : {cheapest, own == cheapest ? -1 : own}) {
                if (q < 0) continue;
                const size_t pen_set = s.cost + costs.sgr(s.pen, q);
                const auto pen = static_cast<int16_t>(q);
                // El clears up to the row's end, so every cell from here on must take the same
                // erase class: at column 60 of 80, a run of 20.
                if (erase_run[c] == width - c) {
                    if (const size_t el = costs.el(); el < kCannot) {
                        step_to(away[width], s, c, true, q, pen_set + el,
                                {RowStepKind::El, column, static_cast<uint8_t>(width - c), pen});
                    }
                }
                const int last_in_run = to_last_change(c, erase_run[c]);
                for (const int n : {last_in_run, erase_run[c] == last_in_run ? 0 : erase_run[c]}) {
                    if (n < 1) continue;
                    const size_t ech = costs.ech(n);
                    if (ech >= kCannot) continue;
                    const RowStep erase{RowStepKind::Ech, column, static_cast<uint8_t>(n), pen};
                    const int end = c + n;
                    // Ech leaves the cursor at `c` while the cells up to `end` are done, so the
                    // new state is an away one. The Cuf form below brings the cursor along and is
                    // kept as a single state, as no list describes the moment between the two.
                    step_to(away[end], s, c, true, q, pen_set + ech, erase);
                    if (end == width) continue;
                    if (const size_t cuf = costs.cuf(n); cuf < kCannot) {
                        step_to(here[end], s, c, true, q, pen_set + ech + cuf, erase, true);
                    }
                }
            }
        }
    }
    for (const State& s : here[width]) pass_to(away[width], s, width, true);

    const States& ends = away[width];
    const State* best = &ends.front();
    for (const State& s : ends) {
        if (s.cost < best->cost) best = &s;
    }
    RowPlan plan;
    plan.bytes = best->cost;
    plan.pen = best->pen;
    // Back from the end along the way each state was reached.
    State s = *best;
    for (;;) {
        if (s.has_step) {
            // The steps are gathered backwards, so the Cuf goes in before its Ech and follows it
            // once the list is reversed. Its column is left 0; the count alone gives the move.
            if (s.then_cuf) plan.steps.push_back({RowStepKind::Cuf, 0, s.step.count, 0});
            plan.steps.push_back(s.step);
        }
        if (s.from_column == kSeed) break;
        const States& from = s.from_here ? here[s.from_column] : away[s.from_column];
        const auto found = std::find_if(from.begin(), from.end(),
                                        [&](const State& f) { return f.pen == s.from_pen; });
        s = *found;
    }
    std::reverse(plan.steps.begin(), plan.steps.end());
    return plan;
}

}  // namespace zv::host

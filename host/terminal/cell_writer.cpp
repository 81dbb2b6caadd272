/*
 * Turns a screen of character and attribute pairs into terminal output that changes what is shown
 * into that screen, in few bytes. State records what the terminal is taken to show; update()
 * compares it with the new memory, tries a region scroll, and otherwise redraws the changed rows
 * through a planner that weighs the terminal's strings by length. Trial drawings work on copies of
 * State and only the chosen one is kept, so the record must match the bytes sent. Cursor moves,
 * style changes and erase pens are cached once built. After foreign output, forget() or plain()
 * makes the next update() start afresh.
 */
#include "host/terminal/cell_writer.h"

#include <curses.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/cp437/cp437.h"
#include "host/terminal/row_plan.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminfo_strings.h"

namespace zv::host {

namespace {

// As a style it is one past the last attribute byte, so it can index the extra 257th row of
// erase_pens_ and its own entry in sgrs_.
constexpr int kUnknown = 256;  // a style or cursor position that is not known
constexpr int kFlags = 4;      // bold, blink, underline, reverse
// In the order of Look::flags: 22 ends bold, 25 blink, 24 underline, 27 reverse. The order has to
// match the `on` array in build_sgr().
constexpr const char* kEndFlag[kFlags] = {"22", "25", "24", "27"};

// An empty string means the terminal lacks the ability. Counted as zero bytes it would look like
// the cheapest choice, so it becomes kCannot.
size_t length_or_cannot(const std::string& text) {
    return text.empty() ? kCannot : text.size();
}

}  // namespace

// The terminfo entry must have been loaded before this call. Missing strings are expected to be
// empty, and the rest of the writer tests for that before it relies on an optional one.
TerminalStrings TerminalStrings::from_terminfo() {
    TerminalStrings s;
    s.cup = terminfo_string("cup");
    s.csr = terminfo_string("csr");
    s.ind = terminfo_string("ind");
    s.ri = terminfo_string("ri");
    s.cuf = terminfo_string("cuf");
    s.cuf1 = terminfo_string("cuf1");
    s.ech = terminfo_string("ech");
    s.el = terminfo_string("el");
    s.rep = terminfo_string("rep");
    // tigetflag() gives -1 for a name that is not a flag and 0 for one that is absent, so a plain
    // truth test would be wrong.
    s.erases_in_colour = tigetflag("bce") > 0;
    s.sgr0 = terminfo_string("sgr0");
    s.bold = terminfo_string("bold");
    s.blink = terminfo_string("blink");
    s.underline = terminfo_string("smul");
    s.reverse = terminfo_string("rev");
    s.setaf = terminfo_string("setaf");
    s.setab = terminfo_string("setab");
    s.civis = terminfo_string("civis");
    s.cnorm = terminfo_string("cnorm");
    s.rmam = terminfo_string("rmam");
    s.smam = terminfo_string("smam");
    s.auto_margins = tigetflag("am") > 0;
    s.eats_newline = tigetflag("xenl") > 0;
    // A terminal whose end of underline is ECMA-48's own speaks its other ends too.
    s.ends_flags = terminfo_string("rmul") == "\033[24m";
    return s;
}

// How one attribute looks: SGR parameters to join, or whole strings where the terminal's
// strings are not SGR sequences.
struct CellWriter::Look {
    bool flags[kFlags] = {};
    std::string foreground;
    std::string background;
};

// What the terminal shows: cells, which of them are unknown, the style in effect and the
// cursor.
struct CellWriter::State {
    // Two bytes for a cell, character then attribute, row after row, the same layout as the memory
    // passed to update().
    std::vector<uint8_t> cells;
    std::vector<bool> unknown;     // one for each cell
    int columns = kScreenColumns;  // of a row of `cells`
    bool any_unknown() const {
        return std::find(unknown.begin(), unknown.end(), true) != unknown.end();
    }
    int style = kUnknown;
    int row = kUnknown;
    int column = kUnknown;
    int visible = -1;  // the cursor's visibility: -1 unknown, 0 hidden, 1 shown

    // An unknown cell counts as changed even when its bytes agree, because the recorded bytes may
    // not be what the terminal shows.
    bool changed(std::span<const uint8_t> memory, int cell) const {
        const size_t at = static_cast<size_t>(cell) * 2;
        return unknown[cell] || cells[at] != memory[at] || cells[at + 1] != memory[at + 1];
    }
};

CellWriter::CellWriter(TerminalStrings strings, ColourDepth depth, Emphases emphases, bool utf8)
    : strings_(std::move(strings)),
      depth_(depth),
      emphases_(emphases),
      state_(std::make_unique<State>()),
      looks_(std::make_unique<std::array<Look, 256>>()),
      erase_pens_(std::make_unique<std::array<std::array<int16_t, 16>, 257>>()) {
    // In both caches -2 means not worked out yet, while -1 is an answer: no erase will do.
    pen_classes_.fill(-2);
    for (auto& row : *erase_pens_) row.fill(-2);
    // rep carries its character as %c, which must come first for a glyph of several bytes
    // to take its place.
    if (!strings_.rep.empty() && with_parameters(strings_.rep, 'x', 2).rfind('x', 0) != 0) {
        strings_.rep.clear();
    }
    // Glyphs are made once for the 256 character bytes. In UTF-8 one may take several bytes, so
    // the sizes used as costs are bytes and not columns.
    for (int b = 0; b < 256; ++b) {
        append_utf8(glyphs_[b], terminal_glyph(static_cast<uint8_t>(b), utf8));
    }
    // Ends of flags are SGR parameters, and so only of use where the flags are too.
    bool joinable = holds_sgr_reset(strings_.sgr0);
    for (const std::string* flag :
         {&strings_.bold, &strings_.blink, &strings_.underline, &strings_.reverse}) {
        if (!flag->empty() && !sgr_parameters(*flag)) joinable = false;
    }
    // Without joinable flags build_sgr() resets and sends whole strings, and single end codes have
    // no place there.
    if (!joinable) strings_.ends_flags = false;
    set_shape(kScreenColumns, kScreenRows);
}

CellWriter::~CellWriter() = default;

// The size of the terminal itself, which may be larger than the shape being drawn. It decides
// where the margin and the scrolling corner are, and what the full scroll region is.
void CellWriter::set_size(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
}

// The size of the memory to draw. The cursor strings are dropped because they are indexed by row *
// columns + column, which means another place once the width changes. The counted caches have
// columns + 1 entries, so a count can index them directly up to a full row.
void CellWriter::set_shape(int columns, int rows) {
    shape_columns_ = columns;
    shape_rows_ = rows;
    const size_t cells = static_cast<size_t>(columns) * rows;
    state_->cells.assign(cells * 2, 0);
    state_->columns = columns;
    state_->unknown.assign(cells, true);
    cups_.assign(cells, std::string());
    cup_known_.assign(cells, false);
    for (auto* cache : {&cufs_, &echs_, &reps_}) cache->assign(columns + 1, std::string());
    forget();
}

// Drops the belief about the terminal and keeps the shape and the cached strings. With unknown
// cells try_scroll() declines, so the next update() draws the rows directly.
void CellWriter::forget() {
    state_->unknown.assign(state_->unknown.size(), true);
    state_->style = kUnknown;
    state_->row = state_->column = kUnknown;
    state_->visible = -1;
}

const std::string& CellWriter::cup(int row, int column) {
    // In an 80-column shape row 2, column 5 is entry 165. Both arguments must lie within the
    // shape.
    const int cell = row * shape_columns_ + column;
    if (!cup_known_[cell]) {
        cups_[cell] = with_parameters(strings_.cup, row, column);
        cup_known_[cell] = true;
    }
    return cups_[cell];
}

const CellWriter::Look& CellWriter::look(int attribute) {
    Look& look = (*looks_)[attribute];
    if (look_known_[attribute]) return look;
    look_known_[attribute] = true;
    const auto pc = static_cast<uint8_t>(attribute);
    const CellStyle style = cell_style(pc, depth_, emphases_);
    look.flags[0] = style.bold;
    look.flags[1] = style.blink;
    look.flags[2] = style.underline;
    look.flags[3] = style.reverse;
    // Without colours both strings stay empty, and an empty string is how the callers see that no
    // colour is to be sent.
    if (depth_ == ColourDepth::None) return look;
    const PairColours colours = pair_colours(pc, depth_);
    look.foreground = with_parameters(strings_.setaf, colours.foreground);
    look.background = with_parameters(strings_.setab, colours.background);
    return look;
}

// There are 257 x 256 pairs of styles, so the strings of a starting style get storage when it is
// first used and a string is built when its pair is first asked for. The returned reference stays
// valid, because a built entry is not changed again.
const std::string& CellWriter::sgr(int from, int to) {
    auto& row = sgrs_[from];
    if (!row) row = std::make_unique<std::array<std::string, 256>>();
    if (!sgr_known_[from][to]) {
        (*row)[to] = build_sgr(from, to);
        sgr_known_[from][to] = true;
    }
    return (*row)[to];
}

// Builds the change between two styles in two ways, as a reset followed by everything the target
// needs and as a step with just the differences, and returns the shorter. With colours sent as 37
// and 44, leaving bold takes "22" as a step against "0;37;44" after a reset.
std::string CellWriter::build_sgr(int from, int to) {
    const Look target = look(to);
    const std::array<const std::string*, kFlags> on = {&strings_.bold, &strings_.blink,
                                                       &strings_.underline, &strings_.reverse};
    // Every piece as SGR parameters, where each of them is one; they are then joined.
    std::vector<std::string> pieces;
    bool joinable = holds_sgr_reset(strings_.sgr0);
    // Also clears `joinable` when a string is not an SGR sequence. That is why the test of
    // `joinable` has to come after `full` has been filled.
    const auto parameters = [&joinable](const std::string& sequence) {
        auto inner = sgr_parameters(sequence);
        if (!inner) joinable = false;
        return inner.value_or(sequence);
    };

    std::vector<std::string> full{"0"};
    for (int flag = 0; flag < kFlags; ++flag) {
        if (target.flags[flag]) full.push_back(parameters(*on[flag]));
    }
    if (!target.foreground.empty()) full.push_back(parameters(target.foreground));
    if (!target.background.empty()) full.push_back(parameters(target.background));
    if (!joinable) {
        // Strings that cannot be joined go whole, after the terminal's own reset.
        std::string out = strings_.sgr0;
        for (int flag = 0; flag < kFlags; ++flag) {
            if (target.flags[flag]) out += *on[flag];
        }
        return out + target.foreground + target.background;
    }
    // From an unknown style the terminal's own reset goes first, in full: it may also put
    // back a character set.
    if (from == kUnknown) {
        // The leading "0" goes, since sgr0 does the reset here.
        full.erase(full.begin());
        return strings_.sgr0 + (full.empty() ? std::string() : joined_sgr(full));
    }
    const std::string from_reset = joined_sgr(full);

    // Reached with a real attribute only, as an unknown style has returned above; look() has no
    // entry for 256.
    const Look now = look(from);
    bool possible = true;
    for (int flag = 0; flag < kFlags; ++flag) {
        if (now.flags[flag] && !target.flags[flag]) {
            // A flag must go and the terminal has no code for ending it alone, so only the reset
            // is right.
            if (!strings_.ends_flags) possible = false;
            pieces.push_back(kEndFlag[flag]);
        }
    }
    for (int flag = 0; flag < kFlags; ++flag) {
        if (!now.flags[flag] && target.flags[flag]) pieces.push_back(parameters(*on[flag]));
    }
    if (now.foreground != target.foreground) pieces.push_back(parameters(target.foreground));
    if (now.background != target.background) pieces.push_back(parameters(target.background));
    // Two attributes that look alike on this terminal need no output, even when their bytes
    // differ.
    if (pieces.empty()) return {};
    if (!possible) return from_reset;
    std::string step = joined_sgr(pieces);
    // At equal length the reset is taken.
    return step.size() < from_reset.size() ? step : from_reset;
}

// Writes one cell and keeps `state` in step: cell, style and cursor. Cursor and style strings are
// sent only as far as the state does not match already.
void CellWriter::write_cell(const std::span<const uint8_t> memory, int row, int column,
                            State& state, std::string& out) {
    const int cell = row * shape_columns_ + column;
    const size_t at = static_cast<size_t>(cell) * 2;
    const uint8_t character = memory[at];
    const uint8_t attribute = memory[at + 1];
    state.cells[at] = character;
    state.cells[at + 1] = attribute;
    // Recorded even when the scrolling corner below is left unwritten; otherwise that cell would
    // count as changed at each update.
    state.unknown[cell] = false;
    const bool last_column = column == columns_ - 1;
    // A terminal that moves on at once from its last cell would scroll the whole screen.
    const bool would_scroll = this->would_scroll(row, column);
    if (would_scroll && (strings_.rmam.empty() || strings_.smam.empty())) return;
    if (state.row != row || state.column != column) {
        out += cup(row, column);
    }
    out += sgr(state.style, attribute);
    state.style = attribute;
    // Automatic margins are off just for this glyph and go back on at once, so that the terminal
    // is left in its usual mode.
    if (would_scroll) out += strings_.rmam;
    out += glyphs_[character];
    if (would_scroll) out += strings_.smam;
    // After the last column the cursor waits at the margin or has wrapped, as the terminal
    // does it; either way it is placed again before the next cell.
    state.row = last_column ? kUnknown : row;
    state.column = last_column ? kUnknown : column + 1;
}

// Returns the string for a move, erase or repeat over `cells` cells, built on first use. For rep
// the placeholder 'x' is cut off, because write_cell() has already sent the real glyph and only
// the repeat part must follow. `cells` may not exceed the shape's width.
const std::string& CellWriter::counted(std::vector<std::string>& cache, const std::string& format,
                                       int cells) {
    std::string& known = cache[cells];
    if (known.empty() && !format.empty()) {
        known = &cache == &reps_ ? with_parameters(format, 'x', cells).substr(1)
                                 : with_parameters(format, cells);
    }
    return known;
}

// Attributes with the same background get the same class, 0 to 15, because an erase with one
// leaves the same blank as with another. -1 means an erase cannot be used: for reverse video, for
// a colour the terminal would not erase in, and for backgrounds past the sixteenth.
int CellWriter::pen_class(int attribute) {
    int16_t& known = pen_classes_[attribute];
    if (known != -2) return known;
    const Look& pen = look(attribute);
    known = -1;
    // Without bce an erase leaves the terminal's default background, which no colour is.
    if (pen.flags[3] || (!strings_.erases_in_colour && !pen.background.empty())) return known;
    const auto found =
        std::find(erase_backgrounds_.begin(), erase_backgrounds_.end(), pen.background);
    // Worked out before push_back(), which may invalidate the iterators.
    known = static_cast<int16_t>(found - erase_backgrounds_.begin());
    if (found == erase_backgrounds_.end()) erase_backgrounds_.push_back(pen.background);
    // Rows of erase_pens_ have 16 entries, so a higher number could not index them.
    if (known >= 16) known = -1;
    return known;
}

// The glyph is tested and not the byte, so each character drawn as a space qualifies. An
// underlined blank does not, since its line would be lost in an erase.
int CellWriter::erase_class(uint8_t character, int attribute) {
    if (glyphs_[character] != " " || look(attribute).flags[2]) return -1;
    return pen_class(attribute);
}

// An erased blank shows no foreground, so any attribute of the class will do, and this finds the
// one that is cheapest to reach from `from`. On a tie the lowest attribute stays. The class must
// be 0 to 15; -1 comes back when no attribute has it.
int CellWriter::erase_pen(int from, int erase_class) {
    int16_t& known = (*erase_pens_)[from][erase_class];
    if (known != -2) return known;
    known = -1;
    for (int to = 0; to < 256; ++to) {
        if (pen_class(to) != erase_class) continue;
        if (known < 0 || sgr(from, to).size() < sgr(from, known).size()) {
            known = static_cast<int16_t>(to);
        }
    }
    return known;
}

// The writer's strings as the row planner weighs them, for one row.
class WriterRowCosts : public RowCosts {
  public:
    // Keeps a reference to the writer and a view of the memory, so both must outlive it;
    // draw_rows() makes one for each row it plans.
    WriterRowCosts(CellWriter& writer, std::span<const uint8_t> memory, int row)
        : writer_(writer), memory_(memory), row_(row) {}
    size_t cup(int column) override { return writer_.cup(row_, column).size(); }
    size_t cuf(int cells) override {
        const size_t counted =
            length_or_cannot(writer_.counted(writer_.cufs_, writer_.strings_.cuf, cells));
        // One cell may also be passed with cuf1, whichever is shorter. draw_rows() repeats this
        // choice when it writes the step, and the two must agree or the planned cost is wrong.
        return cells == 1 ? std::min(counted, length_or_cannot(writer_.strings_.cuf1)) : counted;
    }
    size_t ech(int cells) override {
        return length_or_cannot(writer_.counted(writer_.echs_, writer_.strings_.ech, cells));
    }
    size_t rep(int cells) override {
        return length_or_cannot(writer_.counted(writer_.reps_, writer_.strings_.rep, cells));
    }
    size_t el() override {
        // In a wider terminal el would colour the room beyond the screen too.
        return writer_.columns_ == writer_.shape_columns_ ? length_or_cannot(writer_.strings_.el)
                                                          : kCannot;
    }
    size_t sgr(int from_pen, int to_attribute) override {
        return writer_.sgr(from_pen, to_attribute).size();
    }
    size_t glyph(int column) override {
        const size_t at = static_cast<size_t>(row_ * writer_.shape_columns_ + column) * 2;
        const size_t bytes = writer_.glyphs_[memory_[at]].size();
        if (!writer_.would_scroll(row_, column)) return bytes;
        // Written between rmam and smam; without them it is never written (draw_cells).
        if (writer_.strings_.rmam.empty() || writer_.strings_.smam.empty()) return kCannot;
        return bytes + writer_.strings_.rmam.size() + writer_.strings_.smam.size();
    }
    int erase_pen(int from_pen, int erase_class) override {
        return writer_.erase_pen(from_pen, erase_class);
    }
    int pen_class(int attribute) override { return writer_.pen_class(attribute); }

  private:
    CellWriter& writer_;
    std::span<const uint8_t> memory_;
    int row_;
};

// True for the bottom right cell of the terminal, not of the shape: with 80 x 25 cells in a
// terminal of 26 rows it is false for the last cell. A terminal with xenl holds the cursor at the
// margin and does not scroll.
bool CellWriter::would_scroll(int row, int column) const {
    return row == rows_ - 1 && column == columns_ - 1 && strings_.auto_margins &&
           !strings_.eats_newline;
}

// Appends the change from `state` to `memory`. On false, when neither order fits the budget,
// `state` and `out` are as before, because both attempts work on copies.
bool CellWriter::draw_cells(const std::span<const uint8_t> memory, State& state, std::string& out,
                            size_t budget) {
    // The style left from the last change may suit the bottom rows (the status line) more
    // than the top ones: both orders are tried, and the shorter kept.
    State top_down_state = state;
    std::string top_down;
    const bool top_down_fits = draw_rows(memory, top_down_state, top_down, false, budget);
    // Where the change is long, the one SGR that the order can save does not count.
    constexpr size_t kLongChange = 2000;
    // The empty case must leave here, or size() - 1 below would wrap round to a huge budget.
    if (top_down_fits && (top_down.empty() || top_down.size() > kLongChange)) {
        out += top_down;
        state = top_down_state;
        return true;
    }
    State bottom_up_state = state;
    std::string bottom_up;
    // The budget of one byte less makes this order win only when it is strictly shorter, and lets
    // it stop early when it is not.
    if (draw_rows(memory, bottom_up_state, bottom_up, true,
                  top_down_fits ? top_down.size() - 1 : budget)) {
        out += bottom_up;
        state = bottom_up_state;
        return true;
    }
    if (!top_down_fits) return false;
    out += top_down;
    state = top_down_state;
    return true;
}

// Draws the changed rows in the given order. The budget is checked after each drawn row; on false
// `state` and `out` hold a partial drawing that the caller has to throw away.
bool CellWriter::draw_rows(const std::span<const uint8_t> memory, State& state, std::string& out,
                           bool bottom_up, size_t budget) {
    const size_t start = out.size();
    const int columns = shape_columns_;
    std::vector<RowCell> cells(static_cast<size_t>(columns));
    for (int step = 0; step < shape_rows_; ++step) {
        const int row = bottom_up ? shape_rows_ - 1 - step : step;
        const int first = row * columns;
        bool any = false;
        for (int column = 0; column < columns; ++column) {
            const size_t at = static_cast<size_t>(first + column) * 2;
            RowCell& cell = cells[column];
            cell.character = memory[at];
            cell.attribute = memory[at + 1];
            cell.changed = state.changed(memory, first + column);
            any = any || cell.changed;
        }
        const bool last_cell_scrolls = would_scroll(row, columns - 1);
        // A last cell that cannot be written without scrolling the terminal stays as it is.
        if (last_cell_scrolls && (strings_.rmam.empty() || strings_.smam.empty())) {
            cells[columns - 1].changed = false;
            mark_shown(memory, first + columns - 1, state);
        }
        if (!any) continue;
        for (RowCell& cell : cells) cell.erase_class = erase_class(cell.character, cell.attribute);
        WriterRowCosts costs(*this, memory, row);
        // In a wider terminal the cursor can stand just right of the shape, at column 80 of 80.
        // The planner gets -1 then, as for a cursor in another row or an unknown one.
        const int cursor = state.row == row && state.column < columns ? state.column : -1;
        const RowPlan plan = plan_row(cells, state.style, cursor, last_cell_scrolls, costs);
        for (const RowStep& step : plan.steps) {
            switch (step.kind) {
                case RowStepKind::Cup:
                    out += cup(row, step.column);
                    state.row = row;
                    state.column = step.column;
                    break;
                case RowStepKind::Cuf:
                    // Makes the same choice as WriterRowCosts::cuf(), with cuf1 preferred at equal
                    // length.
                    out += step.count == 1 && costs.cuf(1) == strings_.cuf1.size()
                               ? strings_.cuf1
                               : counted(cufs_, strings_.cuf, step.count);
                    state.column += step.count;
                    break;
                case RowStepKind::Glyph:
                    write_cell(memory, row, step.column, state, out);
                    break;
                case RowStepKind::Rep: {
                    // The first cell goes out as a normal glyph, which also sets the style; the
                    // repeat string then adds step.count - 1 copies. For 5 cells from column 10,
                    // column 10 is written, 11 to 14 are marked, and the cursor ends at 15.
                    write_cell(memory, row, step.column, state, out);
                    out += counted(reps_, strings_.rep, step.count);
                    const int end = step.column + step.count;
                    for (int column = step.column + 1; column < end; ++column) {
                        mark_shown(memory, first + column, state);
                    }
                    // Measured against the terminal's width: at its margin the cursor may wait or
                    // wrap, so its place is unknown.
                    const bool past_last = end >= columns_;
                    state.row = past_last ? kUnknown : row;
                    state.column = past_last ? kUnknown : end;
                    break;
                }
                case RowStepKind::Ech:
                case RowStepKind::El:
                    // The pen is any attribute with the right background, not necessarily that of
                    // the cells, so the style recorded is the pen. Neither erase moves the cursor,
                    // and row and column stay as they are.
                    out += sgr(state.style, step.pen);
                    state.style = step.pen;
                    out += step.kind == RowStepKind::El ? strings_.el
                                                        : counted(echs_, strings_.ech, step.count);
                    for (int column = step.column; column < step.column + step.count; ++column) {
                        mark_shown(memory, first + column, state);
                    }
                    break;
            }
        }
        if (out.size() - start > budget) return false;
    }
    return true;
}

// Records a cell as shown without output, for cells covered by a repeat or an erase and for a
// corner that is left alone.
void CellWriter::mark_shown(const std::span<const uint8_t> memory, int cell, State& state) {
    const size_t at = static_cast<size_t>(cell) * 2;
    state.cells[at] = memory[at];
    state.cells[at + 1] = memory[at + 1];
    state.unknown[cell] = false;
}

// True means the whole change has been written, by scroll or plainly; false means nothing was, and
// update() draws instead.
bool CellWriter::try_scroll(const std::span<const uint8_t> memory, std::string& out) {
    State& state = *state_;
    // Unknown cells rule a scroll out, since the moved block is found by comparing the recorded
    // cells with the new ones.
    if (strings_.csr.empty() || state.any_unknown()) return false;
    const std::optional<MovedBlock> block =
        best_moved_block(state.cells, memory, static_cast<size_t>(shape_columns_) * 2,
                         {.up = !strings_.ind.empty(), .down = !strings_.ri.empty()});
    if (!block) return false;

    State scrolled = state;
    std::string scroll = scroll_region(*block, scrolled);
    scroll_cells(*block, scrolled);
    // The rows brought in are drawn while the region stands, from where the scroll left the
    // cursor; putting the region back loses the cursor.
    draw_cells(memory, scrolled, scroll);
    // The region goes back to the whole terminal, not just the shape; a region left in place would
    // limit later scrolling.
    scroll += with_parameters(strings_.csr, 0, rows_ - 1);
    scrolled.row = scrolled.column = kUnknown;

    // The scroll is taken where the plain change, written out, does not come to less; the
    // plain drawing stops as soon as it does not.
    State plain_state = state;
    std::string plain;
    // The scroll's length is the budget, so at equal length the plain drawing wins.
    if (draw_cells(memory, plain_state, plain, scroll.size())) {
        out += plain;
        state = plain_state;
    } else {
        out += scroll;
        state = scrolled;
    }
    return true;
}

// Sets the region and scrolls it, cursor and style included in `state`; the cells are moved by
// scroll_cells(). A positive direction moves text up, with ind at the bottom margin; otherwise ri
// is used at the top one.
std::string CellWriter::scroll_region(const MovedBlock& block, State& state) {
    const bool up = block.direction > 0;
    std::string out;
    // The lines brought in are erased in the background in effect, which in a wider terminal
    // would show beyond the screen.
    if (strings_.erases_in_colour && columns_ > shape_columns_ && state.style != kUnknown) {
        out += strings_.sgr0;
        state.style = kUnknown;
    }
    out += with_parameters(strings_.csr, block.top, block.bottom);
    const int margin = up ? block.bottom : block.top;
    // Placed after csr, which moves the cursor itself. The scrolling strings act only from the
    // margin, and the cursor stays there through all the lines.
    out += cup(margin, 0);
    for (int line = 0; line < block.lines; ++line) out += up ? strings_.ind : strings_.ri;
    state.row = margin;
    state.column = 0;
    return out;
}

void CellWriter::scroll_cells(const MovedBlock& block, State& state) {
    // Rows are read from a copy because source and target overlap.
    const std::vector<uint8_t> from_cells = state.cells;
    const size_t row_bytes = static_cast<size_t>(state.columns) * 2;
    for (int row = block.top; row <= block.bottom; ++row) {
        // With rows 2 to 20 moved up by 3 lines, row 2 takes row 5 and row 17 takes row 20. Rows
        // 18 to 20 have no source inside the block and become unknown, so they are drawn afresh.
        // Flags of moved rows need no copy: try_scroll() starts with every cell known.
        const int from = row + block.direction * block.lines;
        if (from >= block.top && from <= block.bottom) {
            std::memcpy(state.cells.data() + row * row_bytes, from_cells.data() + from * row_bytes,
                        row_bytes);
        } else {
            for (int column = 0; column < state.columns; ++column) {
                state.unknown[static_cast<size_t>(row) * state.columns + column] = true;
            }
        }
    }
}

// True when update() would have nothing to send. The size is compared before the bytes, so memory
// of another shape counts as out of date and is not read past its end.
bool CellWriter::up_to_date(std::span<const uint8_t> memory,
                            std::optional<CellPosition> cursor) const {
    const State& state = *state_;
    if (state.any_unknown()) return false;
    if (memory.size() != state.cells.size() ||
        std::memcmp(state.cells.data(), memory.data(), state.cells.size()) != 0) {
        return false;
    }
    if (!cursor) return state.visible == 0;
    return state.visible == 1 && state.row == cursor->row && state.column == cursor->column;
}

// `memory` must hold two bytes for each cell of the current shape. The cells go first and the
// cursor last, because drawing moves it.
void CellWriter::update(std::span<const uint8_t> memory, std::optional<CellPosition> cursor,
                        std::string& out) {
    State& state = *state_;
    if (!try_scroll(memory, out)) draw_cells(memory, state, out);
    if (!cursor) {
        // Visibility -1 also gets the string, so after forget() the state is sent again.
        if (state.visible != 0) out += strings_.civis;
        state.visible = 0;
        return;
    }
    // The cursor is put in place before it is shown, so it does not appear at the last drawn cell.
    if (state.row != cursor->row || state.column != cursor->column) {
        out += cup(cursor->row, cursor->column);
        state.row = cursor->row;
        state.column = cursor->column;
    }
    if (state.visible != 1) out += strings_.cnorm;
    state.visible = 1;
}

// Returns the string that resets the style, and shows the cursor if asked and not known to be
// visible, for output by others. The visibility is tested before forget() clears it; afterwards
// the next update() assumes nothing about the terminal.
std::string CellWriter::plain(bool show_cursor) {
    std::string out = strings_.sgr0;
    if (show_cursor && state_->visible != 1) out += strings_.cnorm;
    forget();
    return out;
}

}  // namespace zv::host

#include "host/terminal/cell_writer.h"

#include <curses.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/cp437/cp437.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminfo_strings.h"

namespace zv::host {

namespace {

constexpr int kUnknown = 256;  // a style or cursor position that is not known
constexpr int kFlags = 4;      // bold, blink, underline, reverse
constexpr const char* kEndFlag[kFlags] = {"22", "25", "24", "27"};
// Longer gaps than this always cost more to write again than a cup.
constexpr int kLongestBridge = 8;
constexpr size_t kRowBytes = kScreenColumns * 2;

}  // namespace

TerminalStrings TerminalStrings::from_terminfo() {
    TerminalStrings s;
    s.cup = terminfo_string("cup");
    s.csr = terminfo_string("csr");
    s.ind = terminfo_string("ind");
    s.ri = terminfo_string("ri");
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
    std::array<uint8_t, kVideoMemoryBytes> cells{};
    std::bitset<kScreenCells> unknown;
    int style = kUnknown;
    int row = kUnknown;
    int column = kUnknown;
    int visible = -1;  // the cursor's visibility: -1 unknown, 0 hidden, 1 shown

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
      looks_(std::make_unique<std::array<Look, 256>>()) {
    for (int b = 0; b < 256; ++b) {
        append_utf8(glyphs_[b], terminal_glyph(static_cast<uint8_t>(b), utf8));
    }
    // Ends of flags are SGR parameters, and so only of use where the flags are too.
    bool joinable = holds_sgr_reset(strings_.sgr0);
    for (const std::string* flag :
         {&strings_.bold, &strings_.blink, &strings_.underline, &strings_.reverse}) {
        if (!flag->empty() && !sgr_parameters(*flag)) joinable = false;
    }
    if (!joinable) strings_.ends_flags = false;
    forget();
}

CellWriter::~CellWriter() = default;

void CellWriter::set_size(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
}

void CellWriter::forget() {
    state_->unknown.set();
    state_->style = kUnknown;
    state_->row = state_->column = kUnknown;
    state_->visible = -1;
}

const std::string& CellWriter::cup(int row, int column) {
    const int cell = row * kScreenColumns + column;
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
    if (depth_ == ColourDepth::None) return look;
    const PairColours colours = pair_colours(pc, depth_);
    look.foreground = with_parameters(strings_.setaf, colours.foreground);
    look.background = with_parameters(strings_.setab, colours.background);
    return look;
}

const std::string& CellWriter::sgr(int from, int to) {
    auto& row = sgrs_[from];
    if (!row) row = std::make_unique<std::array<std::string, 256>>();
    if (!sgr_known_[from][to]) {
        (*row)[to] = build_sgr(from, to);
        sgr_known_[from][to] = true;
    }
    return (*row)[to];
}

std::string CellWriter::build_sgr(int from, int to) {
    const Look target = look(to);
    const std::array<const std::string*, kFlags> on = {&strings_.bold, &strings_.blink,
                                                       &strings_.underline, &strings_.reverse};
    // Every piece as SGR parameters, where each of them is one; they are then joined.
    std::vector<std::string> pieces;
    bool joinable = holds_sgr_reset(strings_.sgr0);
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
        full.erase(full.begin());
        return strings_.sgr0 + (full.empty() ? std::string() : joined_sgr(full));
    }
    const std::string from_reset = joined_sgr(full);

    const Look now = look(from);
    bool possible = true;
    for (int flag = 0; flag < kFlags; ++flag) {
        if (now.flags[flag] && !target.flags[flag]) {
            if (!strings_.ends_flags) possible = false;
            pieces.push_back(kEndFlag[flag]);
        }
    }
    for (int flag = 0; flag < kFlags; ++flag) {
        if (!now.flags[flag] && target.flags[flag]) pieces.push_back(parameters(*on[flag]));
    }
    if (now.foreground != target.foreground) pieces.push_back(parameters(target.foreground));
    if (now.background != target.background) pieces.push_back(parameters(target.background));
    if (pieces.empty()) return {};
    if (!possible) return from_reset;
    std::string step = joined_sgr(pieces);
    return step.size() < from_reset.size() ? step : from_reset;
}

size_t CellWriter::move_cost(const std::span<const uint8_t> memory, int row, int column,
                             int style) {
    const int attribute = memory[static_cast<size_t>(row * kScreenColumns + column) * 2 + 1];
    return cup(row, column).size() + sgr(style, attribute).size();
}

void CellWriter::write_cell(const std::span<const uint8_t> memory, int row, int column,
                            State& state, std::string& out) {
    const int cell = row * kScreenColumns + column;
    const size_t at = static_cast<size_t>(cell) * 2;
    const uint8_t character = memory[at];
    const uint8_t attribute = memory[at + 1];
    state.cells[at] = character;
    state.cells[at + 1] = attribute;
    state.unknown[cell] = false;
    const bool last_column = column == columns_ - 1;
    const bool last_cell = last_column && row == rows_ - 1;
    // A terminal that moves on at once from its last cell would scroll the whole screen.
    const bool would_scroll = last_cell && strings_.auto_margins && !strings_.eats_newline;
    if (would_scroll && (strings_.rmam.empty() || strings_.smam.empty())) return;
    if (state.row != row || state.column != column) {
        out += cup(row, column);
    }
    out += sgr(state.style, attribute);
    state.style = attribute;
    if (would_scroll) out += strings_.rmam;
    out += glyphs_[character];
    if (would_scroll) out += strings_.smam;
    // After the last column the cursor waits at the margin or has wrapped, as the terminal
    // does it; either way it is placed again before the next cell.
    state.row = last_column ? kUnknown : row;
    state.column = last_column ? kUnknown : column + 1;
}

void CellWriter::draw_cells(const std::span<const uint8_t> memory, State& state, std::string& out) {
    for (int row = 0; row < kScreenRows; ++row) {
        const int first = row * kScreenColumns;
        int column = 0;
        const auto next_changed = [&](int from) {
            while (from < kScreenColumns && !state.changed(memory, first + from)) ++from;
            return from;
        };
        for (;;) {
            column = next_changed(column);
            if (column == kScreenColumns) break;
            for (;;) {
                write_cell(memory, row, column, state, out);
                ++column;
                if (column == kScreenColumns) break;
                if (state.changed(memory, first + column)) continue;
                const int next = next_changed(column);
                if (next == kScreenColumns || next - column > kLongestBridge ||
                    state.row == kUnknown) {
                    break;
                }
                // Writing the unchanged cells again, up to the next change, against a cup.
                size_t bridge = 0;
                int style = state.style;
                for (int c = column; c <= next; ++c) {
                    const size_t at = static_cast<size_t>(first + c) * 2;
                    bridge += sgr(style, memory[at + 1]).size();
                    style = memory[at + 1];
                    if (c < next) bridge += glyphs_[memory[at]].size();
                }
                if (bridge > move_cost(memory, row, next, state.style)) break;
                while (column < next) {
                    write_cell(memory, row, column, state, out);
                    ++column;
                }
            }
        }
    }
}

bool CellWriter::try_scroll(const std::span<const uint8_t> memory, std::string& out) {
    State& state = *state_;
    if (strings_.csr.empty() || state.unknown.any()) return false;
    const std::optional<MovedBlock> block =
        best_moved_block(state.cells, memory, kRowBytes,
                         {.up = !strings_.ind.empty(), .down = !strings_.ri.empty()});
    if (!block) return false;

    // The scroll is taken when it comes out shorter than the plain change, both written out.
    State plain_state = state;
    std::string plain;
    draw_cells(memory, plain_state, plain);

    State scrolled = state;
    std::string scroll = scroll_region(*block);
    scroll_cells(*block, scrolled);
    draw_cells(memory, scrolled, scroll);
    if (scroll.size() >= plain.size()) {
        out += plain;
        state = plain_state;
    } else {
        out += scroll;
        state = scrolled;
    }
    return true;
}

std::string CellWriter::scroll_region(const MovedBlock& block) {
    const bool up = block.direction > 0;
    std::string out = with_parameters(strings_.csr, block.top, block.bottom);
    out += cup(up ? block.bottom : block.top, 0);
    for (int line = 0; line < block.lines; ++line) out += up ? strings_.ind : strings_.ri;
    return out + with_parameters(strings_.csr, 0, rows_ - 1);
}

void CellWriter::scroll_cells(const MovedBlock& block, State& state) {
    state.row = state.column = kUnknown;
    const auto from_cells = state.cells;
    for (int row = block.top; row <= block.bottom; ++row) {
        const int from = row + block.direction * block.lines;
        if (from >= block.top && from <= block.bottom) {
            std::memcpy(state.cells.data() + row * kRowBytes, from_cells.data() + from * kRowBytes,
                        kRowBytes);
        } else {
            for (int column = 0; column < kScreenColumns; ++column) {
                state.unknown[row * kScreenColumns + column] = true;
            }
        }
    }
}

bool CellWriter::up_to_date(std::span<const uint8_t> memory,
                            std::optional<CursorPosition> cursor) const {
    const State& state = *state_;
    if (state.unknown.any()) return false;
    if (std::memcmp(state.cells.data(), memory.data(), kVideoMemoryBytes) != 0) return false;
    if (!cursor) return state.visible == 0;
    return state.visible == 1 && state.row == cursor->row && state.column == cursor->column;
}

void CellWriter::update(std::span<const uint8_t> memory, std::optional<CursorPosition> cursor,
                        std::string& out) {
    State& state = *state_;
    if (!try_scroll(memory, out)) draw_cells(memory, state, out);
    if (!cursor) {
        if (state.visible != 0) out += strings_.civis;
        state.visible = 0;
        return;
    }
    if (state.row != cursor->row || state.column != cursor->column) {
        out += cup(cursor->row, cursor->column);
        state.row = cursor->row;
        state.column = cursor->column;
    }
    if (state.visible != 1) out += strings_.cnorm;
    state.visible = 1;
}

std::string CellWriter::plain(bool show_cursor) {
    std::string out = strings_.sgr0;
    if (show_cursor && state_->visible != 1) out += strings_.cnorm;
    forget();
    return out;
}

}  // namespace zv::host

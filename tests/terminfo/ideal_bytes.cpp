#include "tests/terminfo/ideal_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/cp437/cp437.h"
#include "host/terminal/colours.h"
#include "host/terminal/terminal.h"
#include "host/terminal/terminfo_strings.h"

// Last: term.h defines macros with the names of terminfo's capabilities.
#include <curses.h>
#include <term.h>

namespace zv::test {

namespace {

using host::CellStyle;
using host::ColourDepth;
using host::holds_sgr_reset;
using host::joined_sgr;
using host::sgr_parameters;
using host::terminfo_string;
using host::with_parameters;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kCells = kRows * kColumns;
constexpr int kUnknownStyle = 256;

// The look of one attribute as parameters of SGR, or as whole strings where the terminal's
// strings are not SGR sequences.
struct Look {
    bool flags[4] = {};  // bold, blink, underline, reverse
    std::string foreground;
    std::string background;
};

struct Terminfo {
    explicit Terminfo(const std::string& term);
    ~Terminfo() { del_curterm(entry); }
    Terminfo(const Terminfo&) = delete;
    Terminfo& operator=(const Terminfo&) = delete;

    std::string sgr(int from, int to) const;

    TERMINAL* entry = nullptr;
    ColourDepth depth = ColourDepth::None;
    bool joinable = true;  // every string used is an SGR sequence, so they can be joined
    bool ends_flags = false;
    std::string reset;
    std::string flag_on[4];
    std::array<Look, 256> looks;
    std::vector<std::vector<size_t>> transition;  // [from 0-256][to 0-255], in bytes
    size_t cup[kRows][kColumns] = {};
    size_t csr[kRows][kRows] = {};
    size_t ind = 0;
    size_t ri = 0;
};

Terminfo::Terminfo(const std::string& term) {
    int error = 0;
    if (setupterm(term.c_str(), STDERR_FILENO, &error) != OK) {
        throw std::runtime_error("no terminfo entry for TERM=" + term);
    }
    entry = cur_term;
    const std::string cup_format = terminfo_string("cup");
    if (cup_format.empty()) throw std::runtime_error("TERM=" + term + " has no cup");

    const int colours = tigetnum("colors");
    depth = host::colour_depth({.colours = colours, .rgb = tigetflag("RGB") > 0});
    host::Emphases has{
        .blink = !terminfo_string("blink").empty(),
        .underline = !terminfo_string("smul").empty(),
        .reverse = !terminfo_string("rev").empty(),
        .bold = !terminfo_string("bold").empty(),
    };
    const int ncv = tigetnum("ncv");
    if (depth != ColourDepth::None && ncv > 0) {
        if ((ncv & 2) != 0) has.underline = false;
        if ((ncv & 4) != 0) has.reverse = false;
        if ((ncv & 8) != 0) has.blink = false;
        if ((ncv & 32) != 0) has.bold = false;
    }

    const std::string sgr0 = terminfo_string("sgr0");
    joinable = holds_sgr_reset(sgr0);
    reset = joinable ? "0" : sgr0;
    ends_flags = terminfo_string("rmul") == "\033[24m";
    const char* const flag_names[4] = {"bold", "blink", "smul", "rev"};
    for (int flag = 0; flag < 4; ++flag) {
        const std::string on = terminfo_string(flag_names[flag]);
        const auto parameters = sgr_parameters(on);
        if (!parameters && !on.empty()) joinable = false;
        flag_on[flag] = parameters.value_or(on);
    }

    const std::string setaf = terminfo_string("setaf");
    const std::string setab = terminfo_string("setab");
    std::array<std::string, 256> raw_foreground;
    std::array<std::string, 256> raw_background;
    for (int attribute = 0; attribute < 256; ++attribute) {
        const auto pc = static_cast<uint8_t>(attribute);
        const CellStyle style = host::cell_style(pc, depth, has);
        Look& look = looks[attribute];
        look.flags[0] = style.bold;
        look.flags[1] = style.blink;
        look.flags[2] = style.underline;
        look.flags[3] = style.reverse;
        if (depth == ColourDepth::None) continue;
        const host::PairColours colours = host::pair_colours(pc, depth);
        raw_foreground[attribute] = with_parameters(setaf, colours.foreground);
        raw_background[attribute] = with_parameters(setab, colours.background);
        for (const std::string* raw : {&raw_foreground[attribute], &raw_background[attribute]}) {
            if (!sgr_parameters(*raw)) joinable = false;
        }
    }
    for (int attribute = 0; attribute < 256; ++attribute) {
        Look& look = looks[attribute];
        if (depth == ColourDepth::None) continue;
        look.foreground =
            joinable ? *sgr_parameters(raw_foreground[attribute]) : raw_foreground[attribute];
        look.background =
            joinable ? *sgr_parameters(raw_background[attribute]) : raw_background[attribute];
    }

    transition.assign(257, std::vector<size_t>(256));
    for (int from = 0; from <= kUnknownStyle; ++from) {
        for (int to = 0; to < 256; ++to) transition[from][to] = sgr(from, to).size();
    }
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            cup[row][column] = with_parameters(cup_format, row, column).size();
        }
    }
    const std::string csr_format = terminfo_string("csr");
    for (int top = 0; top < kRows; ++top) {
        for (int bottom = top; bottom < kRows; ++bottom) {
            csr[top][bottom] = with_parameters(csr_format, top, bottom).size();
        }
    }
    if (csr_format.empty()) csr[0][kRows - 1] = 0;  // marks that no region can be set
    ind = terminfo_string("ind").size();
    ri = terminfo_string("ri").size();
}

std::string Terminfo::sgr(int from, int to) const {
    const Look& target = looks[to];
    if (!joinable) {
        // Strings that cannot be joined are sent whole, from a reset.
        if (from != kUnknownStyle) {
            const Look& now = looks[from];
            bool same = now.foreground == target.foreground && now.background == target.background;
            for (int flag = 0; flag < 4; ++flag)
                same = same && now.flags[flag] == target.flags[flag];
            if (same) return {};
        }
        std::string out = reset;
        for (int flag = 0; flag < 4; ++flag) {
            if (target.flags[flag]) out += flag_on[flag];
        }
        return out + target.foreground + target.background;
    }
    std::vector<std::string> full{reset};
    for (int flag = 0; flag < 4; ++flag) {
        if (target.flags[flag]) full.push_back(flag_on[flag]);
    }
    if (!target.foreground.empty()) full.push_back(target.foreground);
    if (!target.background.empty()) full.push_back(target.background);
    const std::string from_reset = joined_sgr(full);
    if (from == kUnknownStyle) return from_reset;

    const Look& now = looks[from];
    static const char* const kEnd[4] = {"22", "25", "24", "27"};
    std::vector<std::string> step;
    bool possible = true;
    for (int flag = 0; flag < 4; ++flag) {
        if (now.flags[flag] && !target.flags[flag]) {
            if (!ends_flags) possible = false;
            step.push_back(kEnd[flag]);
        }
    }
    for (int flag = 0; flag < 4; ++flag) {
        if (!now.flags[flag] && target.flags[flag]) step.push_back(flag_on[flag]);
    }
    if (now.foreground != target.foreground) step.push_back(target.foreground);
    if (now.background != target.background) step.push_back(target.background);
    if (step.empty()) return {};
    if (!possible) return from_reset;
    const std::string from_before = joined_sgr(step);
    return from_before.size() < from_reset.size() ? from_before : from_reset;
}

Terminfo& terminfo_for(const std::string& term) {
    static std::map<std::string, std::unique_ptr<Terminfo>> loaded;
    auto found = loaded.find(term);
    if (found == loaded.end()) {
        found = loaded.emplace(term, std::make_unique<Terminfo>(term)).first;
    } else {
        set_curterm(found->second->entry);
    }
    return *found->second;
}

// What the terminal shows before the writing starts: each cell's character and
// attribute, or unknown (a line that a scroll brought in, or a terminal just cleared).
struct Base {
    ScreenCells cells{};
    std::array<bool, kCells> unknown{};
};

size_t diff_bytes(const Terminfo& info, const Base& base, const ScreenCells& after,
                  const std::array<size_t, 256>& glyph_bytes) {
    size_t total = 0;
    int style = kUnknownStyle;
    for (int row = 0; row < kRows; ++row) {
        bool in_run = false;
        for (int column = 0; column < kColumns; ++column) {
            const int cell = row * kColumns + column;
            const size_t at = static_cast<size_t>(cell) * 2;
            const bool changed = base.unknown[cell] || base.cells[at] != after[at] ||
                                 base.cells[at + 1] != after[at + 1];
            if (!changed) {
                in_run = false;
                continue;
            }
            if (!in_run) total += info.cup[row][column];
            in_run = true;
            const uint8_t attribute = after[at + 1];
            total += info.transition[style][attribute];
            style = attribute;
            total += glyph_bytes[after[at]];
        }
    }
    return total;
}

bool rows_equal(const ScreenCells& a, int row_a, const ScreenCells& b, int row_b) {
    const size_t length = kColumns * 2;
    return std::equal(a.begin() + row_a * length, a.begin() + (row_a + 1) * length,
                      b.begin() + row_b * length);
}

}  // namespace

IdealChange ideal_bytes(const std::optional<ScreenCells>& before, const ScreenCells& after,
                        const std::string& term, bool utf8) {
    const Terminfo& info = terminfo_for(term);
    std::array<size_t, 256> glyph_bytes{};
    for (int b = 0; b < 256; ++b) {
        std::string text;
        host::append_utf8(text, host::terminal_glyph(static_cast<uint8_t>(b), utf8));
        glyph_bytes[b] = text.size();
    }
    Base plain;
    if (before) {
        plain.cells = *before;
    } else {
        plain.unknown.fill(true);
    }
    IdealChange best;
    best.plain_bytes = diff_bytes(info, plain, after, glyph_bytes);
    best.bytes = best.plain_bytes;
    if (!before || info.csr[0][kRows - 1] == 0) return best;

    // equal[r][s]: row r of the new screen is row s of the old one.
    bool equal[kRows][kRows];
    for (int r = 0; r < kRows; ++r) {
        for (int s = 0; s < kRows; ++s) equal[r][s] = rows_equal(after, r, *before, s);
    }
    for (const int direction : {1, -1}) {
        const size_t per_line = direction > 0 ? info.ind : info.ri;
        if (per_line == 0) continue;
        for (int top = 0; top < kRows; ++top) {
            for (int bottom = top + 1; bottom < kRows; ++bottom) {
                for (int moved = 1; moved <= bottom - top; ++moved) {
                    // A scroll pays only where a row that had changed now comes from the old
                    // screen as it stands.
                    bool helps = false;
                    for (int row = top; row <= bottom && !helps; ++row) {
                        const int from = row + direction * moved;
                        if (from >= top && from <= bottom && equal[row][from] && !equal[row][row]) {
                            helps = true;
                        }
                    }
                    if (!helps) continue;
                    Base scrolled;
                    scrolled.cells = *before;
                    for (int row = top; row <= bottom; ++row) {
                        const int from = row + direction * moved;
                        const size_t length = kColumns * 2;
                        if (from >= top && from <= bottom) {
                            std::copy(before->begin() + from * length,
                                      before->begin() + (from + 1) * length,
                                      scrolled.cells.begin() + row * length);
                        } else {
                            for (int column = 0; column < kColumns; ++column) {
                                scrolled.unknown[row * kColumns + column] = true;
                            }
                        }
                    }
                    const size_t overhead =
                        info.csr[top][bottom] + info.cup[direction > 0 ? bottom : top][0] +
                        per_line * static_cast<size_t>(moved) + info.csr[0][kRows - 1];
                    const size_t total = overhead + diff_bytes(info, scrolled, after, glyph_bytes);
                    if (total < best.bytes) {
                        best.bytes = total;
                        best.scroll = direction * moved;
                        best.top = top;
                        best.bottom = bottom;
                    }
                }
            }
        }
    }
    return best;
}

std::string ideal_sgr(std::optional<uint8_t> from, uint8_t to, const std::string& term) {
    const Terminfo& info = terminfo_for(term);
    return info.sgr(from ? *from : kUnknownStyle, to);
}

}  // namespace zv::test

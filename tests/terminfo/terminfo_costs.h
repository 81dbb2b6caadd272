// What each step of the ideal change costs on one TERM: the lengths of its terminfo
// strings as curses expands them, and how each PC attribute looks there. Worked out here
// from terminfo and the PC's colours alone, with no code of the tool's terminal, so that
// the yardstick does not move with the writer that it measures.
//
// An attribute's look, as the tool's terminal is to show it:
//   - colours from setaf and setab: with 256 colours the palette entries 16-255 nearest to
//     the VGA's 16 colours (the cube and the grey ramp, which themes leave alone); with 16
//     the theme's 0-15; with 8 the theme's 0-7 and bold for a bright foreground; with direct
//     colour the VGA's RGB values (black as 010101h); without colours none, with reverse
//     video for a light background (green, cyan, brown, light grey) and bold for bright;
//   - blink (bit 7) as blink and underline where TERM has both; where it cannot blink, the
//     first of underline, reverse and bold that it has and the cell does not show yet.
//     A video attribute in ncv does not count where there are colours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

struct term;  // curses' TERMINAL

namespace zv::test {

constexpr size_t kNever = std::numeric_limits<size_t>::max() / 4;  // a step TERM cannot take
constexpr int kRowCount = 25;
constexpr int kColumnCount = 80;
constexpr int kUnknownPen = 256;  // the style in effect is not known

struct TerminfoCosts {
    // Loads `term`'s entry; `utf8` says whether glyphs go out as UTF-8 or ASCII stand-ins.
    // Throws std::runtime_error when there is no entry or it has no cup.
    TerminfoCosts(const std::string& term, bool utf8);
    ~TerminfoCosts();
    TerminfoCosts(const TerminfoCosts&) = delete;
    TerminfoCosts& operator=(const TerminfoCosts&) = delete;

    // The shortest SGR that takes the terminal from attribute `from` (kUnknownPen: not
    // known) to `to`: the step from what is set (ending flags with 22, 24, 25 and 27 where
    // TERM's rmul shows it speaks them) or a reset, each joined into one sequence where
    // every piece is SGR; "" where nothing changes. From an unknown style, the reset.
    std::string sgr(int from, int to) const;

    size_t cup[kRowCount][kColumnCount] = {};
    std::array<size_t, kColumnCount + 1> cuf{};  // cuf or cuf1, the shorter
    std::array<size_t, kColumnCount + 1> ech{};
    // rep's bytes for n repeats, less the one glyph that it carries; only n >= 2.
    std::array<size_t, kColumnCount + 1> rep{};
    size_t el = kNever;
    size_t csr[kRowCount][kRowCount] = {};
    size_t ind = kNever;
    size_t ri = kNever;
    std::array<size_t, kRowCount + 1> il{};  // il or il1
    std::array<size_t, kRowCount + 1> dl{};
    std::array<size_t, 256> glyph{};              // a glyph's bytes
    std::array<bool, 256> blank{};                // the glyph is a space
    std::vector<std::vector<size_t>> transition;  // sgr(from, to).size(), [257][256]

    // Erasing (el, ech, il, dl) leaves spaces with no flags in the background in effect
    // where TERM has bce, or else in the terminal's default one. erase_class[a] is the
    // background that a blank cell of attribute `a` shows when it can be so made (-1: it
    // cannot: it is not a space, or is underlined or reversed); pen_class[a] is the one
    // an erase leaves while `a` is in effect (-1 where that is none of them).
    std::array<int, 256> erase_class{};
    std::array<int, 256> pen_class{};
    // The pen that costs least to reach from each pen (256: unknown) with each erase class.
    std::vector<std::vector<int>> erase_pen;  // [257][classes]

  private:
    struct Look {
        bool flags[4] = {};  // bold, blink, underline, reverse
        std::string foreground;
        std::string background;
    };
    void work_out_looks();

    term* entry_ = nullptr;
    bool joinable_ = true;
    bool ends_flags_ = false;
    std::string sgr0_;
    std::string flag_on_[4];
    std::array<Look, 256> looks_;
};

// The costs of `term`, loaded once and kept.
const TerminfoCosts& terminfo_costs(const std::string& term, bool utf8);

}  // namespace zv::test

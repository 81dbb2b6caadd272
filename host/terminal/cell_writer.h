// The bytes that bring a terminal from what it shows to the PC screen, written from the
// terminal's own terminfo strings. Curses' refresh cannot join colours and video attributes
// into one SGR, end blink without a full reset, leave the colours as they are after each
// refresh, or scroll without redrawing the new line's blanks, so the screen's cells are
// sent from here; curses keeps the terminal's modes, its start-up and its clearing.
//
// Per change it sends: a scroll of a region (csr with ind or ri) where rows moved as a
// block and that costs less, the rows it brings in drawn from where ind or ri left the
// cursor; then each row in its cheapest plan (row_plan.h): glyphs, rep for runs of equal
// cells, ech and el for blanks that an erase leaves as they must look, cup or cuf across
// what stays, and one SGR per change of style, the shorter of a step from the current style
// and a reset. Expanded strings are cached, so that a page costs little more than copying
// bytes.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/pc_screen.h"
#include "host/terminal/colours.h"
#include "host/terminal/moved_block.h"

namespace zv::host {

// What the writer needs from terminfo, padding ($<...>) removed, "" where the terminal has
// no such string.
struct TerminalStrings {
    std::string cup, csr, ind, ri;
    std::string cuf, cuf1, ech, el, rep;
    std::string sgr0, bold, blink, underline, reverse, setaf, setab;
    std::string civis, cnorm;
    std::string rmam, smam;         // automatic margins off and on
    bool auto_margins = false;      // am: writing the last column moves to the next line
    bool eats_newline = false;      // xenl: ...only once the next character comes
    bool ends_flags = false;        // the terminal takes ECMA-48's 22, 24, 25 and 27
    bool erases_in_colour = false;  // bce: erased cells take the background in effect

    // From the terminal that curses (or setupterm) has set up.
    static TerminalStrings from_terminfo();
};

// A cell of the screen that the writer draws, from (0, 0) at its top-left.
struct CellPosition {
    int row = 0;
    int column = 0;
    constexpr CellPosition() = default;
    constexpr CellPosition(int row, int column) : row(row), column(column) {}
    constexpr CellPosition(CursorPosition position) : row(position.row), column(position.column) {}
    bool operator==(const CellPosition&) const = default;
};

class CellWriter {
  public:
    CellWriter(TerminalStrings strings, ColourDepth depth, Emphases emphases, bool utf8);
    ~CellWriter();
    CellWriter(const CellWriter&) = delete;
    CellWriter& operator=(const CellWriter&) = delete;

    // The terminal's size, so that its last column and row are known.
    void set_size(int columns, int rows);

    // The screen that update() draws: `columns` × `rows` cells (80 × 25 at first, the PC's
    // text screen), at the terminal's top-left. A change makes what the terminal shows
    // unknown, as forget() does.
    void set_shape(int columns, int rows);
    int shape_columns() const { return shape_columns_; }
    int shape_rows() const { return shape_rows_; }

    // What the terminal shows, its current style, its cursor and the cursor's visibility are
    // unknown from now on, as after curses cleared it or another program used it.
    void forget();

    // Whether the terminal already shows `memory` (the screen's cells as character and
    // attribute pairs, row by row: for the PC's screen its 4,000 bytes of video memory) with
    // the cursor at `cursor` (nothing: hidden).
    bool up_to_date(std::span<const uint8_t> memory, std::optional<CellPosition> cursor) const;

    // Appends to `out` what brings the terminal to `memory` and `cursor`, and takes that
    // as shown.
    void update(std::span<const uint8_t> memory, std::optional<CellPosition> cursor,
                std::string& out);

    // What leaves the terminal plain for curses or the shell: sgr0, and with `show_cursor`
    // cnorm where the cursor is not known to be shown. Afterwards nothing is known.
    std::string plain(bool show_cursor);

  private:
    struct State;
    struct Look;
    friend class WriterRowCosts;

    const std::string& cup(int row, int column);
    const std::string& sgr(int from, int to);
    const Look& look(int attribute);
    std::string build_sgr(int from, int to);
    // Appends the rows that changed to `out`, from the top or the bottom, whichever is
    // shorter, and says whether that came within `budget` bytes; where not, `state` and
    // `out` are as they were.
    bool draw_cells(const std::span<const uint8_t> memory, State& state, std::string& out,
                    size_t budget = SIZE_MAX);
    // Draws the rows that changed, each in its cheapest plan, from the top or the bottom;
    // false, part-way, once they pass `budget` bytes.
    bool draw_rows(const std::span<const uint8_t> memory, State& state, std::string& out,
                   bool bottom_up, size_t budget);
    void write_cell(const std::span<const uint8_t> memory, int row, int column, State& state,
                    std::string& out);
    // The background that an erase must leave for a blank `character` in `attribute` to look
    // right (a small number for each), or -1 where no erase makes it so.
    int erase_class(uint8_t character, int attribute);
    // The erase class that an erase leaves while `attribute` is in effect, or -1.
    int pen_class(int attribute);
    // The attribute with `erase_class` that costs least to reach from `from`.
    int erase_pen(int from, int erase_class);
    const std::string& counted(std::vector<std::string>& cache, const std::string& format,
                               int cells);
    // Appends a region scroll and the rows it brings in where that is shorter than drawing
    // the change, and says whether it wrote the change.
    bool try_scroll(const std::span<const uint8_t> memory, std::string& out);
    // The bytes that scroll the terminal's rows as `block` says, leaving the region set and
    // the cursor of `state` at the margin where the rows came in.
    std::string scroll_region(const MovedBlock& block, State& state);
    // Moves the cells of `state` as the scroll of `block` moves the terminal's; the rows it
    // brings in become unknown.
    static void scroll_cells(const MovedBlock& block, State& state);
    // Whether writing the cell at `row`, `column` would move the terminal on past its last
    // cell, and so scroll it.
    bool would_scroll(int row, int column) const;
    // Takes cell `cell` of `memory` as shown.
    static void mark_shown(std::span<const uint8_t> memory, int cell, State& state);

    TerminalStrings strings_;
    ColourDepth depth_;
    Emphases emphases_;
    int columns_ = kScreenColumns;
    int rows_ = kScreenRows;
    int shape_columns_ = kScreenColumns;
    int shape_rows_ = kScreenRows;
    std::array<std::string, 256> glyphs_;
    std::unique_ptr<State> state_;
    // Caches of expanded strings, filled as they are first needed.
    std::vector<std::string> cups_;  // one for each cell of the shape
    std::vector<bool> cup_known_;
    std::unique_ptr<std::array<Look, 256>> looks_;
    std::bitset<256> look_known_;
    std::array<std::unique_ptr<std::array<std::string, 256>>, 257> sgrs_;
    std::array<std::bitset<256>, 257> sgr_known_;
    std::vector<std::string> cufs_, echs_, reps_;  // for 0 to shape_columns_ cells
    std::vector<std::string> erase_backgrounds_;   // the background of each erase class
    std::array<int16_t, 256> pen_classes_;         // -2: not yet worked out
    std::unique_ptr<std::array<std::array<int16_t, 16>, 257>> erase_pens_;
};

}  // namespace zv::host

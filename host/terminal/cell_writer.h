// The bytes that bring a terminal from what it shows to the PC screen, written from the
// terminal's own terminfo strings. Curses' refresh cannot join colours and video attributes
// into one SGR, end blink without a full reset, leave the colours as they are after each
// refresh, or scroll without redrawing the new line's blanks, so the screen's cells are
// sent from here; curses keeps the terminal's modes, its start-up and its clearing.
//
// Per change it sends: a scroll of a region (csr with ind or ri) where rows moved as a
// block and that costs less; then each run of changed cells after one cup, bridging short
// gaps where writing the unchanged cells again is no dearer than a cup; one SGR per change
// of style, the shorter of a step from the current style and a reset; each glyph's bytes.
// Expanded strings are cached, so that a page costs little more than copying bytes.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "console/pc_screen.h"
#include "host/terminal/colours.h"
#include "host/terminal/moved_block.h"

namespace zv::host {

// What the writer needs from terminfo, padding ($<...>) removed, "" where the terminal has
// no such string.
struct TerminalStrings {
    std::string cup, csr, ind, ri;
    std::string sgr0, bold, blink, underline, reverse, setaf, setab;
    std::string civis, cnorm;
    std::string rmam, smam;     // automatic margins off and on
    bool auto_margins = false;  // am: writing the last column moves to the next line
    bool eats_newline = false;  // xenl: ...only once the next character comes
    bool ends_flags = false;    // the terminal takes ECMA-48's 22, 24, 25 and 27

    // From the terminal that curses (or setupterm) has set up.
    static TerminalStrings from_terminfo();
};

class CellWriter {
  public:
    CellWriter(TerminalStrings strings, ColourDepth depth, Emphases emphases, bool utf8);
    ~CellWriter();
    CellWriter(const CellWriter&) = delete;
    CellWriter& operator=(const CellWriter&) = delete;

    // The terminal's size, so that its last column and row are known.
    void set_size(int columns, int rows);

    // What the terminal shows, its current style, its cursor and the cursor's visibility are
    // unknown from now on, as after curses cleared it or another program used it.
    void forget();

    // Whether the terminal already shows `memory` (the 4,000 bytes of video memory) with
    // the cursor at `cursor` (nothing: hidden).
    bool up_to_date(std::span<const uint8_t> memory, std::optional<CursorPosition> cursor) const;

    // Appends to `out` what brings the terminal to `memory` and `cursor`, and takes that
    // as shown.
    void update(std::span<const uint8_t> memory, std::optional<CursorPosition> cursor,
                std::string& out);

    // What leaves the terminal plain for curses or the shell: sgr0, and with `show_cursor`
    // cnorm where the cursor is not known to be shown. Afterwards nothing is known.
    std::string plain(bool show_cursor);

  private:
    struct State;
    struct Look;

    const std::string& cup(int row, int column);
    const std::string& sgr(int from, int to);
    const Look& look(int attribute);
    std::string build_sgr(int from, int to);
    void draw_cells(const std::span<const uint8_t> memory, State& state, std::string& out);
    void write_cell(const std::span<const uint8_t> memory, int row, int column, State& state,
                    std::string& out);
    size_t move_cost(const std::span<const uint8_t> memory, int row, int column, int style);
    // Appends a region scroll and the rows it brings in where that is shorter than drawing
    // the change, and says whether it wrote the change.
    bool try_scroll(const std::span<const uint8_t> memory, std::string& out);
    // The bytes that scroll the terminal's rows as `block` says.
    std::string scroll_region(const MovedBlock& block);
    // Moves the cells of `state` as the scroll of `block` moves the terminal's; the rows it
    // brings in, and the cursor, become unknown.
    static void scroll_cells(const MovedBlock& block, State& state);

    TerminalStrings strings_;
    ColourDepth depth_;
    Emphases emphases_;
    int columns_ = kScreenColumns;
    int rows_ = kScreenRows;
    std::array<std::string, 256> glyphs_;
    std::unique_ptr<State> state_;
    // Caches of expanded strings, filled as they are first needed.
    std::array<std::string, kScreenCells> cups_;
    std::bitset<kScreenCells> cup_known_;
    std::unique_ptr<std::array<Look, 256>> looks_;
    std::bitset<256> look_known_;
    std::array<std::unique_ptr<std::array<std::string, 256>>, 257> sgrs_;
    std::array<std::bitset<256>, 257> sgr_known_;
};

}  // namespace zv::host

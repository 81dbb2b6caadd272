// The explorer's model, apart from any terminal: the window's layout, the cursor, the
// zoom, the panels and prompts, and what each key does; it draws into a grid of PC cells
// that the front end sends to the terminal.
//
// The window: the top line (row 0) names the volume and the zoom; the map rows follow,
// each headed by the number of its first entry, right-aligned to the widest such number,
// and a blank, then as many cells as the largest power of two that fits; the last row is
// the status line, which tells what lies under the cursor. A cell holds 2^k entries; at
// the start k is the smallest that fits the whole map into the map rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/machine.h"
#include "explore/cell_map.h"
#include "explore/volume_view.h"

namespace zv::explore {

// The smallest window the explorer draws in; a smaller one shows the size notice.
inline constexpr int kLeastColumns = 80;
inline constexpr int kLeastRows = 25;

struct ScreenCell {
    uint8_t character = ' ';  // code page 437
    uint8_t attribute = 0x07;
    bool operator==(const ScreenCell&) const = default;
};

// What the explorer draws: `columns` × `rows` cells, row by row, and the cursor.
struct ScreenPosition {
    int row = 0;
    int column = 0;
    bool operator==(const ScreenPosition&) const = default;
};

struct ExplorerScreen {
    int columns = 0;
    int rows = 0;
    std::vector<ScreenCell> cells;
    std::optional<ScreenPosition> cursor;
    const ScreenCell& at(int row, int column) const {
        return cells[static_cast<size_t>(row) * columns + column];
    }
    // Row `row`'s characters as code page 437 bytes.
    std::string text(int row) const;
};

// How the map lies in a window, for a zoom of 2^k entries a cell.
struct MapLayout {
    int map_rows = 0;
    int reference_width = 0;
    uint32_t cells_per_row = 0;
    unsigned k = 0;
    uint64_t lines = 0;  // map lines that the whole map takes
    uint64_t entries_per_line() const { return uint64_t{cells_per_row} << k; }
};

// The layout of a map of `entries` entries in a window of `columns` × `rows` at zoom `k`.
MapLayout map_layout(uint32_t entries, int columns, int rows, unsigned k);
// The smallest k at which the whole map fits in the map rows of that window.
unsigned fitting_zoom(uint32_t entries, int columns, int rows);

// The map characters' attributes, as the PC program's viewer colours them, and those of
// the marks that only the explorer shows.
uint8_t cell_attribute(uint8_t character);

class Explorer {
  public:
    enum class Outcome { Stay, Leave };

    // Over `view` and its `cells`, which must outlive the explorer, in a window of
    // `columns` × `rows` (at least the least size).
    Explorer(VolumeView& view, CellMap& cells, int columns, int rows);

    void resize(int columns, int rows);
    Outcome press(BiosKey key);
    // A click on the window's cell at `row`, `column` (from 0): on a map cell, the cursor
    // goes there.
    void click(int row, int column);
    // The wheel: `lines` map lines down (negative: up), the cursor along.
    void scroll(int lines);

    // Highlights the first file or directory that `query` names (a path, or a name
    // alone) and puts the cursor on its first cluster; false when none matches.
    bool find(const std::string& query);

    void draw(ExplorerScreen& screen) const;

    std::string top_line() const;
    std::string status_line() const;
    uint32_t cursor() const { return cursor_; }
    unsigned zoom() const { return layout_.k; }
    const MapLayout& layout() const { return layout_; }
    uint64_t top() const { return top_; }
    // The highlighted file, by its index in the view's files.
    std::optional<size_t> highlighted() const { return highlighted_; }

  private:
    enum class Mode { Map, GoPrompt, FindPrompt, FileList, Details, Keys };

    void set_layout(unsigned k);
    uint64_t cell_of(uint32_t cluster) const { return cluster >> layout_.k; }
    uint64_t cell_count() const;
    // Puts the cursor on cell `cell` (clamped to the map) and keeps it in view.
    void go_to_cell(int64_t cell);
    void go_to_cluster(uint32_t cluster);
    void keep_cursor_in_view();
    void zoom_to(unsigned k);
    void next_fault(bool forward);
    void next_fragment(bool forward);
    void highlight_file(size_t file);
    void accept_go(const std::string& text);
    void accept_find(const std::string& text);
    Outcome press_on_map(BiosKey key);
    void press_in_prompt(BiosKey key);
    void press_in_list(BiosKey key);

    void draw_map(ExplorerScreen& screen) const;
    void draw_panel(ExplorerScreen& screen, const std::string& title,
                    const std::vector<std::string>& lines, uint64_t first, int selected) const;
    // The file list's lines `first` to `first` + `count` - 1, as far as there are files.
    std::vector<std::string> file_list_lines(uint64_t first, uint64_t count) const;

    VolumeView& view_;
    CellMap& cells_;
    uint32_t entries_;
    int columns_;
    int rows_;
    MapLayout layout_;
    uint64_t top_ = 0;  // the map line on the first map row
    uint32_t cursor_ = 0;

    Mode mode_ = Mode::Map;
    std::string typed_;    // a prompt's text so far
    std::string message_;  // stands on the status line until the next key
    // The fault spots (first cluster, index of the fault), ascending, and which of them the
    // cursor went to last.
    std::vector<std::pair<uint32_t, size_t>> fault_spots_;
    std::optional<size_t> fault_at_;
    std::optional<size_t> highlighted_;
    std::optional<size_t> fragment_at_;
    std::string last_query_;
    std::optional<size_t> last_match_;
    // The details panel's lines, taken when it opens.
    std::vector<std::string> details_;
    size_t list_selected_ = 0;
    uint64_t list_top_ = 0;
};

}  // namespace zv::explore

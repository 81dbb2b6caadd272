/*
 * Keeps the state of a full-window cluster map and draws it into a grid of character cells. Each
 * key goes through press to the handler for the current mode, which moves the cursor, changes the
 * zoom, opens a prompt or panel, or leaves a message; clicks and wheel turns act only in map mode.
 * Moves end in keep_cursor_in_view, which settles the first map line shown from the cursor and the
 * layout. The cursor is held as a cluster number rather than a screen place, so it survives every
 * change of zoom or window size. draw changes no state and builds the whole grid anew from what
 * the handlers left.
 */
#include "explore/explorer.h"

#include <algorithm>
#include <charconv>

#include "console/bios_keys.h"
#include "host/cp437/cp437.h"
#include "host/cp437/printable.h"
#include "host/cp437/utf8.h"
#include "map_form/map_form.h"

namespace zv::explore {
namespace {

namespace attribute {
inline constexpr uint8_t kTopLine = 0x1F;
inline constexpr uint8_t kMap = 0x1B;  // references, pointing clusters, blanks
inline constexpr uint8_t kStatus = 0x30;
inline constexpr uint8_t kPanel = 0x1F;
inline constexpr uint8_t kPanelTitle = 0x30;
inline constexpr uint8_t kSelected = 0x70;
}  // namespace attribute

// Counted in UTF-8 bytes, not characters, and tested before a character is added, so a three-byte
// character typed at 199 bytes still goes in and makes 202.
constexpr size_t kPromptLength = 200;

// Counts 0 as one digit, so a heading of 0 still gets a column of its own.
int decimal_digits(uint64_t n) {
    int digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// The largest power of two that is at most `room`, `room` itself included: 74 gives 64, and 64
// gives 64. With no room it still gives 1, so a line never has zero cells and map_layout can
// divide by it.
uint32_t power_of_two_below(int64_t room) {
    if (room < 1) return 1;
    // Doubled as a 64-bit number, so the test cannot wrap at the top of the 32-bit range.
    uint32_t p = 1;
    while (int64_t{p} * 2 <= room) p *= 2;
    return p;
}

// Code page 437 bytes for UTF-8 `text`: a character that the code page lacks, or a
// control character, shows as "?".
std::string screen_bytes(const std::string& text) {
    // Each decoded character becomes exactly one byte, so the result's size is also the number of
    // cells it takes; draw relies on this to place the cursor after a prompt's text.
    std::string bytes;
    for (size_t at = 0; at < text.size();) {
        const auto c = host::decode_utf8_character(std::string_view(text).substr(at));
        if (!c) {
            bytes += '?';
            // Stepping over a single byte lets decoding pick up again at the next one, and keeps
            // the loop moving on malformed text.
            ++at;
            continue;
        }
        at += c->length;
        const auto b = c->code_point < 0x20 ? std::nullopt : host::unicode_to_cp437(c->code_point);
        bytes += b ? static_cast<char>(*b) : '?';
    }
    return bytes;
}

// Writes exactly `width` cells, cut at the right edge of the screen: longer text is cut off and
// shorter text is padded with blanks in the same attribute. Empty bytes therefore clear a stretch
// of a row. The row must exist already, since cells are overwritten and never added.
void put_text(ExplorerScreen& screen, int row, int column, const std::string& bytes,
              uint8_t attribute, int width) {
    for (int i = 0; i < width && column + i < screen.columns; ++i) {
        ScreenCell& cell = screen.cells[static_cast<size_t>(row) * screen.columns + column + i];
        cell.character = i < static_cast<int>(bytes.size()) ? static_cast<uint8_t>(bytes[i]) : ' ';
        cell.attribute = attribute;
    }
}

bool moving_scan(uint8_t scan) {
    switch (scan) {
        case scan::kUp:
        case scan::kDown:
        case scan::kLeft:
        case scan::kRight:
        case scan::kPgUp:
        case scan::kPgDn:
        case scan::kHome:
        case scan::kEnd:
            return true;
        default:
            return false;
    }
}

// Built once, at the first call, and shared afterwards. The keys panel does not scroll, so the
// lines must fit the smallest window: with 25 rows the panel has 22 lines for these 15.
const std::vector<std::string>& key_lines() {
    static const std::vector<std::string> lines = {
        "arrows          move the cursor a cell",
        "PgUp PgDn       a page up or down",
        "Home End        the start, the end of the map",
        "+ -             zoom in, zoom out, around the cursor",
        "g               go to a cluster; s and a number: a 512-byte sector",
        "/               find a path or a name; Enter alone: the next match",
        "n N             the next, the previous fault",
        "f F             the next, the previous fragment of the highlighted file",
        "Tab             the file list; Enter there highlights the file",
        "Enter           the details of the cell under the cursor",
        "d               deleted marks on or off",
        "?               these keys",
        "q Esc           leave (Esc closes a prompt or panel first)",
        "",
        "! fault  B bad  p e highlighted  S reserved  E end  P link  d deleted  0 free",
    };
    return lines;
}

}  // namespace

std::string ExplorerScreen::text(int row) const {
    std::string line;
    for (int c = 0; c < columns; ++c) line += static_cast<char>(at(row, c).character);
    return line;
}

// The heading's width and the cells per line depend on each other: a narrower heading may leave
// room for twice the cells, and longer lines may shorten the last heading. So the width is first
// taken from the last entry's number, then corrected once from the heading that really occurs.
MapLayout map_layout(uint32_t entries, int columns, int rows, unsigned k) {
    MapLayout layout;
    layout.map_rows = rows - 2;
    layout.k = k;
    const uint64_t per = uint64_t{1} << k;
    const uint64_t last = entries == 0 ? 0 : entries - 1;
    // Digits of the last line's heading, which is the last entry rounded down to the start of its
    // line. With 1001 entries at k = 0 and 64 cells a line, that is 1000 / 64 * 64 = 960: three
    // digits, although the last entry has four.
    auto widest = [&](uint32_t cells) {
        const uint64_t line = uint64_t{cells} * per;
        return decimal_digits(last / line * line);
    };
    int reference = decimal_digits(last);
    uint32_t cells = power_of_two_below(int64_t{columns} - reference - 1);
    const int narrower = widest(cells);
    if (narrower < reference) {
        // The digits saved may make room for the next power of two. With 1001 entries, k = 0 and
        // 132 columns, four digits leave 127 columns and so 64 cells; the last heading, 960, has
        // three, which leaves 128 columns and so 128 cells. The last heading is then 896, and 3 +
        // 1 + 128 fills the 132 columns exactly.
        const uint32_t more = power_of_two_below(int64_t{columns} - narrower - 1);
        const int again = widest(more);
        if (more > cells && again + 1 + int64_t{more} <= columns) {
            cells = more;
            reference = again;
        } else {
            reference = narrower;
        }
    }
    layout.cells_per_row = cells;
    layout.reference_width = reference;
    const uint64_t line = uint64_t{cells} * per;
    // Rounded up, so a last line that is only partly filled counts too; an empty map has 0 lines.
    layout.lines = (uint64_t{entries} + line - 1) / line;
    return layout;
}

// Tries each zoom from 0 upwards, because the heading width and the cells per line can change with
// k. For 65536 entries in 80 × 25 there are 23 map rows and 64 cells a line: k = 5 needs 32 lines,
// k = 6 needs 16, so the result is 6.
unsigned fitting_zoom(uint32_t entries, int columns, int rows) {
    unsigned k = 0;
    while (k < 40 &&
           map_layout(entries, columns, rows, k).lines > uint64_t(std::max(rows - 2, 1))) {
        ++k;
    }
    return k;
}

uint8_t cell_attribute(uint8_t c) {
    switch (c) {
        case map_char::kPointing:
            return 0x1B;
        case map_char::kEndOfChain:
            return 0x17;
        case map_char::kFree:
            return 0x0F;
        case map_char::kBad:
            return 0xCF;  // blinking
        case map_char::kReserved:
            return 0x1A;
        case map_char::kFault:
            return 0x4E;
        case 'd':
            return 0x0D;
        case ' ':
            return attribute::kMap;
        default:
            // Every character not named above gets the highlight's colour, so a new kind of mark
            // needs its own case here.
            return 0x7F;  // the highlighted file, in lower case
    }
}

Explorer::Explorer(VolumeView& view, CellMap& cells, int columns, int rows)
    : view_(view), cells_(cells), entries_(view.summary().entries), columns_(columns), rows_(rows) {
    for (size_t i = 0; i < view.faults().size(); ++i) {
        const auto& clusters = view.faults()[i].clusters;
        // A fault is placed by the first cluster of its first run. Faults without clusters get no
        // spot, so n and N pass them by.
        if (!clusters.empty()) fault_spots_.push_back({clusters.front().first, i});
    }
    // next_fault searches this list by halves and so needs it ascending. The stable sort keeps
    // faults on the same cluster in the order in which the view lists them.
    std::stable_sort(fault_spots_.begin(), fault_spots_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    set_layout(fitting_zoom(entries_, columns, rows));
}

void Explorer::set_layout(unsigned k) {
    layout_ = map_layout(entries_, columns_, rows_, k);
}

uint64_t Explorer::cell_count() const {
    const uint64_t per = uint64_t{1} << layout_.k;
    // Rounded up, as the last cell may stand for fewer entries than the others: at k = 3, 1001
    // entries take 126 cells, the last holding one.
    return (uint64_t{entries_} + per - 1) / per;
}

void Explorer::resize(int columns, int rows) {
    columns_ = columns;
    rows_ = rows;
    // The cursor's row on the screen must be worked out before set_layout, which changes both the
    // cells per line and the zoom that cell_of uses.
    const uint64_t line = cell_of(cursor_) / layout_.cells_per_row;
    const int64_t row_on_screen = static_cast<int64_t>(line) - static_cast<int64_t>(top_);
    // The zoom can only go down here. A larger window drops to the k at which the whole map just
    // fits, while a smaller one keeps its k and lets the map scroll.
    set_layout(std::min(layout_.k, fitting_zoom(entries_, columns, rows)));
    const uint64_t new_line = cell_of(cursor_) / layout_.cells_per_row;
    top_ = new_line > uint64_t(std::max<int64_t>(row_on_screen, 0))
               ? new_line - static_cast<uint64_t>(std::max<int64_t>(row_on_screen, 0))
               : 0;
    keep_cursor_in_view();
}

// Moves top_ no further than needed to show the cursor's line, then holds it back so that no empty
// rows stand below the map while earlier lines could fill them. Callers may therefore leave top_
// past the end and rely on this to correct it. The last step cannot hide the cursor, because the
// largest allowed top still shows the last line.
void Explorer::keep_cursor_in_view() {
    const uint64_t rows = static_cast<uint64_t>(std::max(layout_.map_rows, 1));
    const uint64_t line = cell_of(cursor_) / layout_.cells_per_row;
    if (line < top_) top_ = line;
    if (line >= top_ + rows) top_ = line - rows + 1;
    const uint64_t last_top = layout_.lines > rows ? layout_.lines - rows : 0;
    top_ = std::min(top_, last_top);
}

void Explorer::go_to_cell(int64_t cell) {
    const int64_t last = static_cast<int64_t>(cell_count()) - 1;
    cell = std::clamp<int64_t>(cell, 0, last);
    // The cursor lands on the cell's first entry: cell 5 at k = 3 is cluster 40. A move by cells
    // also ends any walk through faults or fragments, so the next n or f starts from the new
    // place.
    cursor_ = static_cast<uint32_t>(static_cast<uint64_t>(cell) << layout_.k);
    fault_at_.reset();
    fragment_at_.reset();
    keep_cursor_in_view();
}

// Unlike go_to_cell, this keeps the exact cluster even in the middle of a cell and leaves
// fault_at_ and fragment_at_ alone; each caller sets or clears those itself.
void Explorer::go_to_cluster(uint32_t cluster) {
    cursor_ = std::min(cluster, entries_ - 1);
    keep_cursor_in_view();
}

// Keeps the cursor's cluster and, where the ends of the map allow, its row on the screen, so the
// map seems to grow or shrink around it. The old row must be read before the layout changes.
void Explorer::zoom_to(unsigned k) {
    const uint64_t line = cell_of(cursor_) / layout_.cells_per_row;
    const int64_t row_on_screen = static_cast<int64_t>(line) - static_cast<int64_t>(top_);
    set_layout(k);
    const uint64_t new_line = cell_of(cursor_) / layout_.cells_per_row;
    const uint64_t keep = static_cast<uint64_t>(std::max<int64_t>(row_on_screen, 0));
    top_ = new_line > keep ? new_line - keep : 0;
    keep_cursor_in_view();
}

void Explorer::next_fault(bool forward) {
    if (fault_spots_.empty()) {
        message_ = "no faults";
        return;
    }
    std::optional<size_t> to;
    // Several faults may share a cluster, so the cursor alone cannot tell which was visited last.
    // With spots at 10, 10 and 20, n from the first 10 goes to the second by index, where a search
    // by cluster would jump to 20. Once the cursor has left the spot, the remembered index no
    // longer counts.
    const bool there = fault_at_ && fault_spots_[*fault_at_].first == cursor_;
    if (forward) {
        if (there) {
            if (*fault_at_ + 1 < fault_spots_.size()) to = *fault_at_ + 1;
        } else {
            // The first spot strictly after the cursor; going back, lower_bound less one gives the
            // last spot strictly before it.
            const auto after =
                std::upper_bound(fault_spots_.begin(), fault_spots_.end(), cursor_,
                                 [](uint32_t c, const auto& spot) { return c < spot.first; });
            if (after != fault_spots_.end()) to = static_cast<size_t>(after - fault_spots_.begin());
        }
    } else {
        if (there) {
            if (*fault_at_ > 0) to = *fault_at_ - 1;
        } else {
            const auto at =
                std::lower_bound(fault_spots_.begin(), fault_spots_.end(), cursor_,
                                 [](const auto& spot, uint32_t c) { return spot.first < c; });
            if (at != fault_spots_.begin()) to = static_cast<size_t>(at - fault_spots_.begin()) - 1;
        }
    }
    if (!to) {
        message_ = forward ? "no further fault" : "no earlier fault";
        return;
    }
    go_to_cluster(fault_spots_[*to].first);
    fault_at_ = to;
    message_.clear();
}

void Explorer::next_fragment(bool forward) {
    if (!highlighted_) {
        message_ = "no file is highlighted (/ or Tab)";
        return;
    }
    const std::span<const EntryRun> fragments = view_.files().fragments(*highlighted_);
    if (fragments.empty()) {
        message_ = "the highlighted file has no clusters";
        return;
    }
    // A remembered fragment comes first. Without one, the fragment under the cursor is the
    // starting point, and if the cursor lies outside the file, f goes to its first fragment and F
    // to its last.
    std::optional<size_t> at = fragment_at_;
    if (!at) {
        for (size_t i = 0; i < fragments.size(); ++i) {
            if (fragments[i].first <= cursor_ && cursor_ <= fragments[i].last) at = i;
        }
    }
    size_t to = 0;
    if (!at) {
        to = forward ? 0 : fragments.size() - 1;
    } else if (forward) {
        if (*at + 1 >= fragments.size()) {
            message_ = "no further fragment";
            return;
        }
        to = *at + 1;
    } else {
        if (*at == 0) {
            message_ = "no earlier fragment";
            return;
        }
        to = *at - 1;
    }
    go_to_cluster(fragments[to].first);
    fragment_at_ = to;
    fault_at_.reset();
}

void Explorer::highlight_file(size_t file) {
    highlighted_ = file;
    const std::span<const EntryRun> fragments = view_.files().fragments(file);
    // The highlight is replaced even when the file has no clusters, so the marks of the file
    // highlighted before do not linger; only the cursor stays where it was.
    cells_.set_highlight({fragments.begin(), fragments.end()});
    fault_at_.reset();
    if (fragments.empty()) {
        message_ = host::printable(view_.files().path(file)) + " has no clusters";
        fragment_at_.reset();
        return;
    }
    go_to_cluster(fragments.front().first);
    fragment_at_ = 0;
}

bool Explorer::find(const std::string& query) {
    const std::u32string wanted = folded_for_find(query);
    if (wanted.empty()) return false;
    // A slash anywhere makes the query a path, matched from the root; without one it is matched
    // against names alone. Leading slashes and one trailing slash are dropped and a single one is
    // put in front, so "//a/b/" is looked up as "/a/b".
    const bool is_path = wanted.find(U'/') != std::u32string::npos;
    std::u32string path = wanted;
    while (path.size() > 1 && path.front() == U'/') path.erase(0, 1);
    if (path.size() > 1 && path.back() == U'/') path.pop_back();
    // The same query again goes on just after its last match, and any other starts at the first
    // file. A miss returns before last_match_ changes, so repeating the query past its last match
    // misses again instead of starting over.
    const size_t from = query == last_query_ && last_match_ ? *last_match_ + 1 : 0;
    const std::optional<size_t> hit = is_path ? view_.files().find_path(U"/" + path, from)
                                              : view_.files().find_name(wanted, from);
    if (!hit) return false;
    last_query_ = query;
    last_match_ = *hit;
    highlight_file(*hit);
    return true;
}

void Explorer::accept_go(const std::string& text) {
    std::string number = text;
    const bool sector = !number.empty() && (number[0] == 's' || number[0] == 'S');
    if (sector) number.erase(0, 1);
    while (!number.empty() && number.front() == ' ') number.erase(0, 1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // The whole text must be digits: "12x" is refused, as is a number too large for 64 bits.
    // Blanks are skipped only in front, so "s 120" is accepted.
    if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
        message_ = "not a number: " + host::printable(text);
        return;
    }
    if (sector) {
        const SectorPlace place = view_.place_of_sector(value);
        if (!place.cluster) {
            message_ = "sector " + std::to_string(value) + ": " + place.area;
            return;
        }
        go_to_cluster(*place.cluster);
    } else {
        // Compared at 64 bits before narrowing; otherwise 4294967298 would turn into cluster 2.
        if (value >= entries_) {
            message_ = "cluster " + std::to_string(value) + " is past the last, " +
                       std::to_string(entries_ - 1);
            return;
        }
        go_to_cluster(static_cast<uint32_t>(value));
    }
    // go_to_cluster leaves these as they are, so they are cleared here to make n and f start from
    // the new cursor.
    fault_at_.reset();
    fragment_at_.reset();
}

void Explorer::accept_find(const std::string& text) {
    if (text.empty()) {
        // Enter alone passes the stored query back to find, which sees the same text and goes on
        // to the next match.
        if (last_query_.empty()) {
            message_ = "nothing to find yet";
        } else if (!find(last_query_)) {
            message_ = "no further match: " + host::printable(last_query_);
        }
        return;
    }
    // Typed text starts from the first file, even when it equals the query before. If nothing
    // matches, last_query_ stays empty, and Enter alone then reports that there is nothing to find
    // yet.
    last_match_.reset();
    last_query_.clear();
    if (!find(text)) message_ = "not found: " + host::printable(text);
}

Explorer::Outcome Explorer::press(BiosKey key) {
    // Cleared before the key is handled, so a message set by this key stays on the status line
    // until the next one.
    message_.clear();
    switch (mode_) {
        case Mode::Map:
            return press_on_map(key);
        case Mode::GoPrompt:
        case Mode::FindPrompt:
            press_in_prompt(key);
            return Outcome::Stay;
        case Mode::FileList:
            press_in_list(key);
            return Outcome::Stay;
        case Mode::Details:
        case Mode::Keys:
            if (key.character == 0x1B || key.character == 0x0D || key.character == 'q' ||
                key.character == '?' || key.character == 0x09) {
                mode_ = Mode::Map;
            }
            return Outcome::Stay;
    }
    return Outcome::Stay;
}

Explorer::Outcome Explorer::press_on_map(BiosKey key) {
    const int64_t cell = static_cast<int64_t>(cell_of(cursor_));
    const int64_t row = layout_.cells_per_row;
    const int64_t page = row * std::max(layout_.map_rows, 1);
    // Keypad keys with Num Lock on carry a digit together with the scan code of the arrow or page
    // key, and they move the cursor as well. Character 0 or E0h marks the plain cursor keys.
    if (moving_scan(key.scan) && (key.character == 0 || key.character == 0xE0 ||
                                  (key.character >= '0' && key.character <= '9'))) {
        switch (key.scan) {
            case scan::kLeft:
                go_to_cell(cell - 1);
                break;
            case scan::kRight:
                go_to_cell(cell + 1);
                break;
            case scan::kUp:
                // Without this test go_to_cell would clamp a negative cell to 0, and Up on the
                // first line would jump to its left end.
                if (cell >= row) go_to_cell(cell - row);
                break;
            case scan::kDown:
                // When the line below is the last and is shorter, go_to_cell clamps the move to
                // the map's last cell.
                if (cell / row + 1 < static_cast<int64_t>(layout_.lines)) go_to_cell(cell + row);
                break;
            case scan::kPgUp: {
                const uint64_t rows = static_cast<uint64_t>(std::max(layout_.map_rows, 1));
                // The top moves by a page before the cursor does, so the cursor keeps its row on
                // the screen. Near the start it stops on the first line in the same column, cell %
                // row.
                top_ = top_ > rows ? top_ - rows : 0;
                go_to_cell(std::max<int64_t>(cell - page, cell % row));
                break;
            }
            case scan::kPgDn: {
                const uint64_t rows = static_cast<uint64_t>(std::max(layout_.map_rows, 1));
                // This may run past the end; go_to_cell brings it back. With 100 lines and 23 map
                // rows, a top of 70 becomes 93 and is then held at 77. The cursor, too, stops at
                // the map's last cell.
                top_ += rows;
                go_to_cell(cell + page);
                break;
            }
            case scan::kHome:
                go_to_cell(0);
                break;
            case scan::kEnd:
                go_to_cell(static_cast<int64_t>(cell_count()) - 1);
                break;
            default:
                break;
        }
        return Outcome::Stay;
    }
    switch (key.character) {
        case '+':
            if (layout_.k > 0) zoom_to(layout_.k - 1);
            break;
        case '-':
            // Once the whole map lies on one line, zooming out further would show nothing more.
            if (layout_.lines > 1) zoom_to(layout_.k + 1);
            break;
        case 'g':
            mode_ = Mode::GoPrompt;
            typed_.clear();
            break;
        case '/':
            mode_ = Mode::FindPrompt;
            typed_.clear();
            break;
        case 'n':
        case 'N':
            next_fault(key.character == 'n');
            break;
        case 'f':
        case 'F':
            next_fragment(key.character == 'f');
            break;
        case 0x09:
            if (key.scan == scan::kTab) {
                mode_ = Mode::FileList;
                list_selected_ = highlighted_.value_or(0);
                // Only a starting value: when the highlighted file is further down, draw works out
                // a top that shows it.
                list_top_ = 0;
            }
            break;
        case 0x0D:
            details_ = view_.details(cursor_);
            mode_ = Mode::Details;
            break;
        case 'd':
            cells_.set_deleted_shown(!cells_.deleted_shown());
            message_ =
                view_.deleted().empty()
                    ? std::string("deleted marks ") + (cells_.deleted_shown() ? "on" : "off") +
                          " (no deleted entries known)"
                    : std::string("deleted marks ") + (cells_.deleted_shown() ? "on" : "off");
            break;
        case '?':
            mode_ = Mode::Keys;
            break;
        case 'q':
        case 0x1B:
            return Outcome::Leave;
        default:
            break;  // Alt with a key and every other key: no use here
    }
    return Outcome::Stay;
}

void Explorer::press_in_prompt(BiosKey key) {
    if (key.character == 0x1B) {
        mode_ = Mode::Map;
    } else if (key.character == 0x0D) {
        // Read before mode_ changes. The mode goes back to the map first because status_line shows
        // a prompt ahead of any message, and the accept methods report through messages.
        const bool go = mode_ == Mode::GoPrompt;
        mode_ = Mode::Map;
        if (go) {
            accept_go(typed_);
        } else {
            accept_find(typed_);
        }
    } else if (key.character == 0x08) {
        if (!typed_.empty()) {
            // A whole UTF-8 character at a time.
            size_t cut = typed_.size() - 1;
            while (cut > 0 && (static_cast<uint8_t>(typed_[cut]) & 0xC0) == 0x80) --cut;
            // Continuation bytes have 10 as their top bits, so `cut` has walked back to the
            // character's first byte: for the bytes 61 C3 A9 it goes from 2 to 1, and only 61 is
            // left.
            typed_.erase(cut);
        }
    } else if (key.character >= 0x20 && key.character != 0x7F && typed_.size() < kPromptLength) {
        host::append_utf8(typed_, host::cp437_to_unicode(key.character));
    }
}

void Explorer::press_in_list(BiosKey key) {
    const size_t count = view_.files().size();
    const size_t page = static_cast<size_t>(std::max(layout_.map_rows - 1, 1));
    if (key.character == 0x1B || (key.character == 0x09 && key.scan == scan::kTab)) {
        mode_ = Mode::Map;
        return;
    }
    if (key.character == 0x0D) {
        mode_ = Mode::Map;
        if (count > 0) highlight_file(list_selected_);
        return;
    }
    // From here on there is at least one file, which keeps count - 1 from wrapping below.
    if (count == 0) return;
    switch (key.scan) {
        case scan::kUp:
            if (list_selected_ > 0) --list_selected_;
            break;
        case scan::kDown:
            if (list_selected_ + 1 < count) ++list_selected_;
            break;
        case scan::kPgUp:
            list_selected_ = list_selected_ > page ? list_selected_ - page : 0;
            break;
        case scan::kPgDn:
            list_selected_ = std::min(list_selected_ + page, count - 1);
            break;
        case scan::kHome:
            list_selected_ = 0;
            break;
        case scan::kEnd:
            list_selected_ = count - 1;
            break;
        default:
            break;
    }
    // The list scrolls only as far as keeps the selected line in view.
    const size_t rows = static_cast<size_t>(std::max(rows_ - 3, 1));
    if (list_selected_ < list_top_) list_top_ = list_selected_;
    if (list_selected_ >= list_top_ + rows) list_top_ = list_selected_ - rows + 1;
}

void Explorer::click(int row, int column) {
    if (mode_ != Mode::Map) return;
    // Row 0 is the top line, and a map row begins with its heading and a blank: with a heading of
    // 5 digits, column 6 holds the first cell. Clicks on the heading or to the right of the cells
    // are ignored.
    const int map_row = row - 1;
    const int cell_column = column - layout_.reference_width - 1;
    if (map_row < 0 || map_row >= layout_.map_rows || cell_column < 0 ||
        cell_column >= static_cast<int>(layout_.cells_per_row)) {
        return;
    }
    const uint64_t cell = (top_ + static_cast<uint64_t>(map_row)) * layout_.cells_per_row +
                          static_cast<uint64_t>(cell_column);
    // The last line may be partly empty; a click there does nothing rather than jump to the last
    // cell.
    if (cell < cell_count()) go_to_cell(static_cast<int64_t>(cell));
}

void Explorer::scroll(int lines) {
    if (mode_ != Mode::Map || lines == 0) return;
    const int64_t cell = static_cast<int64_t>(cell_of(cursor_));
    const int64_t row = layout_.cells_per_row;
    // The cursor moves by as many lines as the top, so it keeps its row on the screen until an end
    // of the map is reached. The lower bound, cell % row, is the same column on the first line and
    // can never exceed the upper one.
    const int64_t moved =
        std::clamp<int64_t>(cell + lines * row, cell % row, static_cast<int64_t>(cell_count()) - 1);
    const int64_t top = static_cast<int64_t>(top_) + lines;
    top_ = static_cast<uint64_t>(std::max<int64_t>(top, 0));
    go_to_cell(moved);
}

std::string Explorer::top_line() const {
    const VolumeSummary& s = view_.summary();
    std::string text;
    if (!s.label.empty()) text += s.label + "  ";
    const uint64_t per = uint64_t{1} << layout_.k;
    text += s.type + "  " + std::to_string(s.cluster_count) + " clusters of " +
            std::to_string(s.cluster_bytes) + " bytes  1 cell = " + std::to_string(per) +
            (per == 1 ? " cluster" : " clusters");
    return text;
}

// An open prompt comes before a message, and a message before the description of the cursor's
// place.
std::string Explorer::status_line() const {
    if (mode_ == Mode::GoPrompt) return "Go to cluster (s and a number: sector): " + typed_;
    if (mode_ == Mode::FindPrompt) return "Find a path or name: " + typed_;
    if (!message_.empty()) return message_;
    const uint64_t first = cell_of(cursor_) << layout_.k;
    // The last cell is cut at the end of the map: with 1003 entries at k = 3, the cell that starts
    // at 1000 ends at 1002, not 1007. The description after the range is of the cursor's own
    // cluster only.
    const uint64_t last = std::min<uint64_t>(first + (uint64_t{1} << layout_.k), entries_) - 1;
    std::string text;
    if (last > first)
        text += "clusters " + std::to_string(first) + "-" + std::to_string(last) + "  ";
    text += "cluster " + std::to_string(cursor_) + "  " + view_.describe(cursor_);
    return text;
}

std::vector<std::string> Explorer::file_list_lines(uint64_t first, uint64_t count) const {
    std::vector<std::string> lines;
    const FileIndex& files = view_.files();
    for (uint64_t i = first; i < files.size() && i < first + count; ++i) {
        const std::string path = files.path(i);
        // Directories get a closing slash, except the root, whose path is already just that.
        lines.push_back(host::printable(path) + (files.directory(i) && path != "/" ? "/" : ""));
    }
    return lines;
}

void Explorer::draw_map(ExplorerScreen& screen) const {
    const uint64_t per_line = layout_.entries_per_line();
    for (int r = 0; r < layout_.map_rows; ++r) {
        const int row = r + 1;
        // The whole row is blanked first, so rows below the end of the map and cells past the last
        // entry need no further drawing.
        put_text(screen, row, 0, "", attribute::kMap, screen.columns);
        const uint64_t line = top_ + static_cast<uint64_t>(r);
        if (line >= layout_.lines) continue;
        const uint64_t first = line * per_line;
        std::string reference = std::to_string(first);
        // map_layout sizes the heading for the last line's number, the widest there is, so this
        // subtraction cannot go below zero.
        reference.insert(0, static_cast<size_t>(layout_.reference_width) - reference.size(), ' ');
        put_text(screen, row, 0, reference, attribute::kMap, layout_.reference_width);
        for (uint32_t c = 0; c < layout_.cells_per_row; ++c) {
            const uint64_t entry = first + (uint64_t{c} << layout_.k);
            if (entry >= entries_) break;
            const uint8_t ch = cells_.cell_char(static_cast<uint32_t>(entry), layout_.k);
            const int column = layout_.reference_width + 1 + static_cast<int>(c);
            // Written straight into the grid, without put_text's check of the right edge:
            // map_layout chooses the cells so that heading, blank and cells fit the window's
            // width.
            screen.cells[static_cast<size_t>(row) * screen.columns + column] = {ch,
                                                                                cell_attribute(ch)};
        }
    }
}

void Explorer::draw_panel(ExplorerScreen& screen, const std::string& title,
                          const std::vector<std::string>& lines, uint64_t first,
                          int selected) const {
    put_text(screen, 1, 0, screen_bytes(" " + title), attribute::kPanelTitle, screen.columns);
    for (int r = 2; r < screen.rows - 1; ++r) {
        // Both `first` and `selected` are indexes into `lines`, with -1 for no selection. The file
        // list hands over only the lines in view, so it passes 0 and a selection counted from its
        // own top. Rows past the last line are drawn blank.
        const uint64_t i = first + static_cast<uint64_t>(r - 2);
        const bool chosen = selected >= 0 && i == static_cast<uint64_t>(selected);
        const std::string text = i < lines.size() ? " " + lines[i] : "";
        put_text(screen, r, 0, screen_bytes(text),
                 chosen ? attribute::kSelected : attribute::kPanel, screen.columns);
    }
}

void Explorer::draw(ExplorerScreen& screen) const {
    screen.columns = columns_;
    screen.rows = rows_;
    // The grid must have its full size before any text is put into it.
    screen.cells.assign(static_cast<size_t>(columns_) * rows_, ScreenCell{});
    screen.cursor.reset();
    put_text(screen, 0, 0, screen_bytes(top_line()), attribute::kTopLine, columns_);
    const std::string status = screen_bytes(status_line());
    put_text(screen, rows_ - 1, 0, status, attribute::kStatus, columns_);
    switch (mode_) {
        case Mode::Map:
        case Mode::GoPrompt:
        case Mode::FindPrompt: {
            draw_map(screen);
            if (mode_ != Mode::Map) {
                // One byte is one cell here, so the size of the status text is the column just
                // after what was typed; a prompt longer than the window keeps the cursor in the
                // last column.
                screen.cursor = ScreenPosition{
                    rows_ - 1, static_cast<int>(std::min<size_t>(status.size(), columns_ - 1))};
                break;
            }
            const uint64_t cell = cell_of(cursor_);
            const uint64_t line = cell / layout_.cells_per_row;
            if (line >= top_ && line < top_ + static_cast<uint64_t>(layout_.map_rows)) {
                screen.cursor = ScreenPosition{
                    static_cast<int>(line - top_ + 1),
                    layout_.reference_width + 1 + static_cast<int>(cell % layout_.cells_per_row)};
            }
            break;
        }
        case Mode::FileList: {
            const uint64_t rows = static_cast<uint64_t>(std::max(rows_ - 3, 1));
            // Worked out in a local copy, as drawing must not change the explorer. It matters when
            // the list has just opened with list_top_ at 0: with entry 500 selected and 22 lines,
            // the top becomes 479.
            uint64_t top = list_top_;
            if (list_selected_ < top) top = list_selected_;
            if (list_selected_ >= top + rows) top = list_selected_ - rows + 1;
            // Only the lines in view: a list of millions is never spelled out whole.
            draw_panel(screen,
                       "Files and directories (" + std::to_string(view_.files().size()) +
                           "): Enter highlights, Esc closes",
                       file_list_lines(top, rows), 0, static_cast<int>(list_selected_ - top));
            break;
        }
        case Mode::Details:
            draw_panel(screen, "Details: Esc closes", details_, 0, -1);
            break;
        case Mode::Keys:
            draw_panel(screen, "Keys: Esc closes", key_lines(), 0, -1);
            break;
    }
}

}  // namespace zv::explore

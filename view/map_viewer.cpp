/*
 * Draws a window of 24 slots from the map store straight into text-mode video memory, with a
 * status line on the row below, and moves that window as keys arrive. The loop sets up the view if
 * needed, draws the page and its status line, then asks the key step whether to draw again or
 * leave. Everything that must outlast one pass is in the session: the top slot, the line count and
 * the flags for the end and for End's paging. The movement functions change only that state, so a
 * move shows up at the next drawing.
 */
#include "view/map_viewer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "console/decimal.h"
#include "console/keyboard.h"
#include "mapping/map_store.h"
#include "texts/text_builder.h"
#include "texts/view_texts.h"

namespace zv {
namespace {

inline constexpr int kMapRows = 24;
inline constexpr uint8_t kStatusRow = 24;

namespace attribute {
// In a text-mode attribute the low four bits are the foreground, the next three the background and
// the top bit blinking: 0xCF is blink, background 4, foreground 15.
inline constexpr uint8_t kPlain = 0x1B;  // reference, pointing clusters, blanks
inline constexpr uint8_t kReserved = 0x1A;
inline constexpr uint8_t kMarked = 0x7F;
inline constexpr uint8_t kEndOfChain = 0x17;
inline constexpr uint8_t kFree = 0x0F;
inline constexpr uint8_t kBad = 0xCF;  // blinking
inline constexpr uint8_t kUnknown = 0x70;
inline constexpr uint8_t kStatus = 0x30;
}  // namespace attribute

struct Cell {
    uint8_t character;
    uint8_t attribute;
};

// The cell for byte `b` of a slot, away from the reserved-entry cells.
Cell map_cell(uint8_t b, int column) {
    if (column < kFirstMapCharOffset) return {b, attribute::kPlain};
    // Tested before the switch, so a marked byte gets the marked colour whatever its kind; masking
    // to seven bits brings back the character beneath the mark.
    if (b & map_char::kMarked) return {static_cast<uint8_t>(b & 0x7F), attribute::kMarked};
    switch (b) {
        case '\r':
        case ' ':
            return {' ', attribute::kPlain};
        case map_char::kPointing:
            return {b, attribute::kPlain};
        case map_char::kEndOfChain:
            return {b, attribute::kEndOfChain};
        case map_char::kFree:
            return {b, attribute::kFree};
        case map_char::kBad:
            return {b, attribute::kBad};
        default:
            return {b, attribute::kUnknown};
    }
}

// Slots past the last whole slot of the store are shown as blank slots, never read.
const uint8_t* slot_or_blank(const Program& program, int k) {
    static constexpr auto kBlankSlot = [] {
        std::array<uint8_t, kSlotSize> blank{};
        blank.fill(' ');
        return blank;
    }();
    const bool inside =
        k < kSlotCount && static_cast<size_t>(k + 1) * kSlotSize <= program.map_store.size();
    return inside ? slot(program, k) : kBlankSlot.data();
}

// Runs on the first drawing and again after Home, which clears view_started. The line count starts
// at 24 with the top at 0, and each step changes both together, so the count is the one-based
// number of the bottom row's slot.
void set_up_view(Program& program) {
    static constexpr auto kClearScreen =
        texts::screen_text(texts::attr(attribute::kStatus), texts::CLS);
    SessionState& s = program.session;
    s.view_started = kFlagOn;
    program.screen.print_text(kClearScreen.data());
    s.view_line_count = kMapRows;
    s.window_top = 0;
    s.at_end = 0;
    s.end_reached = 0;
}

void draw_map_page(Program& program) {
    std::span<uint8_t> video = program.machine.video_memory(program.screen.video_segment());
    // Without room for all 24 rows nothing is drawn, since the loops below write to the video span
    // unchecked.
    if (video.size() < static_cast<size_t>(kMapRows * kScreenColumns * 2)) return;
    const int top = program.session.window_top;
    for (int row = 0; row < kMapRows; ++row) {
        const uint8_t* bytes = slot_or_blank(program, top + row);
        uint8_t* cells = video.data() + static_cast<size_t>(row) * kScreenColumns * 2;
        for (int column = 0; column < kScreenColumns; ++column) {
            const Cell cell = map_cell(bytes[column], column);
            cells[column * 2] = cell.character;
            cells[column * 2 + 1] = cell.attribute;
        }
    }
    // Entries 0 and 1 are the media descriptor and a reserved entry, not clusters.
    if (top == 0) {
        // This has to follow the loop, which has already coloured these two cells as ordinary map
        // characters. Only slot 0 holds them, so they are replaced only while it is the top row.
        for (int column : {kFirstMapCharOffset, kFirstMapCharOffset + 1}) {
            video[column * 2] = 'S';
            video[column * 2 + 1] = attribute::kReserved;
        }
    }
}

void draw_status_line(Program& program) {
    ScreenWriter& screen = program.screen;
    SessionState& s = program.session;
    screen.set_current_attribute(attribute::kStatus);
    screen.set_cursor(kStatusRow, 1);
    format_decimal(s.view_line_count, screen, s.console, program.line);
    screen.print_text(texts::kStatusKeys.data());
    if (s.map_source == MapSource::Volume) {
        screen.put_glyph(static_cast<uint8_t>('A' + s.drive_index));
        screen.print_text(texts::kStatusFat.data());
    } else {
        // A name longer than the prompt allows would push the line into column 79, whose
        // write starts a new line and scrolls the map away.
        std::array<char, 20> name{};
        // At most 19 characters are copied, so the last element of the zeroed array stays as the
        // terminator.
        const size_t length = strnlen(program.name_part.data(), name.size() - 1);
        std::copy_n(program.name_part.begin(), length, name.begin());
        screen.print_quoted(name.data());
        if (s.map_source == MapSource::Highlight) screen.print_text(texts::kStatusHighLight.data());
    }
    screen.print_text(texts::kStatusClose.data());
}

enum class Move { Moved, AtLimit };

// Moves first and tests afterwards, so AtLimit here means the window has moved and now stands on
// the limit. With end_mark 30, the step from 29 to 30 sets at_end, and line_down refuses from then
// on.
Move step_down(SessionState& s) {
    ++s.window_top;
    ++s.view_line_count;
    if (static_cast<int>(s.window_top) >= s.end_mark) {
        s.at_end = kFlagOn;
        return Move::AtLimit;
    }
    return Move::Moved;
}

Move line_down(SessionState& s) {
    if (s.at_end) return Move::AtLimit;
    return step_down(s);
}

Move line_up(SessionState& s) {
    if (s.window_top == 0) return Move::AtLimit;
    --s.window_top;
    --s.view_line_count;
    // One line up is enough to leave the end, so both flags drop and downward moves work again.
    s.at_end = 0;
    s.end_reached = 0;
    return Move::Moved;
}

void page_up(SessionState& s) {
    for (int i = 0; i < kMapRows; ++i) {
        if (line_up(s) == Move::AtLimit) break;
    }
}

// Goes down up to 24 lines and sets end_reached on meeting the limit. With end_mark 30, a first
// call from the top stops at 24 and a second stops at 30 after six steps. The early branch sets
// the flag too, so End's paging also finishes when it starts at the end.
void page_down(SessionState& s) {
    if (s.at_end) {
        s.end_reached = kFlagOn;
        return;
    }
    for (int i = 0; i < kMapRows; ++i) {
        if (line_down(s) == Move::AtLimit) {
            s.end_reached = kFlagOn;
            break;
        }
    }
}

enum class KeyStep { Leave, Draw };

// Reads keys until one asks for a drawing or Esc; End's paging stands in for PgDn presses.
KeyStep key_step(Program& program) {
    SessionState& s = program.session;
    for (;;) {
        uint8_t scan_code = 0;
        if (s.end_paging && !s.end_reached) {
            scan_code = scan::kPgDn;
        } else {
            // The paging has run to the end: both flags are cleared before waiting for a key, so a
            // later End starts afresh.
            if (s.end_paging) {
                s.end_paging = 0;
                s.end_reached = 0;
            }
            const KeyRead key = program.keyboard.read_key_upper();
            if (key.outcome == KeyOutcome::Escape) return KeyStep::Leave;
            // Only scan codes count, so the keypad moves the view whatever NumLock says.
            scan_code = key.scan;
        }
        switch (scan_code) {
            case scan::kHome:
                // The window is not reset here; the cleared flag makes the next pass of the
                // drawing loop do it.
                s.view_started = 0;
                return KeyStep::Draw;
            case scan::kPgDn:
                page_down(s);
                return KeyStep::Draw;
            case scan::kPgUp:
                page_up(s);
                return KeyStep::Draw;
            case scan::kDown:
                line_down(s);
                return KeyStep::Draw;
            case scan::kUp:
                line_up(s);
                return KeyStep::Draw;
            case scan::kEnd:
                // Leaves only the switch, so the loop comes round and takes a PgDn at once. The
                // flag stays in the session across calls, which lets every page be drawn before
                // the next step.
                s.end_paging = kFlagOn;
                break;
            default:
                break;
        }
    }
}

}  // namespace

void view_map_observed(Program& program, const PageDrawnObserver& on_page_drawn) {
    do {
        if (!program.session.view_started) set_up_view(program);
        draw_map_page(program);
        draw_status_line(program);
        if (on_page_drawn) on_page_drawn(program);
    } while (key_step(program) == KeyStep::Draw);
}

void view_map(Program& program) {
    view_map_observed(program, nullptr);
}

}  // namespace zv

/*
 * Drives the map viewer with scripted keys over maps placed straight in the program's store, then
 * checks the text, attributes and cursor it leaves on a fake screen. The fixture queues the keys,
 * adds the Esc that ends the viewer and records the window's first slot and the line count for
 * each page drawn. The window position lives in the program's session, so a second run in the same
 * test resumes where the first stopped, and a test that loops over maps resets the session before
 * storing the next one. Rows 0 to 23 show the map and row 24 the status line.
 */
#include "view/map_viewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_machine.h"
#include "tests/view/stored_map.h"

namespace zv::test {
namespace {

// Both are text-mode attributes with the background in the high digit: blue here, with light cyan
// characters for plain cells and light green ones for the reserved pair.
constexpr uint8_t kPlain = 0x1B;
constexpr uint8_t kReserved = 0x1A;

// What a row of a map page must read: the slot's text with its CR shown as a blank.
std::string row_of_line(int k, uint32_t start_reference = 0) {
    // Eight digits, two separator characters and 64 entries fill columns 0 to 73. The six blanks
    // cover the CR in column 74 and the rest of the 80-column row.
    return eight_digits(start_reference + 64 * static_cast<uint32_t>(k)) + ": " + varied_chars(k) +
           std::string(6, ' ');
}
const std::string kBlankRow(kScreenColumns, ' ');

class MapViewerTest : public ::testing::Test {
  protected:
    // The buffers must be in place before a test stores a map or starts the viewer. `machine` is
    // declared ahead of `program` because the program is constructed on it.
    MapViewerTest() : program(machine, {}) { give_buffers(program); }

    // Runs the viewer on the keys pressed so far and an Esc; records every page drawn.
    void view() {
        machine.press(keys::kEscape);
        // The callback sees the session as it stands for each page, so pages that a later key
        // replaces on the screen can still be checked.
        view_map_observed(program, [this](const Program& p) {
            tops.push_back(p.session.window_top);
            line_counts.push_back(p.session.view_line_count);
        });
        // An unread key means that an earlier one ended the viewer; the Esc is the last in the
        // queue.
        EXPECT_EQ(machine.keys_left(), 0u) << "the viewer left before its Esc";
    }
    void press(BiosKey key, int times = 1) {
        for (int i = 0; i < times; ++i) machine.press(key);
    }
    // The 24 map rows of the window that starts at slot `top` of a map of `lines` lines.
    void expect_page(int top, int lines) const {
        for (int row = 0; row < 24; ++row) {
            const int k = top + row;
            std::string expected = k < lines ? row_of_line(k) : kBlankRow;
            // Slot 0 shows "SS" in columns 10 and 11 even when the map has no lines, so this
            // replacement applies to a blank row as well.
            if (k == 0) expected.replace(10, 2, "SS");
            EXPECT_EQ(machine.text(row), expected) << "row " << row;
        }
    }
    bool shows_reserved_cells() const {
        return machine.character_at(0, 10) == 'S' && machine.character_at(0, 11) == 'S' &&
               machine.attribute_at(0, 10) == kReserved && machine.attribute_at(0, 11) == kReserved;
    }

    FakeMachine machine;
    Program program;
    std::vector<int> tops;
    std::vector<uint32_t> line_counts;
};

TEST_F(MapViewerTest, ReservedCellsShowOnlyWhileTheWindowStartsAtSlotZero) {
    // Bit 7 of a stored character marks it as belonging to a highlighted file. Column 10 is the
    // first one after the reference and its separator, so columns 10 and 11 hold entries 0 and 1.
    store_map(program, 40);
    // Marked entries 0 and 1 still show as the reserved "S" cells.
    program.map_store[10] = 'E' | 0x80;
    program.map_store[11] = 'P' | 0x80;

    view();  // first page only
    EXPECT_TRUE(shows_reserved_cells());
    std::string first = row_of_line(0);
    first.replace(10, 2, "SS");
    EXPECT_EQ(machine.text(0), first);

    // This run continues from the session that the first left behind: it redraws slot 0, and the
    // Down then moves the window to slot 1.
    press(keys::kDown);
    view();
    EXPECT_FALSE(shows_reserved_cells());
    EXPECT_EQ(machine.text(0), row_of_line(1));
    EXPECT_EQ(machine.text(23), row_of_line(24));

    press(keys::kUp);
    view();
    EXPECT_TRUE(shows_reserved_cells());
    EXPECT_EQ(machine.text(1), row_of_line(1));
}

TEST_F(MapViewerTest, EveryCellRule) {
    struct Case {
        const char* shows;
        int column;
        uint8_t stored;
        uint8_t character;
        uint8_t attribute;
    };
    // A marked character is the plain one with 80h added, so 'P' (50h) is stored as D0h and must
    // show as 'P' again. Marking overrides the class colour, which is why a marked bad cluster
    // loses its blink. Columns below 10 keep the plain attribute whatever letter they hold.
    const Case cases[] = {
        {"a reference digit", 3, '0', '0', kPlain},
        {"a letter among the reference columns keeps 1Bh", 5, 'B', 'B', kPlain},
        {"the separator", 8, ':', ':', kPlain},
        {"the blank after it, whatever it holds", 9, 'E', 'E', kPlain},
        {"a pointing cluster", 12, 'P', 'P', kPlain},
        {"an end of chain", 13, 'E', 'E', 0x17},
        {"a free cluster", 14, '0', '0', 0x0F},
        {"a bad cluster blinks on red", 15, 'B', 'B', 0xCF},
        {"a blank past the FAT data", 16, ' ', ' ', kPlain},
        {"a marked pointing cluster", 17, 0xD0, 'P', 0x7F},
        {"a marked end of chain", 18, 0xC5, 'E', 0x7F},
        {"a marked bad cluster does not blink", 19, 0xC2, 'B', 0x7F},
        {"a marked free cluster", 20, 0xB0, '0', 0x7F},
        {"a CR shows as a blank", 21, '\r', ' ', kPlain},
        {"any other letter", 22, 'X', 'X', 0x70},
        {"a lower-case letter", 23, 'p', 'p', 0x70},
        {"00h", 24, 0x00, 0x00, 0x70},
        {"a line feed byte", 25, 0x0A, 0x0A, 0x70},
        {"an S stored in the map", 26, 'S', 'S', 0x70},
        {"the line's own CR", 74, '\r', ' ', kPlain},
        {"past the CR the same rules hold", 77, 'E', 'E', 0x17},
    };
    store_map(program, 40);
    // Slot 1 is used because slot 0 has the reserved cells, which ignore what is stored. With the
    // window at slot 0, slot 1 falls on screen row 1.
    uint8_t* line = program.map_store.data() + kSlotSize;  // slot 1, on row 1
    for (const Case& c : cases) line[c.column] = c.stored;
    // The viewer translates characters on their way to the screen, such as D0h to 'P' and CR to a
    // blank. The copy shows that none of this is written back to the store.
    const std::vector<uint8_t> store_before = program.map_store;

    view();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        EXPECT_EQ(machine.character_at(1, c.column), c.character);
        EXPECT_EQ(machine.attribute_at(1, c.column), c.attribute);
    }
    EXPECT_EQ(program.map_store, store_before) << "the viewer changed the store";
}

// The attribute letters of a status line: '3' for 30h, 'F' for 3Fh, '7' for 7Fh.
std::string status_attributes(const FakeMachine& machine) {
    std::string out;
    for (const uint8_t a : machine.attributes(24)) {
        // An attribute outside the three expected ones becomes '?', which no expected string
        // contains, so it fails the comparison at its own column.
        out += a == 0x30 ? '3' : a == 0x3F ? 'F' : a == 0x7F ? '7' : '?';
    }
    return out;
}

TEST_F(MapViewerTest, StatusLineForEachSource) {
    struct Case {
        const char* shows;
        MapSource source;
        uint8_t drive_index;
        const char* name;
        uint16_t window_top;
        std::string text;
        std::string attributes;
    };
    const std::string keys = " lines   PgUp/Dn \x18\x19 Home, End, Esc  ";
    // Repeats the last character up to column 79: a blank for the text and '3' for the attributes,
    // so one helper completes both kinds of expected line.
    const auto pad = [](std::string s) { return s + std::string(80 - s.size(), s.back()); };
    const Case cases[] = {
        {"a volume on drive C", MapSource::Volume, 2, "", 0, pad(" 24" + keys + "C: FAT  "),
         pad(std::string(3 + keys.size(), '3') + std::string(8, 'F') + "3")},
        {"a four-digit count with its comma", MapSource::Volume, 3, "", 1006,
         pad(" 1,030" + keys + "D: FAT  "),
         pad(std::string(6 + keys.size(), '3') + std::string(8, 'F') + "3")},
        {"a saved file by its name, upper-cased", MapSource::SavedFile, 2, "fat.sav", 0,
         pad(" 24" + keys + "\"FAT.SAV\"  "),
         pad(std::string(3 + keys.size(), '3') + std::string(11, 'F') + "3")},
        {"the longest: five digits, 19 characters and HighLight, to column 74",
         MapSource::Highlight, 2, "abcdefghijklmno.txt", 1006,
         pad(" 1,030" + keys + "\"ABCDEFGHIJKLMNO.TXT\" HighLight  "),
         pad(std::string(6 + keys.size(), '3') + std::string(22, 'F') + std::string(9, '7') + "FF" +
             "3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        // A fresh machine and program for each case keep one status line from leaving characters
        // or a current attribute behind for the next.
        FakeMachine m;
        Program p(m, {});
        give_buffers(p);
        store_map(p, 1100);
        p.session.map_source = c.source;
        p.session.drive_index = c.drive_index;
        std::copy_n(c.name, std::strlen(c.name) + 1, p.name_part.begin());
        // A view already set up and moved down to `window_top`.
        p.screen.print_text(std::array<uint8_t, 4>{0xFF, 0x30, 0xFE, 0}.data());
        // The flag makes the viewer resume at the `window_top` set here; with it off, the view
        // would be set up anew and start at slot 0.
        p.session.view_started = kFlagOn;
        p.session.window_top = c.window_top;
        p.session.view_line_count = c.window_top + 24u;
        m.press(keys::kEscape);
        view_map(p);
        EXPECT_EQ(m.text(24), c.text);
        EXPECT_EQ(status_attributes(m), c.attributes);
        EXPECT_EQ(m.hardware_cursor().row, kParkedCursorRow);
    }
}

// The count drops from "1,000" to "999", so the new status line is two characters shorter than the
// one it overwrites.
TEST_F(MapViewerTest, AShrinkingCountLeavesNoTail) {
    store_map(program, 1100);
    program.session.view_started = kFlagOn;
    program.session.window_top = 976;
    program.session.view_line_count = 1000;
    press(keys::kUp);
    view();
    // The resumed view draws its own page before it reads the Up, hence the count of 1000 ahead of
    // 999.
    EXPECT_EQ(line_counts, (std::vector<uint32_t>{1000, 999}));
    const std::string fresh = " 999 lines   PgUp/Dn \x18\x19 Home, End, Esc  A: FAT  ";
    // The two extra columns are where the end of the longer line stood; they must have been
    // blanked.
    EXPECT_EQ(machine.text(24).substr(0, fresh.size() + 2), fresh + "  ");
    // The drawing before left 3Fh current; the number is still black on cyan.
    EXPECT_EQ(status_attributes(machine).substr(1, fresh.size() - 1),
              std::string(fresh.size() - 9, '3') + std::string(8, 'F'));
}

TEST_F(MapViewerTest, SettingUpClearsWhatTheBuildLeftInBlackOnCyan) {
    store_map(program, 40);
    // Text that the build left on the status row, in 07h.
    program.screen.set_cursor(24, 0);
    program.screen.print_string(std::string(79, 'x').c_str());
    view();
    const std::string status = " 24 lines   PgUp/Dn \x18\x19 Home, End, Esc  A: FAT  ";
    EXPECT_EQ(machine.text(24), status + std::string(80 - status.size(), ' '));
    // The old text was written in 07h, which `status_attributes` would turn into '?'. The cells
    // past the new text must therefore have been recoloured as well as blanked.
    EXPECT_EQ(status_attributes(machine), std::string(status.size() - 8, '3') +
                                              std::string(8, 'F') +
                                              std::string(80 - status.size(), '3'));
}

TEST_F(MapViewerTest, EndBoundsByMapSize) {
    struct Case {
        int lines;
        std::vector<int> pages_of_end;
        int last_top;
        uint32_t last_count;
    };
    // The last window starts at the line count less 18, but never below 1: 100 lines give 82, and
    // 18, 10 or 0 lines all give 1. End gets there in pages of 24, the last one cut short, as from
    // 72 to 82. The final count is the window's start plus 24, so 82 gives 106.
    const Case cases[] = {
        {100, {24, 48, 72, 82}, 82, 106},
        {96, {24, 48, 72, 78}, 78, 102},
        {18, {1}, 1, 25},
        {10, {1}, 1, 25},
        {0, {1}, 1, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        tops.clear();
        line_counts.clear();
        program.session = SessionState{};
        store_map(program, c.lines);
        press(keys::kEnd);
        press(keys::kDown);
        press(keys::kPgDn);
        press(keys::kEnd);
        view();
        // The viewer draws the page at slot 0 before it reads the first key.
        std::vector<int> expected_tops{0};
        expected_tops.insert(expected_tops.end(), c.pages_of_end.begin(), c.pages_of_end.end());
        // Down and PgDn at the end redraw the same page; End there draws nothing.
        expected_tops.insert(expected_tops.end(), {c.last_top, c.last_top});
        EXPECT_EQ(tops, expected_tops);
        EXPECT_EQ(line_counts.back(), c.last_count);
        expect_page(c.last_top, c.lines);
    }
}

TEST_F(MapViewerTest, AnEmptyMapShowsOnlyTheReservedCells) {
    store_map(program, 0);
    view();
    EXPECT_TRUE(shows_reserved_cells());
    expect_page(0, 0);
    for (int row = 0; row < 24; ++row) {
        for (int column = 0; column < 80; ++column) {
            // Cells 10 and 11 of row 0 have the reserved attribute, which `shows_reserved_cells`
            // has already checked.
            if (row == 0 && (column == 10 || column == 11)) continue;
            ASSERT_EQ(machine.attribute_at(row, column), kPlain) << row << "," << column;
        }
    }
    // The status line counts to the bottom row of the window, not the lines in the map, so an
    // empty map still reads 24.
    EXPECT_EQ(machine.text(24).substr(0, 4), " 24 ");
}

TEST_F(MapViewerTest, NavigationKeysMoveTheWindow) {
    struct Press {
        BiosKey key;
        int times = 1;
    };
    struct Case {
        const char* shows;
        int lines;
        std::vector<Press> presses;
        std::vector<int> tops;  // the window's first slot on each page drawn
    };
    // PgUp subtracts 24 and stops at slot 0, so three of them from 50 give 26, 2 and 0. Down and
    // PgDn stop at the line count less 18: with 30 lines the first PgDn lands on 12, not 24.
    const Case cases[] = {
        {"pages move 24 lines, and PgUp stops at the first",
         100,
         {{keys::kPgDn, 2}, {keys::kDown, 2}, {keys::kPgUp, 3}},
         {0, 24, 48, 49, 50, 26, 2, 0}},
        {"Home starts again and End pages down to the end again",
         100,
         {{keys::kPgDn, 4}, {keys::kHome}, {keys::kEnd}},
         {0, 24, 48, 72, 82, 0, 24, 48, 72, 82}},
        // 30 lines: end mark 12. PgDn at the end makes a following End finish at once, with no
        // page; once Up has left the end, End pages down again; paging stopped clears the end
        // it met, so End gives one more page, unmoved.
        {"PgDn at the end makes a following End finish at once",
         30,
         {{keys::kPgDn},
          {keys::kPgDn},
          {keys::kEnd},
          {keys::kPgDn},
          {keys::kUp},
          {keys::kEnd},
          {keys::kDown},
          {keys::kEnd}},
         {0, 12, 12, 12, 11, 12, 12, 12}},
        // 28 lines: end mark 10, so slot 10 is the end; the Down after PgUp must move.
        {"PgUp from slot ten returns to the first page and leaves the end",
         28,
         {{keys::kDown, 10}, {keys::kPgUp}, {keys::kDown}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        tops.clear();
        line_counts.clear();
        program.session = SessionState{};
        store_map(program, c.lines);
        for (const Press& p : c.presses) press(p.key, p.times);
        view();
        EXPECT_EQ(tops, c.tops);
        // The status line counts to the window's last row.
        ASSERT_EQ(line_counts.size(), tops.size());
        // The count must follow the window on each page, including those redrawn without a move.
        for (size_t i = 0; i < tops.size(); ++i) {
            EXPECT_EQ(line_counts[i], static_cast<uint32_t>(tops[i] + 24)) << "page " << i;
        }
        expect_page(tops.back(), c.lines);
    }
}

TEST_F(MapViewerTest, OnlyScanCodesMoveTheView) {
    struct Case {
        const char* key;
        BiosKey bios;
        std::vector<int> tops_after;  // pages drawn after the key, from slot 10
    };
    // With NumLock on, the keypad sends a digit's character with the scan code of the arrow or
    // paging key. The main keyboard's 8 has the same character but scan code 09h and must do
    // nothing, so a viewer that went by characters would fail here.
    const Case cases[] = {
        {"keypad 8 with NumLock", {'8', 0x48}, {9}},
        {"keypad 2 with NumLock", {'2', 0x50}, {11}},
        {"keypad 3 with NumLock", {'3', 0x51}, {34}},
        {"keypad 9 with NumLock", {'9', 0x49}, {0}},
        {"keypad 7 with NumLock", {'7', 0x47}, {0}},
        {"keypad 1 with NumLock", {'1', 0x4F}, {34, 58, 82}},
        {"the main keyboard's 8", {'8', 0x09}, {}},
        {"a letter", {'p', 0x19}, {}},
        {"F1", keys::kF1, {}},
        {"Left", keys::kLeft, {}},
        {"Enter", keys::kEnter, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        tops.clear();
        program.session = SessionState{};
        store_map(program, 100);
        press(keys::kDown, 10);
        press(c.bios);
        view();
        // The ten Downs draw slots 0 to 10, eleven pages counting the first, so what the tested
        // key drew begins at index 11.
        const std::vector<int> after(tops.begin() + 11, tops.end());
        EXPECT_EQ(after, c.tops_after);
    }
}

TEST_F(MapViewerTest, AFullStoreShowsRowsPastItAsBlank) {
    store_map(program, kSlotCount);  // 1638 lines: the last window reaches past slot 1637
    // The bytes behind the last slot are no line; they must never show.
    std::fill(program.map_store.begin() + kSlotCount * kSlotSize, program.map_store.end(), 'P');
    press(keys::kEnd);
    view();
    // The window stops at 1638 - 18 = 1620, so row 17 shows slot 1637, the last one. Rows 18 to 23
    // would fall on slots that do not exist.
    EXPECT_EQ(tops.back(), kSlotCount - 18);
    EXPECT_EQ(machine.text(17), row_of_line(kSlotCount - 1));
    for (int row = 18; row < 24; ++row) {
        // A row that took the bytes behind the last slot for a line would show 'P' here instead of
        // blanks.
        EXPECT_EQ(machine.text(row), kBlankRow);
        EXPECT_EQ(machine.attribute_at(row, 0), kPlain);
    }
}

}  // namespace
}  // namespace zv::test

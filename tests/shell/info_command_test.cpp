/*
 * Checks the information page twice: called directly, where each cell is compared with a layout
 * written out by hand, and through the main loop, where a key must lead back to the menu. The keys
 * are queued beforehand, because the command waits for one before it returns.
 */
#include "shell/info_command.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shell/expected_screen.h"
#include "tests/shell/shell_rig.h"

namespace zv::test {
namespace {

// Yellow on blue in the text mode attribute byte: background 1, foreground 0Eh.
constexpr uint8_t kText = 0x1E;

// The page as its layout describes it, row by row.
ExpectedScreen expected_info_page() {
    // Cells that no put call reaches are still compared, and must be blank with attribute 0x10.
    ExpectedScreen s(0x10);
    s.put(0, 0, kText, " \"MAP\" INFO:");
    s.put(2, 0, kText, " \"P\" = Pointing to another cluster (allocation unit).");
    s.put(3, 0, kText, " \"E\" = End of a cluster chain or a one cluster file (common).");
    s.put(4, 0, kText, " \"0\" = Free (available for use) cluster.");
    s.put(5, 0, kText,
          " \"B\" = Bad cluster (Blinking with Red backgnd), has one or more bad sectors.");
    // The first piece is 33 characters long, so the brighter one starts at column 33.
    const int at = s.put(6, 0, kText, " \"S\" = Sytem info (first 4 bytes ");
    s.put(6, at, 0x1F, "(2 bytes relative each cluster in FAT16).");
    s.put(8, 0, kText,
          " NOTE: First cluster used by a file is \"indexed\" via the file`s directory entry.");
    s.put(9, 0, kText,
          "Please read (use \"PERUSKA\") \"ZANTHORVEXILLIAN.DOC\" for more information.");
    s.put(11, 0, kText, " DOS PROGRAMS VIA WINDOWS, ETC. NOTE:");
    s.put(13, 0, kText,
          " Many Dos programs (.EXE) can \"Run\" via \"Start\" button in Windows 95/98, but ");
    s.put(14, 0, kText,
          "some Dos programs don`t \"work\" well this way. Some require \"Dos Prompt\" while ");
    s.put(15, 0, kText, "others only \"work\" in Dos without Windows.");
    // These two blanks need their own put: they carry the text attribute, not the 0x10 of the
    // untouched cells.
    s.put(17, 0, kText, "  ");
    s.put(17, 2, 0x0F, " PRESS ANY KEY ");
    return s;
}

TEST(InfoCommand, FlowsThePageAsLaidOut) {
    // The row lengths that the layout names: a full row 8, and the breaks on rows 13, 14.
    ASSERT_EQ(std::string(" NOTE: First cluster used by a file is \"indexed\" via the file`s "
                          "directory entry.")
                  .size(),
              80u);
    // 77 columns leave three free and the next word, "some", needs four; after the 78 of the
    // following row, "others" needs six.
    ASSERT_EQ(std::string(" Many Dos programs (.EXE) can \"Run\" via \"Start\" button in "
                          "Windows 95/98, but ")
                  .size(),
              77u);
    ASSERT_EQ(std::string("some Dos programs don`t \"work\" well this way. Some require "
                          "\"Dos Prompt\" while ")
                  .size(),
              78u);

    // An ordinary key as well as Esc: neither may be echoed onto the page.
    for (const BiosKey key : {keys::kEscape, BiosKey{'a', 0x1E}}) {
        SCOPED_TRACE(key.scan);
        ShellRig rig;
        rig.program.screen.set_cursor(0, 0);
        rig.machine.press(key);
        info_command(rig.program);
        expected_info_page().expect_matches(rig.machine);
        EXPECT_EQ(rig.machine.keys_left(), 0u);
        EXPECT_EQ(rig.machine.hardware_cursor().row, kParkedCursorRow);
    }
}

TEST(InfoCommand, AnyKeyLeavesItForTheMenu) {
    for (const BiosKey key : {keys::kEscape, keys::kF1, BiosKey{'a', 0x1E}, keys::kEnter}) {
        SCOPED_TRACE(key.scan);
        ShellRig rig({{'I', info_command}});
        rig.machine.type("I");
        rig.machine.press(key);
        // Without this flag the test would also pass if "I" did nothing, since the menu would then
        // be on the screen at the end anyway.
        bool page_seen = false;
        rig.machine.on_key_read([&page_seen](FakeMachine& m) {
            if (m.text(0).substr(0, 12) == " \"MAP\" INFO:") page_seen = true;
        });
        rig.run_until_keys_run_out();
        EXPECT_TRUE(page_seen);
        // The page leaves row 1 blank, so the title found there shows that the menu was drawn over
        // it.
        EXPECT_EQ(rig.machine.text(1).substr(25, 28), " \xB3 ZANTHORVEXILLIAN V1.40 \xB3 ");
    }
}

}  // namespace
}  // namespace zv::test

/*
 * Compares the whole main menu, characters and attributes, with a layout written out by hand.
 * Three things vary in it: the local directory, the default file and the start reference. Each run
 * ends when the program asks for a key that is not there, which leaves the finished menu on the
 * screen to be compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/shell/expected_screen.h"
#include "tests/shell/shell_rig.h"

namespace zv::test {
namespace {

// The menu as its layout lists it, row by row.
ExpectedScreen expected_menu(const std::string& local_dir, const std::string& default_file,
                             char reference) {
    ExpectedScreen s;
    // The frame is 28 columns wide with its outer blanks: 24 line characters between the corners,
    // matched in row 1 by the 22 of the title and a blank on either side.
    s.put(0, 25, 0x1E, " \xDA" + std::string(24, '\xC4') + "\xBF ");
    s.put(1, 25, 0x1E, " \xB3 ZANTHORVEXILLIAN V1.40 \xB3 ");
    s.put(2, 25, 0x1E, " \xC0" + std::string(24, '\xC4') + "\xD9 ");
    s.put(6, 17, 0x0E, "Use on hard disk/drive only (not floppy, FAT12).");

    // put gives the column behind its text, so pieces in different attributes join without counted
    // columns; a changed word shifts the rest of its row.
    int at = s.put(9, 20, 0x0F, "F");
    at = s.put(9, at, 0x0A, "AT \"Map\" view. See used, vacant, bad, ");
    at = s.put(9, at, 0x07, "file");
    s.put(9, at, 0x0A, " clusters.");

    at = s.put(11, 20, 0x0F, "I");
    at = s.put(11, at, 0x0C, "mportant info and message");
    s.put(11, at, 0x01, "  1.40002");

    at = s.put(13, 20, 0x0F, "S");
    s.put(13, at, 0x0A, "ave FAT \"Map\" to a file (text type) for reference");

    at = s.put(15, 20, 0x0F, "T");
    at = s.put(15, at, 0x0A, "oggle start reference (0 or 1), now ");
    s.put(15, at, 0x0F, std::string(1, reference));

    at = s.put(17, 20, 0x0F, "V");
    at = s.put(17, at, 0x0A, "iew a FAT16 file saved via ");
    s.put(17, at, 0x0B, "\"Brandeloc\"");

    at = s.put(19, 20, 0x0A, "e");
    at = s.put(19, at, 0x0F, "X");
    // The three blanks at the end count, because they carry 0x0A where untouched cells have 0x07.
    s.put(19, at, 0x0A, "it   ");

    at = s.put(21, 0, 0x01, "Local Dir > ");
    s.put(21, at, 0x01, local_dir);
    at = s.put(22, 0, 0x01, "Default File > ");
    // The caller passes the quotes as part of default_file, so an empty name expects nothing
    // behind the label.
    s.put(22, at, 0x09, default_file);
    return s;
}

TEST(MainMenu, WithoutADefaultFile) {
    ShellRig rig;
    rig.run_until_keys_run_out();
    expected_menu("C:\\", "", '0').expect_matches(rig.machine);
    EXPECT_EQ(rig.machine.hardware_cursor().row, kParkedCursorRow);
}

TEST(MainMenu, WithACommandTailAndAStartUpSubdirectory) {
    ShellRig rig;
    rig.c_drive.make_directory("DOS");
    ASSERT_EQ(rig.machine.change_directory("DOS"), 0);
    // The blanks, leading and inner, are dropped: " a:fat 16.sav" is stored as a:fat16.sav. Only
    // the menu shows it in capitals and quotes.
    rig.machine.set_command_tail(" a:fat 16.sav");
    rig.run_until_keys_run_out();
    EXPECT_STREQ(rig.program.default_file.data(), "a:fat16.sav") << "case kept as typed";
    expected_menu("C:\\DOS", "\"A:FAT16.SAV\"", '0').expect_matches(rig.machine);
}

TEST(MainMenu, TogglingTheStartReferenceRedrawsTheMenu) {
    ShellRig rig;
    rig.machine.type("T");
    rig.run_until_keys_run_out();
    EXPECT_EQ(rig.program.start_reference, 1);
    expected_menu("C:\\", "", '1').expect_matches(rig.machine);

    // A new rig starts again from 0, and "Tt" takes it to 1 and back, the second time by the
    // lower-case key.
    ShellRig twice;
    twice.machine.type("Tt");
    twice.run_until_keys_run_out();
    EXPECT_EQ(twice.program.start_reference, 0);
    expected_menu("C:\\", "", '0').expect_matches(twice.machine);
}

}  // namespace
}  // namespace zv::test

/*
 * Drives the main loop with queued keys and with small handlers in its command table. The handlers
 * leave what they did or found in program fields or in globals, which the tests read once the keys
 * have run out. Where the return to the menu is tested, one key upsets the state and, in most of
 * these tests, a second one runs look_around, which records what the loop has restored by then.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/shell/shell_rig.h"

namespace zv::test {
namespace {

// Handlers that leave a trace in state that outlives the return to the menu.
void mark_v(Program& p) {
    p.drive_number = 'V';
}
void mark_f(Program& p) {
    p.drive_number = 'F';
}
void mark_i(Program& p) {
    p.drive_number = 'I';
}
void mark_s(Program& p) {
    p.drive_number = 'S';
}
// Each handler stores its own letter, so a key that reaches the wrong command is noticed as well
// as one that reaches none, which leaves 0.
const CommandTable kMarkingCommands = {{'V', mark_v}, {'F', mark_f}, {'I', mark_i}, {'S', mark_s}};

TEST(MainLoop, LowerCaseKeysActAsUpperCase) {
    for (const char key : std::string("vfisVFIS")) {
        SCOPED_TRACE(key);
        ShellRig rig(kMarkingCommands);
        rig.machine.type(std::string(1, key));
        rig.run_until_keys_run_out();
        EXPECT_EQ(rig.program.drive_number, to_upper(static_cast<uint8_t>(key)));
    }
}

TEST(MainLoop, OtherKeysNeitherActNorRedrawTheMenu) {
    ShellRig rig(kMarkingCommands);
    for (const BiosKey key : {keys::kEscape, keys::kEnter, keys::kF1, keys::kUp, keys::kDown,
                              keys::kLeft, keys::kRight, keys::kBackspace, keys::kTab}) {
        rig.machine.press(key);
    }
    rig.machine.type("qz1 \x16");  // Ctrl+V gives 16h, not "V"
    int reads = 0;
    // By the first read the menu has been drawn, so the mark lasts only if nothing draws it again.
    // The offset (24 * 80 + 79) * 2 = 3998 is the character byte of the last cell, at two bytes a
    // cell.
    rig.machine.on_key_read([&reads](FakeMachine& m) {
        // A mark in a cell that the menu leaves blank; a redraw would wipe it.
        if (reads++ == 0) m.screen().memory()[(24 * 80 + 79) * 2] = '*';
    });
    rig.run_until_keys_run_out();
    EXPECT_EQ(rig.program.drive_number, 0) << "no command ran";
    EXPECT_EQ(rig.machine.character_at(24, 79), '*') << "the menu was not drawn again";
    EXPECT_EQ(rig.machine.text(20), std::string(80, ' ')) << "nothing echoed";
    // Nine special keys and five typed ones make 14 reads; the fifteenth finds the script empty
    // and ends the run.
    EXPECT_EQ(reads, 15);
}

// Opens both files, moves to another directory and video mode, dirties the session, then
// abandons everything from deep inside.
void open_everything_and_bail_out(Program& p) {
    const DosResult in = p.machine.open_file("IN.SAV");
    // A failed ASSERT leaves only this handler, not the test, so the loop would go on to the next
    // key.
    ASSERT_TRUE(in.ok());
    p.input = {in.value, kFlagOn};
    const DosResult out = p.machine.create_file("OUT.TXT", 0x20);
    ASSERT_TRUE(out.ok());
    p.output = {out.value, kFlagOn};
    ASSERT_EQ(p.machine.change_directory("SUB"), 0);
    p.machine.set_video_mode(0x13);
    // look_around tests these same three session fields for their zero values; a field added here
    // needs a check there too.
    p.session.map_source = MapSource::Highlight;
    p.session.console.line_length = 17;
    p.session.directory_part[0] = 'Z';
    p.drive_number = static_cast<uint8_t>(in.value);  // kept: remembers the handle
    // Borrowed for the output handle. The test reads this field and drive_number after the run, so
    // both must outlast the return to the menu.
    p.start_cluster = out.value;
    return_to_menu();
}

// Runs as the next command: the state it was entered with.
struct Entered {
    std::string directory;
    uint8_t video_mode = 0;
    bool files_closed = false;
    bool session_zero = false;
};
Entered g_entered;  // test-only: plain handlers cannot capture

void look_around(Program& p) {
    g_entered.directory = p.machine.get_current_directory();
    g_entered.video_mode = p.machine.get_video_mode();
    g_entered.files_closed = p.input.open == 0 && p.output.open == 0;
    g_entered.session_zero = p.session.map_source == MapSource::Volume &&
                             p.session.console.line_length == 0 &&
                             p.session.directory_part[0] == '\0';
}

TEST(MainLoop, ReturnToMenuClosesBothFilesAndRestoresTheStartUpState) {
    ShellRig rig({{'O', open_everything_and_bail_out}, {'L', look_around}});
    rig.c_drive.make_directory("SUB");
    rig.c_drive.write("IN.SAV", "x");
    rig.machine.set_video_mode(2);  // the mode found at start-up, not the usual 3
    // If look_around never ran, the empty directory would still match, but video mode 0 and the
    // false flags would fail the checks.
    g_entered = {};
    rig.machine.type("OL");
    rig.run_until_keys_run_out();

    EXPECT_EQ(g_entered.directory, "");
    EXPECT_EQ(g_entered.video_mode, 2);
    EXPECT_TRUE(g_entered.files_closed);
    EXPECT_TRUE(g_entered.session_zero);
    // A second close must be refused. That tells a file really closed from one whose open flag was
    // merely cleared.
    EXPECT_EQ(rig.machine.close_file(rig.program.drive_number), dos_error::kInvalidHandle)
        << "the input handle was really closed";
    EXPECT_EQ(rig.machine.close_file(rig.program.start_cluster), dos_error::kInvalidHandle)
        << "the output handle was really closed";
    EXPECT_EQ(rig.machine.text(1).substr(25, 28), " \xB3 ZANTHORVEXILLIAN V1.40 \xB3 ");
}

// Comes back in the ordinary way, without return_to_menu, and leaves drive 3 current in DEEP.
void change_drive_and_return(Program& p) {
    ASSERT_TRUE(p.machine.select_drive(3));
    ASSERT_EQ(p.machine.change_directory("DEEP"), 0);
}

TEST(MainLoop, AHandlerThatReturnsAlsoGoesBackToTheStartUpDriveAndDirectory) {
    ShellRig rig({{'D', change_drive_and_return}, {'L', look_around}}, true);
    rig.d_drive.make_directory("DEEP");
    rig.c_drive.make_directory("HOME");
    // Done before the run starts, so HOME and not the root is the start-up directory to be
    // restored.
    ASSERT_EQ(rig.machine.change_directory("HOME"), 0);
    g_entered = {};
    rig.machine.type("DL");
    rig.run_until_keys_run_out();
    EXPECT_EQ(rig.machine.get_default_drive(), 2);
    EXPECT_EQ(g_entered.directory, "HOME");
}

std::filesystem::path g_doomed;  // test-only: the host directory the next handler removes

void remove_start_up_directory(Program&) {
    // Deletes on the host, behind the fake machine's back, so the loop meets the loss only when it
    // tries to go back.
    std::filesystem::remove_all(g_doomed);
}

TEST(MainLoop, AStartUpDirectoryThatIsGoneGivesAPathErrorAndStillTheMenu) {
    ShellRig rig({{'R', remove_start_up_directory}});
    rig.c_drive.make_directory("GONE");
    ASSERT_EQ(rig.machine.change_directory("GONE"), 0);
    g_doomed = rig.c_drive.path("GONE");
    std::vector<std::string> screens;
    rig.machine.on_key_read([&screens](FakeMachine& m) {
        std::string all;
        for (int row = 0; row < kScreenRows; ++row) all += m.text(row);
        screens.push_back(all);
    });
    rig.machine.type("Rk");
    rig.run_until_keys_run_out();
    // The reads are the menu waiting for R, the error waiting for k, and the menu again with no
    // key left; so screens[1] is the error.
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_NE(screens[1].find(" Path error  PRESS ANY KEY"), std::string::npos);
    EXPECT_EQ(rig.machine.bells(), 1);
    // The menu still names the start-up directory, although it no longer exists.
    EXPECT_EQ(rig.machine.text(21).substr(0, 19), "Local Dir > C:\\GONE") << "the menu follows";
}

}  // namespace
}  // namespace zv::test

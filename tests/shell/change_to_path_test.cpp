/*
 * Runs change_to_path on a fake machine whose drives are temporary directories, first with paths
 * that must work and then with paths that must not. Success shows in the default drive, the
 * current directory and a silent speaker. Failure shows in the error text on the screen while the
 * key is awaited. A new rig for each case keeps one change of directory from reaching the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/shell/shell_rig.h"

namespace zv::test {
namespace {

TEST(ChangeToPath, SelectsTheDriveAndChangesToTheRest) {
    struct Case {
        const char* name;
        const char* path;
        uint8_t drive;
        const char* directory;  // of that drive afterwards
    };
    const Case cases[] = {
        {"drive alone keeps its directory", "D:", 3, "OLD"},
        {"drive and absolute path", "D:\\NEW", 3, "NEW"},
        {"relative path on the current drive", "SUB", 2, "SUB"},
        {"drive and relative path", "C:SUB", 2, "SUB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRig rig({}, true);
        rig.c_drive.make_directory("SUB");
        rig.d_drive.make_directory("OLD");
        rig.d_drive.make_directory("NEW");
        // Drive 3 is left in OLD before drive 2 becomes current again, so "D:" must find OLD
        // there, and a reset to the root would show.
        ASSERT_TRUE(rig.machine.select_drive(3));
        ASSERT_EQ(rig.machine.change_directory("OLD"), 0);
        ASSERT_TRUE(rig.machine.select_drive(2));

        EXPECT_TRUE(change_to_path(rig.program, c.path));
        EXPECT_EQ(rig.machine.get_default_drive(), c.drive);
        EXPECT_EQ(rig.machine.get_current_directory(), c.directory);
        EXPECT_EQ(rig.machine.bells(), 0);
    }
}

TEST(ChangeToPath, FailureShowsPathErrorAndWaitsForAKey) {
    struct Case {
        const char* name;
        const char* path;
    };
    const Case cases[] = {
        {"no such directory", "C:\\NOWHERE"},
        {"unmounted drive", "Q:\\"},
        {"lower-case drive letter is no drive", "c:\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRig rig;
        // The prompt sign stands in row 5 and the message is expected in row 7.
        rig.program.screen.set_cursor(5, 0);
        rig.program.screen.put_char('>');
        std::string row7;
        // Row 7 is copied while the key is awaited, so its text is checked as the user sees it
        // then.
        rig.machine.on_key_read([&row7](FakeMachine& m) { row7 = m.text(7); });
        rig.machine.type("k");
        EXPECT_FALSE(change_to_path(rig.program, c.path));
        EXPECT_EQ(row7.substr(0, 26), " Path error  PRESS ANY KEY");
        EXPECT_EQ(rig.machine.attribute_at(7, 1), 0x0C);
        EXPECT_EQ(rig.machine.bells(), 1);
        EXPECT_EQ(rig.machine.keys_left(), 0u);
        EXPECT_EQ(rig.machine.get_current_directory(), "");
    }
}

}  // namespace
}  // namespace zv::test

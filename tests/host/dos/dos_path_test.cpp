/*
 * Turns DOS paths, as a program would type them, into an error code, a drive number and a list of
 * upper-case components, and compares these with a table. Rows are resolved with C: as the default
 * drive against one fixed set of current directories, so a relative path shows which drive's
 * directory it was joined to. A second test goes the other way, from components to text.
 */
#include "host/dos/dos_path.h"

#include <gtest/gtest.h>

#include <array>

namespace zv::host {
namespace {

struct PathCase {
    const char* name;
    const char* path;
    uint16_t error;
    uint8_t drive;
    DosPath components;
    // False where the path gives neither a name nor a root, as "" and "d:" do: the components are
    // then just the current directory. A lone "\" counts as naming something.
    bool names_something = true;
};

// Drive C (2) is the default and stands in \DOS\BIN; drive D stands in \WORK.
std::array<DosPath, 26> current_directories() {
    // Drives not set here have an empty list, which is the root; that is why "e:x" gives X alone.
    std::array<DosPath, 26> current;
    current[2] = {"DOS", "BIN"};
    current[3] = {"WORK"};
    return current;
}

TEST(DosPath, ResolvesAgainstTheDriveAndItsCurrentDirectory) {
    const PathCase cases[] = {
        {"relative_name", "fat.sav", 0, 2, {"DOS", "BIN", "FAT.SAV"}},
        {"absolute_name", "\\fat.sav", 0, 2, {"FAT.SAV"}},
        {"slash_separates", "/dos/fat.sav", 0, 2, {"DOS", "FAT.SAV"}},
        {"mixed_separators", "\\a/b\\c", 0, 2, {"A", "B", "C"}},
        {"dot_dot_goes_up", "..\\x", 0, 2, {"DOS", "X"}},
        {"dot_dot_back_to_the_root", "..\\..\\x", 0, 2, {"X"}},
        {"dot_is_here", ".\\x\\.", 0, 2, {"DOS", "BIN", "X"}},
        {"doubled_separator", "\\a\\\\b\\", 0, 2, {"A", "B"}},
        {"drive_relative", "d:notes", 0, 3, {"WORK", "NOTES"}},
        {"drive_absolute", "D:\\notes", 0, 3, {"NOTES"}},
        {"drive_alone", "d:", 0, 3, {"WORK"}, false},
        {"empty_path", "", 0, 2, {"DOS", "BIN"}, false},
        {"root_alone", "\\", 0, 2, {}},
        {"other_drive_starts_at_its_root", "e:x", 0, 4, {"X"}},
        // DOS's own upper case: e-acute is E, a-circumflex is A, a-umlaut is A-umlaut.
        {"accented_letters_fold_as_dos_folds_them",
         "\x82t\x83\x84",
         0,
         2,
         {"DOS", "BIN", "ETA\x8E"}},
        {"long_names_kept",
         "a-rather-long-name.text",
         0,
         2,
         {"DOS", "BIN", "A-RATHER-LONG-NAME.TEXT"}},
        {"star", "a*", 3, 0, {}},
        {"question_mark", "\\d?r\\x", 3, 0, {}},
        {"quote", "a\"b", 3, 0, {}},
        {"less_than", "a<b", 3, 0, {}},
        {"greater_than", "a>b", 3, 0, {}},
        {"bar", "a|b", 3, 0, {}},
        {"colon_inside", "a:b:c", 3, 0, {}},
        {"control_byte", "a\x1f", 3, 0, {}},
        {"three_dots", "...\\x", 3, 0, {}},
        // Above the root would be outside the drive; it is no other name for the root.
        {"dot_dot_above_the_root", "\\..\\..\\x", 3, 0, {}},
        {"dot_dot_above_the_root_relative", "..\\..\\..\\..", 3, 0, {}},
        {"drive_not_a_letter", "1:x", 3, 0, {}},
    };
    const auto current = current_directories();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resolved = resolve_dos_path(c.path, 2, current);
        EXPECT_EQ(resolved.error, c.error);
        // A refused path is compared by its error alone; the drive and components in those rows
        // are fillers.
        if (c.error != 0) continue;
        EXPECT_EQ(resolved.drive, c.drive);
        EXPECT_EQ(resolved.components, c.components);
        EXPECT_EQ(resolved.names_something, c.names_something);
    }
}

TEST(DosPath, JoinsADirectoryAsGetCurrentDirectoryGivesIt) {
    // The root is an empty string, and no path gets a leading backslash or drive letter.
    EXPECT_EQ(join_dos_path({}), "");
    EXPECT_EQ(join_dos_path({"DOS", "BIN"}), "DOS\\BIN");
}

}  // namespace
}  // namespace zv::host

/*
 * Takes a typed file name through the prompt: blanks dropped, letters upper-cased, length checked,
 * split into directory and name, opened and kept as the next default. Two cases call the splitting
 * and normalising functions directly; the others type "v" and an answer into a scripted machine. A
 * script that ends early stops at the wait under test, so the screen can be compared, while a
 * complete one runs to the exit and leaves the recorded view and the program's path fields to
 * check.
 */
#include "mapping/file_prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mapping/map_rig.h"

namespace zv::test {
namespace {

// Appended to an expected text and cut at 80 columns, it also proves that nothing else is left on
// the row.
const std::string kBlankRow(kScreenColumns, ' ');

TEST(FilePromptTest, SplitsAtTheLastColonOrBackslash) {
    struct Case {
        const char* answer;
        const char* directory_part;
        const char* name_part;
    };
    // The separating backslash is dropped except after a drive's colon or at the very start, where
    // it names the root: "C:\FAT.SAV" keeps "C:\", since "C:" alone means the current directory of
    // that drive. A colon always stays with the directory part.
    const Case cases[] = {
        {"C:\\DIR\\SUB\\FAT.SAV", "C:\\DIR\\SUB", "FAT.SAV"},
        {"DIR\\FAT.SAV", "DIR", "FAT.SAV"},
        {"..\\FAT.SAV", "..", "FAT.SAV"},
        {"C:\\FAT.SAV", "C:\\", "FAT.SAV"},
        {"\\FAT.SAV", "\\", "FAT.SAV"},
        {"C:FAT.SAV", "C:", "FAT.SAV"},
        {"FAT.SAV", "", "FAT.SAV"},
        {"DIR/SUB\\FAT.SAV", "DIR/SUB", "FAT.SAV"},  // "/" does not separate here
        {"C:\\DIR\\", "C:\\DIR", ""},
    };
    for (const auto& c : cases) {
        const SplitName split = split_file_name(c.answer);
        EXPECT_EQ(split.directory_part, c.directory_part) << c.answer;
        EXPECT_EQ(split.name_part, c.name_part) << c.answer;
    }
}

TEST(FilePromptTest, NormalisingDropsEveryBlankAndUpperCasesLettersOnly) {
    EXPECT_EQ(normalise_file_name("c:\\my dir\\fat.sav"), "C:\\MYDIR\\FAT.SAV");
    // The byte 82h is no ASCII letter and must pass unchanged. Its escape ends before the "z",
    // which is not a hexadecimal digit.
    EXPECT_EQ(normalise_file_name(" a b\x82z~1 "), "AB\x82Z~1");
}

// Drive C is a directory holding the saved copies that V maps.
struct SavedCopies {
    SavedCopies() : dir("prompt") {
        // 64 entries make 128 bytes, exactly one map line.
        const auto copy = saved_copy(std::vector<uint16_t>(64, 0xFFFF));
        for (const char* name :
             {"FAT.SAV", "OTHER.SAV", "MYDIR/FAT.SAV", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.SAV"}) {
            dir.write(name, copy);
        }
    }
    // Each rig takes over a table of its own, all on the same directory. The copies must therefore
    // outlive every rig that uses them.
    host::DriveTable drives() const { return drive_c_on(dir); }
    TempTree dir;
};

TEST(FilePromptTest, AnswerIsNormalisedSplitAndBecomesTheDefaultFile) {
    SavedCopies copies;
    MapRig rig(copies.drives());
    rig.machine.type("vc:\\my dir\\fat.sav\r");
    rig.run_to_exit();
    ASSERT_EQ(views_seen().size(), 1u);
    EXPECT_EQ(views_seen()[0].directory_part, "C:\\MYDIR");
    EXPECT_EQ(views_seen()[0].name_part, "FAT.SAV");
    // The full path and the default both hold the normalised answer, not the text as typed.
    EXPECT_STREQ(rig.program.full_path.data(), "C:\\MYDIR\\FAT.SAV");
    EXPECT_STREQ(rig.program.default_file.data(), "C:\\MYDIR\\FAT.SAV");
    EXPECT_EQ(map_line_count(rig.program), 1);
}

TEST(FilePromptTest, DefaultFileIsOfferedAsTypedAndMayBeAcceptedOrReplaced) {
    SavedCopies copies;
    {
        MapRig rig(copies.drives());
        // The blank in front of the name is not part of the offered default, but its lower case is
        // kept until an answer is accepted.
        rig.machine.set_command_tail(" fat.sav");
        rig.machine.type("v");
        rig.run_until_waiting();
        EXPECT_PRED2(starts_with, rig.machine.text(2), " Press ESC to abort");
        EXPECT_EQ(rig.machine.text(4), ("Type [path]filename > fat.sav" + kBlankRow).substr(0, 80));
        const auto attributes = rig.machine.attributes(4);
        // The prompt takes 22 cells and "fat.sav" 7, so the colours cover 29 cells and the cursor
        // waits in column 29, behind the offered name.
        EXPECT_EQ(std::vector<uint8_t>(attributes.begin(), attributes.begin() + 29), [] {
            std::vector<uint8_t> v(22, 0x0A);
            v.insert(v.end(), 7, 0x0F);
            return v;
        }());
        EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{4, 29}));
    }
    {
        MapRig rig(copies.drives());
        rig.machine.type("v");
        rig.run_until_waiting();
        EXPECT_EQ(rig.machine.text(4), ("Type [path]filename > " + kBlankRow).substr(0, 80));
        EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{4, 22}));
    }
    struct Case {
        const char* name;
        // The keys edit the offered name in place: 7 backspaces erase all of "fat.sav", 3 only its
        // "sav".
        std::string keys;
        const char* opened;  // nothing when the command is left
    };
    const Case cases[] = {
        {"enter_accepts", "\r", "FAT.SAV"},
        {"erased_and_replaced", std::string(7, '\b') + "other.sav\r", "OTHER.SAV"},
        {"extended", std::string(3, '\b') + "SAV\r", "FAT.SAV"},
        {"erased_to_nothing", std::string(7, '\b') + "\r", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(copies.drives());
        rig.machine.set_command_tail(" fat.sav");
        rig.machine.type("v" + c.keys);
        rig.run_to_exit();
        if (c.opened == nullptr) {
            EXPECT_TRUE(views_seen().empty());
            // An empty answer leaves the command and keeps the default, still in the lower case of
            // the command tail.
            EXPECT_STREQ(rig.program.default_file.data(), "fat.sav");
        } else {
            ASSERT_EQ(views_seen().size(), 1u);
            EXPECT_EQ(views_seen()[0].name_part, c.opened);
            EXPECT_STREQ(rig.program.default_file.data(), c.opened);
        }
    }
}

TEST(FilePromptTest, FailedOpenTellsPathFromFileAndOffersTheAnswerAgain) {
    SavedCopies copies;
    struct Case {
        const char* answer;
        int row;
        const char* message;
    };
    // A missing drive counts as a path error, like a missing directory. Only a missing file in an
    // existing directory gives the other message, one row lower.
    const Case cases[] = {
        {"NODIR\\X.SAV", 6, " Path Error  PRESS ANY KEY"},
        {"MISSING.SAV", 7, " Error, file NOT found  PRESS ANY KEY"},
        {"Q:X.SAV", 6, " Path Error  PRESS ANY KEY"},  // no such drive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        {
            MapRig rig(copies.drives());
            // The three blocks run the same answer with one more key each: none leaves the message
            // up, a blank dismisses it, and Esc then leaves the prompt.
            rig.machine.type(std::string("v") + c.answer + "\r");
            rig.run_until_waiting();
            EXPECT_PRED2(starts_with, rig.machine.text(c.row), c.message);
            EXPECT_EQ(rig.machine.attribute_at(c.row, 0), 0x0C);
            EXPECT_EQ(rig.machine.bells(), 1);
        }
        {
            MapRig rig(copies.drives());
            rig.machine.type(std::string("v") + c.answer + "\r ");
            rig.run_until_waiting();
            // Drawn again in place: the message is gone, the rejected answer offered.
            EXPECT_EQ(rig.machine.text(4),
                      ("Type [path]filename > " + std::string(c.answer) + kBlankRow).substr(0, 80));
            for (int row = 5; row < kScreenRows; ++row) EXPECT_EQ(rig.machine.text(row), kBlankRow);
        }
        {
            MapRig rig(copies.drives());
            rig.machine.type(std::string("v") + c.answer + "\r \x1b");
            rig.run_to_exit();
            // An answer becomes the default even though its file did not open; that is why it can
            // be offered again.
            EXPECT_STREQ(rig.program.default_file.data(), c.answer);
            EXPECT_TRUE(views_seen().empty());
        }
    }
}

TEST(FilePromptTest, NoFieldIsOverrun) {
    SavedCopies copies;
    {
        // 119 characters fit a path (it does not open); 120 do not.
        for (const size_t length : {119u, 120u, 190u}) {
            SCOPED_TRACE(length);
            MapRig rig(copies.drives());
            rig.machine.type("v" + std::string(length, 'A') + "\r");
            rig.run_until_waiting();
            // The answer wraps over the next rows, so the message stands lower.
            const bool refused = rig.row_starting(" Error, name too long  PRESS ANY KEY") > 4;
            // Each length must give exactly one of the two messages: 119 gets as far as the open
            // and fails there, 120 and 190 are refused before it.
            EXPECT_EQ(refused, length > 119);
            EXPECT_EQ(rig.row_starting(" Error, file NOT found ") > 4, length <= 119);
        }
    }
    {
        // Blanks do not count; the refused answer leaves the default as it was.
        MapRig rig(copies.drives());
        // The first answer has 139 characters, but 119 once its 20 blanks are dropped, so it is
        // taken as the default although no such file exists. The first C only dismisses that
        // error; the others extend the offered answer until it is too long. The blank then
        // dismisses the refusal and Esc leaves.
        rig.machine.type("v" + std::string(60, 'A') + std::string(20, ' ') + std::string(59, 'B') +
                         "\r" + std::string(130, 'C') + "\r \x1b");
        rig.run_to_exit();
        EXPECT_EQ(std::string(rig.program.default_file.data()),
                  std::string(60, 'A') + std::string(59, 'B'));
    }
    {
        // A long name part shows as its first 19 characters; the file itself opens.
        MapRig rig(copies.drives());
        rig.machine.type("vabcdefghijklmnopqrstuvwxyz.sav\r");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].name_part, "ABCDEFGHIJKLMNOPQRS");
        // The full path keeps all 30 characters, so the shortened name part is for show and must
        // not be used to open the file.
        EXPECT_STREQ(rig.program.full_path.data(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ.SAV");
    }
}

}  // namespace
}  // namespace zv::test

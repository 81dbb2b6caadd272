/*
 * Drives the F and V commands from the main menu by typed keys, as a user would, and checks the
 * prompts, the messages and what reaches the viewer. A MapRig runs the whole program with
 * record_view as its viewer. run_to_exit adds an X and expects the program to end with no key left
 * over, which shows that a command came back to the menu; run_until_waiting stops at the first key
 * the script lacks, so the screen can be checked while a prompt stands.
 */
#include "mapping/map_commands.h"

#include <gtest/gtest.h>

#include "host/dos/mounts.h"
#include "tests/mapping/map_rig.h"
#include "tests/mapping/memory_volume.h"

namespace zv::test {
namespace {

// Drive C is a FAT16 volume of one FAT sector: four map lines.
host::DriveTable volume_on_c() {
    return drives_with(2, std::make_unique<MemoryVolume>(VolumeLayout{512, 1, 1},
                                                         std::vector<uint16_t>(256, 0xFFFF)));
}

// 61 characters with the blanks at both ends, so the answer starts in column 61.
const std::string kDrivePromptRow =
    " Type disk drive letter (\"A - Z\") (NO \":\") and press Enter > ";

// The attributes of runs of cells, from column 0: (count, attribute) in order.
std::vector<uint8_t> attribute_runs(std::initializer_list<std::pair<int, uint8_t>> runs) {
    // To match a whole screen row the counts must add up to 80, since vectors of different length
    // are never equal.
    std::vector<uint8_t> row;
    for (const auto& [count, attribute] : runs) row.insert(row.end(), count, attribute);
    return row;
}
// The first `expected.size()` attributes of `row`.
std::vector<uint8_t> leading(const std::vector<uint8_t>& row,
                             const std::vector<uint8_t>& expected) {
    // Cut at the shorter of the two, so a short row gives an unequal result and no read past its
    // end.
    return {row.begin(), row.begin() + static_cast<long>(std::min(row.size(), expected.size()))};
}

TEST(MapCommandsTest, DrivePromptShowsItsColoursAndEchoesInBrightWhite) {
    MapRig rig(volume_on_c());
    rig.machine.type("f1c");
    rig.run_until_waiting();
    EXPECT_EQ(rig.machine.text(2).substr(0, 63),
              " Caution: Do not enter floppy drive (FAT12 causes \"map\" errors)");
    // Bit 7 in 0x8E makes "Caution" blink. The counts follow the coloured parts: 8 + 29 + 25 + 1
    // cells of text, then 17 blanks.
    EXPECT_EQ(rig.machine.attributes(2),
              attribute_runs({{8, 0x8E}, {29, 0x0E}, {25, 0x0C}, {1, 0x0E}, {17, 0x07}}));
    EXPECT_EQ(rig.machine.text(3).substr(0, 62), kDrivePromptRow + "c");
    EXPECT_EQ(rig.machine.attributes(3), attribute_runs({{25, 0x03},
                                                         {7, 0x0F},
                                                         {3, 0x03},
                                                         {6, 0x0E},
                                                         {11, 0x03},
                                                         {6, 0x0F},
                                                         {3, 0x03},
                                                         {1, 0x0F},
                                                         {18, 0x07}}));
    EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{3, 62}));
    EXPECT_TRUE(rig.machine.screen().cursor_visible());
}

TEST(MapCommandsTest, DrivePromptTakesTheFirstNonBlankCharacterAsTheLetter) {
    for (const char* answer : {"c", "C", "C:", "cde", "  c", "   C:", " cde"}) {
        SCOPED_TRACE(answer);
        MapRig rig(volume_on_c());
        rig.machine.type(std::string("f1") + answer + "\r");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        // The same drive C in two countings: the number starts at 1, the index at 0.
        EXPECT_EQ(views_seen()[0].drive_number, 3);
        EXPECT_EQ(views_seen()[0].drive_index, 2);
        EXPECT_EQ(views_seen()[0].source, MapSource::Volume);
        EXPECT_EQ(map_line_count(rig.program), 4);
        EXPECT_EQ(rig.machine.bells(), 0);
    }
}

TEST(MapCommandsTest, RejectedDriveAnswerIsErasedAndThePromptDrawnAgain) {
    // Blanks alone are an answer without a letter and are rejected, unlike the empty answer, which
    // leaves. '@' and '[' lie next to 'A' and 'Z' in ASCII, and "@c" shows that no later letter is
    // searched for.
    for (const char* rejected : {"   ", "1", ":", "[", "@c"}) {
        SCOPED_TRACE(std::string("\"") + rejected + "\"");
        MapRig rig(volume_on_c());
        rig.machine.type(std::string("f1") + rejected + "\rc\r");
        // The tick count at every key read: the pause after the beep lies between the
        // rejected Enter and the new answer.
        std::vector<uint16_t> ticks;
        rig.machine.on_key_read([&ticks](FakeMachine& m) { ticks.push_back(m.get_tick_count()); });
        rig.run_to_exit();
        // Keys are counted from 0: 'f' and '1' come first, so for the answer "1" the Enter is read
        // number 3 and the new answer starts at 4.
        const size_t rejected_enter = 2 + std::string(rejected).size();
        ASSERT_GT(ticks.size(), rejected_enter + 1);
        EXPECT_GE(ticks[rejected_enter + 1] - ticks[rejected_enter], 10);
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].drive_index, 2);
        EXPECT_EQ(rig.machine.bells(), 1);
        const auto& seen = views_seen()[0];
        // The prompt stands where it stood, with only the accepted answer behind it.
        EXPECT_PRED2(starts_with, seen.screen[2], " Caution");
        // Blanks up to column 80 show that the rejected answer was erased; the blank row below
        // shows that the prompt did not move down.
        EXPECT_EQ(seen.screen[3],
                  (kDrivePromptRow + "c").append(80 - kDrivePromptRow.size() - 1, ' '));
        EXPECT_EQ(seen.screen[4], std::string(80, ' '));
        // The map's start stopped the blinking.
        EXPECT_EQ(seen.attributes[2][1], 0x0E);
    }
}

TEST(MapCommandsTest, EscOrAnEmptyAnswerLeavesWithoutAMessage) {
    // Enter on an empty line, Esc on an empty line, Esc after a letter and Esc in the submenu. The
    // X of run_to_exit must then be taken by the menu.
    for (const char* keys : {"f1\r", "f1\x1b", "f1c\x1b", "f\x1b"}) {
        MapRig rig(volume_on_c());
        rig.machine.type(keys);
        rig.run_to_exit();
        EXPECT_TRUE(views_seen().empty());
        EXPECT_EQ(rig.machine.bells(), 0);
    }
}

TEST(MapCommandsTest, DriveWithoutAFatVolumeIsUnableToAccess) {
    TempTree dir("unable");
    for (const char* letter : {"d", "q"}) {  // a directory drive; no drive at all
        SCOPED_TRACE(letter);
        auto drives = volume_on_c();
        auto mounted = host::mount_directory(dir.root().string());
        ASSERT_TRUE(mounted.drive);
        drives[3] = std::move(mounted.drive);
        MapRig rig(std::move(drives));
        rig.machine.type(std::string("f1") + letter + "\r");
        // No key is typed for the message, so the run stops with it still on the screen.
        rig.run_until_waiting();
        const int row = rig.row_starting("Unable to access!  PRESS ANY KEY");
        EXPECT_EQ(row, 6);
        // The row is -1 when the message is missing, which the check above has then already
        // reported.
        if (row >= 0) {
            EXPECT_EQ(rig.machine.attribute_at(row, 0), 0x0C);
        }
        EXPECT_EQ(rig.machine.bells(), 1);
        EXPECT_TRUE(views_seen().empty());
    }
}

TEST(MapCommandsTest, SubmenuGoesByTheCharacterCodeAlone) {
    struct Case {
        const char* name;
        std::vector<BiosKey> keys;  // before the drive answer
        bool maps;
    };
    constexpr BiosKey k3{'3', 0x04}, kA{'a', 0x1E}, kOne{'1', 0x02};
    // The keypad's End key carries "1" with NumLock on; F1 carries no character.
    constexpr BiosKey kKeypadOne{'1', 0x4F};
    // The keypad's 1 shares the character of the digit but not its second value, 0x4F against
    // 0x02, so a test of that value would miss it. In the last case only the final 1 may open the
    // drive prompt; an 'a' that got through to it would name drive A instead of C.
    const Case cases[] = {
        {"digit_one", {kOne}, true},
        {"keypad_one_as_a_special_key", {kKeypadOne}, true},
        {"other_keys_draw_the_submenu_again", {k3, kA, keys::kF1, keys::kTab, kOne}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(volume_on_c());
        rig.machine.type("f");
        for (const BiosKey key : c.keys) rig.machine.press(key);
        rig.machine.type("c\r");
        rig.run_to_exit();
        EXPECT_EQ(views_seen().size(), c.maps ? 1u : 0u);
    }
}

TEST(MapCommandsTest, SubmenuShowsItsOptions) {
    MapRig rig(volume_on_c());
    // 3 is no option, so the rows checked are those of a submenu drawn a second time.
    rig.machine.type("f3");
    rig.run_until_waiting();
    EXPECT_PRED2(starts_with, rig.machine.text(0), " View FAT16 \"Map\" ");
    EXPECT_EQ(rig.machine.attribute_at(0, 0), 0x5F);
    EXPECT_PRED2(starts_with, rig.machine.text(2), " 1. FAT \"Map\"");
    EXPECT_PRED2(starts_with, rig.machine.text(4),
                 " 2. HighLight a specified file`s cluster/s in \"Map\"");
    EXPECT_PRED2(starts_with, rig.machine.text(6), " Esc  exit");
    const auto title = attribute_runs({{18, 0x5F}});
    EXPECT_EQ(leading(rig.machine.attributes(0), title), title);
    const auto one = attribute_runs({{3, 0x0F}, {10, 0x0A}});
    EXPECT_EQ(leading(rig.machine.attributes(2), one), one);
    const auto two = attribute_runs({{3, 0x0F}, {48, 0x0A}});
    EXPECT_EQ(leading(rig.machine.attributes(4), two), two);
    const auto esc = attribute_runs({{4, 0x0F}, {6, 0x0A}});
    EXPECT_EQ(leading(rig.machine.attributes(6), esc), esc);
    EXPECT_FALSE(rig.machine.screen().cursor_visible());
}

TEST(MapCommandsTest, SavedCopyIsMappedFromTheFileAndNamesIt) {
    TempTree dir("v");
    std::vector<uint16_t> entries(64 * 3, 0);
    entries[0] = 0xFFF8;
    entries[1] = 0xFFFF;
    entries[100] = 0xFFF7;
    dir.write("FAT.SAV", saved_copy(entries));
    MapRig rig(drive_c_on(dir));
    rig.machine.type("vfat.sav\r");
    rig.run_to_exit();
    ASSERT_EQ(views_seen().size(), 1u);
    const auto& seen = views_seen()[0];
    EXPECT_EQ(seen.source, MapSource::SavedFile);
    // The recorded name is in capitals, although the answer was typed, and is echoed, in small
    // letters.
    EXPECT_EQ(seen.name_part, "FAT.SAV");
    EXPECT_EQ(seen.drive_number, 0) << "V chooses no drive";
    EXPECT_NE(seen.input_open, 0) << "the copy stays open while it is read";
    EXPECT_PRED2(starts_with, seen.screen[0], " ONLY a FAT(16) file saved via \"Brandeloc\" ");
    EXPECT_EQ(seen.attributes[0][0], 0x4E);
    EXPECT_PRED2(starts_with, seen.screen[4], "Type [path]filename > fat.sav");
    ASSERT_EQ(map_line_count(rig.program), 3);
    EXPECT_EQ(map_chars(rig.program, 0), "EE" + std::string(62, '0'));
    EXPECT_EQ(map_chars(rig.program, 1)[36], 'B');
    EXPECT_EQ(rig.program.input.open, 0) << "the return to the menu closes the copy";
}

}  // namespace
}  // namespace zv::test

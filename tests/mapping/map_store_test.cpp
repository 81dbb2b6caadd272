/*
 * Builds maps from saved copies and checks how the store tells where a map ends and what outlives
 * a return to the menu. The lines stay in the program's store while the positions live in the
 * session, which is reset, so the end has to be found from the slots themselves. StoreRig can run
 * several builds on one program, so that a build meets the remains of the one before.
 */
#include "mapping/map_store.h"

#include <gtest/gtest.h>

#include <array>

#include "tests/mapping/map_rig.h"

namespace zv::test {
namespace {

// Saved copies of 4 and 2 lines, and of 0, 1, 18 and 19, on drive C.
struct StoreRig {
    StoreRig() : dir("store"), machine(mount(dir)), program(machine, {}, record_view) {
        views_seen().clear();
        give_buffers(program);
    }
    // Runs while the machine is being constructed, so the directory must be a member declared
    // before it.
    static host::DriveTable mount(const TempTree& dir) {
        for (const int lines : {0, 1, 2, 4, 18, 19}) {
            dir.write("L" + std::to_string(lines) + ".SAV",
                      saved_copy(std::vector<uint16_t>(64 * lines, 0xFFFF)));
        }
        return drive_c_on(dir);
    }
    // One build of the copy of `lines` lines, then the reset of a return to the menu.
    void build_lines(int lines) {
        // Resets the session but not the store, so the lines of an earlier build are still there
        // when this one starts. build catches the signal that would take the program to its menu,
        // so the file is closed and the session reset here by hand.
        program.session = SessionState{};
        program.session.map_source = MapSource::SavedFile;
        const DosResult opened = machine.open_file("L" + std::to_string(lines) + ".SAV");
        ASSERT_TRUE(opened.ok());
        program.input = {opened.value, kFlagOn};
        build(program);
        machine.close_file(opened.value);
        program.session = SessionState{};
    }
    TempTree dir;
    FakeMachine machine;
    Program program;
};

TEST(MapStoreTest, EndRuleFindsOnlyTheLatestBuildsLines) {
    StoreRig rig;
    rig.build_lines(4);
    EXPECT_EQ(map_line_count(rig.program), 4);
    rig.build_lines(2);
    EXPECT_EQ(map_line_count(rig.program), 2);
    EXPECT_TRUE(is_map_line(rig.program, 1));
    // Slots 2 and 3 held lines of the first build; if they stayed, the end rule would count 4
    // again.
    EXPECT_EQ(slot_text(rig.program, 2), std::string(kSlotSize, ' '));
    EXPECT_EQ(slot_text(rig.program, 3), std::string(kSlotSize, ' '));
}

TEST(MapStoreTest, ReturnToTheMenuRewindsThePositionsAndKeepsTheMap) {
    TempTree dir("rewind");
    dir.write("FAT.SAV", saved_copy(std::vector<uint16_t>(64 * 20, 0xFFFF)));
    MapRig rig(drive_c_on(dir));
    // A viewer that has scrolled before it is left.
    rig.program.map_viewer = [](Program& program) {
        record_view(program);
        program.session.window_top = 2;
    };
    rig.machine.type("vfat.sav\r");
    rig.run_to_exit();
    ASSERT_EQ(views_seen().size(), 1u);
    EXPECT_EQ(views_seen()[0].write_slot, 20);
    EXPECT_EQ(views_seen()[0].end_mark, 2);
    const SessionState& session = rig.program.session;
    EXPECT_EQ(session.write_slot, 0);
    EXPECT_EQ(session.write_offset, 0);
    EXPECT_EQ(session.window_top, 0);
    EXPECT_EQ(session.end_mark, 0);
    EXPECT_EQ(map_line_count(rig.program), 20);
}

TEST(MapStoreTest, EndMarkLiesEighteenSlotsBeforeTheFirstSlotNotWritten) {
    StoreRig rig;
    // The marks are -18, -17, 0 and 1. map_exists is asked after the session was reset, so its
    // answer has to come from the store.
    for (const int lines : {0, 1, 18, 19}) {
        SCOPED_TRACE(lines);
        views_seen().clear();
        rig.build_lines(lines);
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].end_mark, lines - 18);
        EXPECT_EQ(map_exists(rig.program), lines > 0);
    }
}

TEST(MapStoreTest, NoMapRightAfterStartUp) {
    TempTree dir("startup");
    MapRig rig(drive_c_on(dir));
    rig.run_to_exit();
    EXPECT_FALSE(map_exists(rig.program));
    ASSERT_EQ(rig.program.map_store.size(), kMapStoreSize);
    // Blank, not merely no map: a first build of fewer lines relies on blank slots after it.
    const auto& store = rig.program.map_store;
    EXPECT_EQ(std::count(store.begin(), store.begin() + kClearedBytes, ' '), kClearedBytes);
    EXPECT_EQ(std::count(store.begin() + kClearedBytes, store.end(), ' '), 0)
        << "the last 16 bytes are not touched";
}

TEST(MapStoreTest, SlotsOutsideTheStoreAreNoMapLines) {
    FakeMachine machine;
    Program program(machine, {});
    give_buffers(program);
    // Filled past the last slot too, so slot 1638 is refused for its number and not for its
    // contents.
    std::fill_n(program.map_store.begin(), kMapStoreSize, '0');
    EXPECT_TRUE(is_map_line(program, kSlotCount - 1));
    EXPECT_FALSE(is_map_line(program, kSlotCount));
    EXPECT_FALSE(is_map_line(program, -1));
}

TEST(MapStoreTest, AppendingToAFullStoreWritesNothing) {
    FakeMachine machine;
    Program program(machine, {});
    give_buffers(program);
    // One past the last slot, 1637: the position a build leaves when the store is full.
    program.session.write_slot = kSlotCount;
    const auto before = program.map_store;
    std::array<uint8_t, kMapLineLength> line;
    line.fill('0');
    line[kLineEndOffset] = '\r';
    append_map_line(program, line.data());
    EXPECT_EQ(program.map_store, before);
    EXPECT_EQ(program.session.write_slot, kSlotCount);
}

}  // namespace
}  // namespace zv::test

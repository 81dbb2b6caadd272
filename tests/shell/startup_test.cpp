/*
 * Checks how the shell starts and ends, on a fake machine. The first two tests call the reading
 * functions directly and look at the program's fields; the others run the whole program, either
 * until its key script is empty or until it exits. What is on screen only while the program waits
 * is copied out by a key-read hook, since the exit blanks it. Every test or table case builds its
 * own ShellRig, so no state passes between them.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/shell/shell_rig.h"

namespace zv::test {
namespace {

TEST(Startup, CommandTailBecomesTheDefaultFileWithoutBlanks) {
    struct Case {
        const char* name;
        std::string tail;
        std::string default_file;
    };
    // The last tail is one blank and 126 letters, 127 characters in all: the blank is dropped and
    // 119 of the 126 letters stay.
    const Case cases[] = {
        {"no tail", "", ""},
        {"blanks anywhere", " a:fat 16.sav", "a:fat16.sav"},
        {"only blanks", "   ", ""},
        {"words run together, tab kept", " one\ttwo three", "one\ttwothree"},
        {"cut at 119", " " + std::string(126, 'n'), std::string(119, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellRig rig;
        // Filled with a visible character first, so that a result without its closing zero would
        // drag '#' along, and an empty tail must still write a zero at the start.
        rig.program.default_file.fill('#');
        rig.machine.set_command_tail(c.tail);
        read_command_tail(rig.program);
        EXPECT_EQ(std::string(rig.program.default_file.data()), c.default_file);
    }
}

// The root keeps its closing backslash, while a deeper directory is stored without one.
TEST(Startup, LocalDirIsTheDriveAndItsCurrentDirectory) {
    ShellRig rig;
    record_local_dir(rig.program);
    EXPECT_STREQ(rig.program.local_dir.data(), "C:\\");

    rig.c_drive.make_directory("DOS/UTIL");
    ASSERT_EQ(rig.machine.change_directory("DOS\\UTIL"), 0);
    record_local_dir(rig.program);
    EXPECT_STREQ(rig.program.local_dir.data(), "C:\\DOS\\UTIL");
}

TEST(Startup, BlanksTheMapStoreButItsLastParagraph) {
    ShellRig rig;
    rig.run_until_keys_run_out();
    ASSERT_EQ(rig.program.map_store.size(), kMapStoreSize);
    ASSERT_EQ(rig.program.chunk_buffer.size(), kChunkBufferSize);
    // The count alone does not tell where the blanks lie; the next two checks pin the edge between
    // offsets 1FFFFh and 20000h.
    EXPECT_EQ(std::count(rig.program.map_store.begin(), rig.program.map_store.end(), ' '), 0x20000);
    EXPECT_EQ(rig.program.map_store[0x20000 - 1], ' ');
    EXPECT_EQ(rig.program.map_store[0x20000], 0);
}

// What the screen shows while a refusal waits for its key.
struct Refusal {
    std::string row2;
    std::vector<uint8_t> attributes2;
    int bells = 0;
};

TEST(Startup, RefusesADosOlderThan4) {
    ShellRig rig;
    rig.machine.set_dos_version(3);
    rig.machine.set_command_tail(" a:x");
    Refusal seen;
    // The hook runs before the key is taken, so it sees the refusal still standing and its bell
    // already rung.
    rig.machine.on_key_read([&seen](FakeMachine& m) {
        seen.row2 = m.text(2);
        seen.attributes2 = m.attributes(2);
        seen.bells = m.bells();
    });
    rig.machine.type("q");
    EXPECT_EQ(rig.run_to_exit(), 0);
    EXPECT_EQ(seen.row2.substr(0, 50),
              std::string(" You MUST have Dos V4.0 or higher ") + " PRESS ANY KEY" + "  ");
    EXPECT_EQ(seen.attributes2[1], 0x0C);
    // The message fills columns 0 to 33, so column 36 lies in the key prompt, whose attribute 87h
    // has the blink bit set.
    EXPECT_EQ(seen.attributes2[36], 0x87);
    EXPECT_EQ(seen.bells, 1);
    // The tail and the directory were read before the check.
    EXPECT_STREQ(rig.program.default_file.data(), "a:x");
    EXPECT_STREQ(rig.program.local_dir.data(), "C:\\");
    EXPECT_EQ(rig.machine.exit_code(), 0);
    EXPECT_EQ(rig.machine.text(0), std::string(80, ' '));
    EXPECT_EQ(rig.machine.text(2), std::string(80, ' '));
    EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{1, 0}));
}

// Both reasons to refuse are set up at once, so the text found in row 2 shows which check runs
// first.
TEST(Startup, RefusesToRunWithoutItsBuffers) {
    ShellRig rig;
    rig.machine.fail_allocations(true);
    rig.machine.set_dos_version(3);  // the memory check comes first
    Refusal seen;
    rig.machine.on_key_read([&seen](FakeMachine& m) {
        seen.row2 = m.text(2);
        seen.attributes2 = m.attributes(2);
    });
    rig.machine.type("\x1b");
    EXPECT_EQ(rig.run_to_exit(), 0);
    EXPECT_EQ(seen.row2.substr(0, 44), "NOT ENOUGH MEMORY AVAILABLE!  PRESS ANY KEY ");
    EXPECT_EQ(seen.attributes2[0], 0x0C);
    EXPECT_EQ(seen.attributes2[28], 0x0C) << "the closing blank of the message";
    EXPECT_EQ(seen.attributes2[30], 0x87);
    EXPECT_EQ(rig.machine.bells(), 1);
    EXPECT_EQ(rig.machine.exit_code(), 0);
    EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{1, 0}));
    EXPECT_TRUE(rig.program.map_store.empty());
}

TEST(Startup, XLeavesABlankScreenAndReturnCode0) {
    for (const char* key : {"X", "x"}) {
        SCOPED_TRACE(key);
        ShellRig rig;
        rig.machine.type(key);
        EXPECT_EQ(rig.run_to_exit(), 0);
        EXPECT_EQ(rig.machine.exit_code(), 0);
        for (int row = 0; row < kScreenRows; ++row) {
            ASSERT_EQ(rig.machine.text(row), std::string(80, ' '));
            // Attributes are compared too, because a blank cell could still carry a leftover
            // colour; 07h is light grey on black.
            ASSERT_EQ(rig.machine.attributes(row), std::vector<uint8_t>(80, 0x07));
        }
        EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{1, 0}));
    }
}

}  // namespace
}  // namespace zv::test

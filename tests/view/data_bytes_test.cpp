// Bytes that the user or the host hands in (typed keys, the command tail, the working
// directory's name, a file's name) are shown, never obeyed: a byte that would be a text
// code inside one of the program's own texts shows as its glyph and disturbs nothing else.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/cp437/cp437.h"
#include "host/dos/mounts.h"
#include "mapping/map_commands.h"
#include "shell/program.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_tree.h"
#include "view/map_viewer.h"

namespace zv::test {
namespace {

// Everything the user sees while the program waits for a key.
struct Screen {
    std::array<std::string, kScreenRows> text;
    std::array<std::vector<uint8_t>, kScreenRows> attributes;
    CursorPosition cursor;
};

// The whole program with V and the real viewer, on a drive C: prepared by `prepare`, run
// on `keys` until it waits for one more.
Screen run_waiting(const std::function<void(const TempTree&, FakeMachine&)>& prepare,
                   const std::string& keys) {
    TempTree c_drive("data-bytes");
    host::DriveTable drives;
    host::MountResult mounted = host::mount_directory(c_drive.root().string());
    EXPECT_TRUE(mounted.drive) << mounted.error;
    drives[2] = std::move(mounted.drive);
    FakeMachine machine(std::move(drives));
    Program program(machine, {{'V', saved_fat_command}}, view_map);
    prepare(c_drive, machine);
    machine.type(keys);
    EXPECT_THROW(program.run(), KeyScriptExhausted);
    Screen seen;
    for (int row = 0; row < kScreenRows; ++row) {
        seen.text[row] = machine.text(row);
        seen.attributes[row] = machine.attributes(row);
    }
    seen.cursor = machine.hardware_cursor();
    return seen;
}

std::string host_name(const std::string& dos_name) {
    return host::cp437_to_utf8(dos_name);
}

// A saved FAT16 copy of one map line: 64 entries that all end a chain.
const std::string kSavedCopy(128, '\xFF');

// Stands for the code byte in the run that the code byte's run is measured against: an
// ordinary letter that upper-casing leaves alone.
constexpr uint8_t kLetter = 'Q';

struct Source {
    const char* name;
    // The run, with `b` placed in the data.
    std::function<Screen(uint8_t b)> run;
    // Where `b` must show.
    int row;
    int column;
    // 0Dh cannot arrive here: as a key it is Enter, whose echo is a new line, and the host
    // refuses control bytes in the names of directories and files.
    bool takes_0d;
};

TEST(DataBytes, ShowAsTheirGlyphsAndChangeNothingElse) {
    const Source sources[] = {
        {"typed at the file prompt: the echo",
         [](uint8_t b) { return run_waiting([](auto&, auto&) {}, "v" + std::string(1, b)); }, 4, 22,
         false},
        {"in the command tail: the default file on the menu",
         [](uint8_t b) {
             return run_waiting(
                 [b](auto&, FakeMachine& m) { m.set_command_tail(" a" + std::string(1, b) + "b"); },
                 "");
         },
         22, 17, true},
        {"in the command tail: the default file offered at the file prompt",
         [](uint8_t b) {
             return run_waiting(
                 [b](auto&, FakeMachine& m) { m.set_command_tail(" a" + std::string(1, b) + "b"); },
                 "v");
         },
         4, 23, true},
        {"in the working directory's name: the local directory on the menu",
         [](uint8_t b) {
             return run_waiting(
                 [b](const TempTree& c, FakeMachine& m) {
                     const std::string dir = "X" + std::string(1, b);
                     c.make_directory(host_name(dir));
                     ASSERT_EQ(m.change_directory(dir), 0);
                 },
                 "");
         },
         21, 16, false},
        {"in the name of a saved file: the viewer's status line",
         [](uint8_t b) {
             return run_waiting(
                 [b](const TempTree& c, FakeMachine& m) {
                     const std::string name = "A" + std::string(1, b) + ".SAV";
                     c.write(host_name(name), kSavedCopy);
                     m.set_command_tail(" " + name);
                 },
                 "v\r");
         },
         24, 41, false},
    };
    const uint8_t codes[] = {0xEA, 0xEB, 0xEC, 0xED, 0xFC, 0xFD, 0xFE, 0xFF, 0x0D};

    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        const Screen plain = source.run(kLetter);
        ASSERT_EQ(static_cast<uint8_t>(plain.text[source.row][source.column]), kLetter)
            << "the letter stands elsewhere: " << plain.text[source.row];
        for (const uint8_t b : codes) {
            if (b == 0x0D && !source.takes_0d) continue;
            SCOPED_TRACE(testing::Message() << "byte " << std::hex << int{b} << "h");
            Screen seen = source.run(b);
            EXPECT_EQ(static_cast<uint8_t>(seen.text[source.row][source.column]), b);
            // With the glyph put back to the letter, nothing on the screen may differ: not
            // the cell's attribute, not another cell, not the cursor.
            seen.text[source.row][source.column] = static_cast<char>(kLetter);
            for (int row = 0; row < kScreenRows; ++row) {
                EXPECT_EQ(seen.text[row], plain.text[row]) << "characters of row " << row;
                EXPECT_EQ(seen.attributes[row], plain.attributes[row])
                    << "attributes of row " << row;
            }
            EXPECT_EQ(seen.cursor, plain.cursor);
        }
    }
}

}  // namespace
}  // namespace zv::test

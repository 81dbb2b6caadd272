// The Linux machine run headless: the PC it presents, scripted keys, ticks, the screen
// file. The terminal itself is exercised end to end in tests/e2e.
#include "host/linux/linux_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "console/bios_keys.h"
#include "console/exit_status.h"
#include "host/dos/mounts.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

using zv::test::TempTree;

// Thrown by the exit callback in place of ending the process, so that a test gets control back
// along with the status.
struct RunEnded {
    int status;
};

// Builds a machine with no drives and no terminal. With the default empty key list, the first
// keyboard read ends the run.
std::unique_ptr<LinuxMachine> headless(std::vector<ScriptedKey> keys = {},
                                       std::string screen_file = "") {
    RunSettings settings;
    settings.headless = true;
    settings.keys = std::move(keys);
    settings.screen_file = std::move(screen_file);
    settings.tail_words = {"a:fat", "16.sav"};
    return std::make_unique<LinuxMachine>(DriveTable{}, std::move(settings), nullptr,
                                          [](int status) { throw RunEnded{status}; });
}

// Asks for one key and gives the status the run ended with, or -1 if a key came back and the run
// goes on.
int status_of_read(LinuxMachine& machine) {
    try {
        machine.read_keyboard();
    } catch (const RunEnded& ended) {
        return ended.status;
    }
    return -1;
}

TEST(LinuxMachine, PresentsAnActiveVgaInMode3AndDos6) {
    auto machine = headless();
    // The BIOS call behind this leaves 10h in its register when no EGA or VGA is there to answer,
    // so any other value means that one is present.
    EXPECT_NE(machine->get_ega_info(), 0x10);
    // Bit 3 of the BIOS data byte at 40:87h is set while the EGA or VGA is not the active display.
    EXPECT_EQ(machine->bios_data_byte(0x87) & 0x08, 0);
    EXPECT_EQ(machine->get_video_mode(), 3);
    EXPECT_EQ(machine->get_dos_version(), 6);
    EXPECT_EQ(machine->video_memory(kColourVideoSegment).size(), size_t{kVideoMemoryBytes});
    EXPECT_TRUE(machine->video_memory(kMonochromeVideoSegment).empty());
    // Sizes are in paragraphs of 16 bytes: 2001h of them is 131088 bytes, one paragraph more than
    // 128 KiB.
    const auto block = machine->allocate_memory(0x2001);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), size_t{0x2001 * 16});
    // The first byte of a DOS command tail is its length: a space, "a:fat", a space and "16.sav"
    // make 1 + 5 + 1 + 6 = 13.
    EXPECT_EQ(machine->command_tail()[0], 13);
}

TEST(LinuxMachine, SettingTheModeBlanksTheScreenAndHomesTheCursor) {
    auto machine = headless();
    auto memory = machine->video_memory(kColourVideoSegment);
    memory[0] = 'Z';
    memory[1] = 0x1E;
    // The last attribute byte of the 80 by 25 page, at 80 * 25 * 2 - 1, so both ends of the screen
    // are dirty before the mode is set.
    memory[3999] = 0x4F;
    machine->set_hardware_cursor({12, 40});
    machine->set_video_mode(3);
    // Each cell is a character byte and then its attribute, hence the step of 2. The loop covers
    // all of the video memory, not just the visible page.
    for (size_t i = 0; i < memory.size(); i += 2) {
        ASSERT_EQ(memory[i], ' ') << i;
        ASSERT_EQ(memory[i + 1], 0x07) << i;
    }
    EXPECT_EQ(machine->get_hardware_cursor(), (CursorPosition{0, 0}));
}

TEST(LinuxMachine, PrintStringStopsAtDollarAndParkedCursorStaysOnScreen) {
    auto machine = headless();
    const std::string text = "AB$C";
    machine->dos_print_string({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(machine->screen().character_at(0, 0), 'A');
    EXPECT_EQ(machine->screen().character_at(0, 1), 'B');
    // Still blank: the dollar sign ends the string without being printed, and the C after it is
    // never reached.
    EXPECT_EQ(machine->screen().character_at(0, 2), ' ');
    // Carriage return and line feed are sent from the parked row, and the cursor has to end up on
    // a real row instead of moving further down.
    machine->set_hardware_cursor({kParkedCursorRow, 0});
    machine->dos_char_out(0x0D);
    machine->dos_char_out(0x0A);
    EXPECT_LT(machine->get_hardware_cursor().row, kScreenRows);
}

TEST(LinuxMachine, HeadlessTicksAdvanceAsTheyAreRead) {
    auto machine = headless();
    const uint16_t first = machine->get_tick_count();
    // Each read moves the clock on by one, whatever time has passed. The cast keeps the sum to 16
    // bits: after FFFFh the next tick is 0, while the plain int sum would be 65536.
    EXPECT_EQ(machine->get_tick_count(), static_cast<uint16_t>(first + 1));
    EXPECT_EQ(machine->get_tick_count(), static_cast<uint16_t>(first + 2));
}

TEST(LinuxMachine, ScriptedKeysThenStatus3WhenTheyRunOut) {
    // Two keys are scripted and three reads are made; the third finds the list empty and ends the
    // run.
    auto machine = headless({BiosKey{'T', 0x14}, bios::kEnter});
    EXPECT_EQ(machine->read_keyboard(), (BiosKey{'T', 0x14}));
    EXPECT_EQ(machine->read_keyboard(), bios::kEnter);
    EXPECT_EQ(status_of_read(*machine), exit_status::kKeysRanOut);
}

TEST(LinuxMachine, ScriptedCtrlCEndsWith130) {
    // 130 is 128 plus SIGINT's number, 2. The X after the interrupt would be returned if the
    // interrupt were skipped, and the helper would then give -1.
    auto machine = headless({ScriptedInterrupt{}, BiosKey{'X', 0x2D}});
    EXPECT_EQ(status_of_read(*machine), 130);
}

TEST(LinuxMachine, ScreenFileAsUtf8TextOrRawBytes) {
    TempTree tree;
    for (const bool binary : {false, true}) {
        // The file's name alone selects the format; nothing else differs between the two rounds.
        const std::string file = tree.path(binary ? "screen.bin" : "screen.txt").string();
        auto machine = headless({}, file);
        auto memory = machine->video_memory(kColourVideoSegment);
        memory[0] = 0xDA;  // box corner
        memory[1] = 0x1E;
        // Row 1, column 0: a row takes 2 * 80 = 160 bytes, which is where the raw file has the M.
        memory[2 * 80 + 0] = 'M';
        // The screen file is written as the run ends, so this read has to come before the file is
        // looked at.
        EXPECT_EQ(status_of_read(*machine), exit_status::kKeysRanOut);
        const std::string written = tree.read(binary ? "screen.bin" : "screen.txt");
        if (binary) {
            ASSERT_EQ(written.size(), size_t{kVideoMemoryBytes});
            EXPECT_EQ(static_cast<uint8_t>(written[0]), 0xDA);
            EXPECT_EQ(static_cast<uint8_t>(written[1]), 0x1E);
            EXPECT_EQ(written[160], 'M');
        } else {
            // 25 lines of 80 glyphs: the corner takes 3 bytes in UTF-8.
            ASSERT_EQ(written.size(), size_t{25 * 81 + 2});
            // DAh is the box corner U+250C, three bytes in UTF-8, and the blank cell beside it is
            // the fourth byte.
            EXPECT_EQ(written.substr(0, 4), "\xe2\x94\x8c ");
            // The first line is 79 one-byte glyphs and the corner's 3 bytes, 82 in all, so its
            // newline is at index 82 and the second row starts at 83.
            EXPECT_EQ(written[80 + 2], '\n');
            EXPECT_EQ(written[81 + 2], 'M');
        }
    }
}

// A screen file named after a mounted image, by its own name or a hard link, would
// overwrite the volume; the run leaves it whole and says that the screen was not written.
TEST(LinuxMachine, TheScreenFileNeverOverwritesAMountedImage) {
    TempTree tree;
    const std::string image = tree.path("disk.img").string();
    FatImageBuilder(Geometry::fat12(2000)).write_to(image);
    const std::vector<uint8_t> before = zv::test::read_bytes(image);
    const std::string link = tree.path("other-name.txt").string();
    // The second name shares the image's inode but not its path, so the machine cannot rely on
    // comparing names.
    ASSERT_EQ(::link(image.c_str(), link.c_str()), 0);
    for (const std::string& screen_file : {image, link}) {
        SCOPED_TRACE(screen_file);
        // Mounted afresh in each round, because the drive is moved into that round's machine.
        MountResult mounted = mount_image(image, 0);
        ASSERT_TRUE(mounted.drive) << mounted.error;
        DriveTable drives;
        drives[3] = std::move(mounted.drive);
        RunSettings settings;
        settings.headless = true;
        settings.screen_file = screen_file;
        LinuxMachine machine(std::move(drives), std::move(settings), nullptr,
                             [](int status) { throw RunEnded{status}; });
        ::testing::internal::CaptureStderr();
        // The refused screen file does not change the exit status; only the message on stderr
        // tells of it.
        EXPECT_EQ(status_of_read(machine), exit_status::kKeysRanOut);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("is a mounted image"),
                  std::string::npos);
        EXPECT_EQ(zv::test::read_bytes(image), before);
    }
}

// The suffix counts in either letter case, and its dot is part of it: a file called just "bin"
// gets text.
TEST(LinuxMachine, BinaryScreenFilesEndInBin) {
    EXPECT_TRUE(wants_binary_screen("last.bin"));
    EXPECT_TRUE(wants_binary_screen("LAST.BIN"));
    EXPECT_FALSE(wants_binary_screen("last.txt"));
    EXPECT_FALSE(wants_binary_screen("bin"));
}

}  // namespace
}  // namespace zv::host

// The one object that owns a run's state, and the main loop that runs the commands.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "console/console_session.h"
#include "console/keyboard.h"
#include "console/machine.h"
#include "console/screen_writer.h"
#include "shell/session_state.h"

namespace zv {

struct Program;

// A command handler of the main menu. It may end by returning or by return_to_menu().
using CommandHandler = void (*)(Program&);

struct Command {
    uint8_t key;  // upper-case letter
    CommandHandler handler;
};
using CommandTable = std::vector<Command>;

// One file slot: a handle and whether it is open.
struct FileSlot {
    uint16_t handle = 0;
    uint8_t open = 0;
};

// The two blocks that start-up asks for, in the 16-byte paragraphs that memory comes in.
inline constexpr size_t kParagraphBytes = 16;
inline constexpr uint32_t kChunkBufferParagraphs = 0x1000;
inline constexpr uint32_t kMapStoreParagraphs = 0x2001;
inline constexpr size_t kChunkBufferSize = kChunkBufferParagraphs * kParagraphBytes;  // 65,536
inline constexpr size_t kMapStoreSize = kMapStoreParagraphs * kParagraphBytes;        // 131,088
// The part of the map store that holds map line slots: all of it but the last paragraph,
// which is never part of a map.
inline constexpr size_t kMapStoreClearedBytes = kMapStoreSize - kParagraphBytes;  // 131,072

struct Program {
    // `map_viewer` shows the map that a build has just stored; the map line builder calls
    // it, and it lives above the builder, so it is handed in here.
    Program(Machine& machine, CommandTable commands, CommandHandler map_viewer = nullptr);

    // Start-up, then the main loop until X. Gives the return code the run ended with.
    int run();

    Machine& machine;
    CommandTable commands;
    CommandHandler map_viewer;
    LineBuffer line{};
    SessionState session;
    ScreenWriter screen;
    Keyboard keyboard;

    uint8_t saved_video_mode = 0;
    uint16_t start_reference = 0;
    std::array<char, 120> default_file{};
    std::array<char, 67> local_dir{};
    FileSlot input;
    FileSlot output;
    std::vector<uint8_t> chunk_buffer;  // kChunkBufferSize once start-up has it
    std::vector<uint8_t> map_store;     // kMapStoreSize once start-up has it

    // Kept between commands.
    uint8_t drive_number = 0;
    std::array<char, 20> name_part{};
    std::array<char, 120> full_path{};
    uint16_t start_cluster = 0;
    DeviceParameterBlock device_parameters{};
    FileControlBlock lookup_fcb{};
    DiskTransferArea dta{};
};

// What return_to_menu() throws. Only the main loop catches it; it is no std::exception, so
// that no handler of ordinary errors can swallow it on the way.
struct ReturnToMenuSignal {};

// Abandons every call in progress down to the main loop, which resets the screen, closes
// both files, zeroes the session state, makes the start-up directory current and draws
// the menu again. Never returns.
[[noreturn]] void return_to_menu();

// Closes the input (output) file if it is open, and clears its flag.
void close_input_file(Program& program);
void close_output_file(Program& program);

// Makes the drive and directory of the 00h-ended `path` current. On failure shows
// " Path error ", waits for a key and gives false.
bool change_to_path(Program& program, const char* path);

}  // namespace zv

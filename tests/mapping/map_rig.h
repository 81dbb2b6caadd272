// A program on the fake machine with the V and F commands and a map viewer that records
// what each build handed to it, for tests of map production and the map commands.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/mounts.h"
#include "mapping/map_builder.h"
#include "mapping/map_commands.h"
#include "mapping/map_store.h"
#include "shell/program.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_tree.h"

namespace zv::test {

// What the viewer found when a build handed the map over.
struct ViewSeen {
    MapSource source = MapSource::Volume;
    uint8_t drive_number = 0;
    uint8_t drive_index = 0;
    uint16_t write_slot = 0;
    int16_t end_mark = 0;
    uint8_t view_started = 0;
    uint16_t start_cluster = 0;
    uint8_t input_open = 0;
    std::string directory_part;
    std::string name_part;
    std::array<std::string, kScreenRows> screen;
    std::array<std::vector<uint8_t>, kScreenRows> attributes;
};

inline std::vector<ViewSeen>& views_seen() {
    static std::vector<ViewSeen> seen;
    return seen;
}

// The viewer's place in a build: it only looks, then leaves as Esc would.
inline void record_view(Program& program) {
    ViewSeen seen;
    seen.source = program.session.map_source;
    seen.drive_number = program.drive_number;
    seen.drive_index = program.session.drive_index;
    seen.write_slot = program.session.write_slot;
    seen.end_mark = program.session.end_mark;
    seen.view_started = program.session.view_started;
    seen.start_cluster = program.start_cluster;
    seen.input_open = program.input.open;
    seen.directory_part = program.session.directory_part.data();
    seen.name_part = program.name_part.data();
    auto& machine = dynamic_cast<FakeMachine&>(program.machine);
    for (int row = 0; row < kScreenRows; ++row) {
        seen.screen[row] = machine.text(row);
        seen.attributes[row] = machine.attributes(row);
    }
    views_seen().push_back(seen);
}

inline host::DriveTable drives_with(int index, std::unique_ptr<host::Drive> drive) {
    host::DriveTable drives;
    drives[index] = std::move(drive);
    return drives;
}

// Slot `k` of the store as text: the 80 bytes, bit 7 kept.
inline std::string slot_text(const Program& program, int k) {
    const uint8_t* s = slot(program, k);
    return std::string(reinterpret_cast<const char*>(s), kSlotSize);
}
// The 64 map characters of slot `k`.
inline std::string map_chars(const Program& program, int k) {
    return slot_text(program, k).substr(kFirstMapCharOffset, kMapCharsPerLine);
}
// The lines of the map by the end rule.
inline int map_line_count(const Program& program) {
    int n = 0;
    while (is_map_line(program, n)) ++n;
    return n;
}

// Whether `row` begins with `text`.
inline bool starts_with(const std::string& row, const std::string& text) {
    return row.compare(0, text.size(), text) == 0;
}

// Drive C: on the directory `dir`.
inline host::DriveTable drive_c_on(const TempTree& dir) {
    host::MountResult mounted = host::mount_directory(dir.root().string());
    EXPECT_TRUE(mounted.drive) << mounted.error;
    return drives_with(2, std::move(mounted.drive));
}

// The bytes of a saved FAT16 copy of `entries`: 16-bit little-endian, no header.
inline std::vector<uint8_t> saved_copy(const std::vector<uint16_t>& entries) {
    std::vector<uint8_t> bytes;
    for (const uint16_t e : entries) {
        bytes.push_back(static_cast<uint8_t>(e));
        bytes.push_back(static_cast<uint8_t>(e >> 8));
    }
    return bytes;
}

// Gives a program that has not run its start-up the two buffers, the store blank.
inline void give_buffers(Program& program) {
    program.chunk_buffer.assign(kChunkBufferSize, 0);
    program.map_store.assign(kMapStoreSize, 0);
    std::fill_n(program.map_store.begin(), kClearedBytes, ' ');
}

// Runs a build on the source prepared in `program`; it ends by returning to the menu.
inline void build(Program& program) {
    EXPECT_THROW(build_map(program), ReturnToMenuSignal);
}

struct MapRig {
    explicit MapRig(host::DriveTable drives = {}, uint8_t default_drive = 2)
        : machine(std::move(drives), default_drive),
          program(machine, {{'V', saved_fat_command}, {'F', fat_map_command}}, record_view) {
        views_seen().clear();
    }

    // Runs the program on the keys typed so far followed by X; the run must end by X.
    void run_to_exit() {
        machine.type("x");
        program.run();
        ASSERT_EQ(machine.exit_code(), std::optional<uint8_t>(0));
        ASSERT_EQ(machine.keys_left(), 0u) << "the run ended before all its keys were used";
    }
    // Runs the program until it waits for a key that the script does not give: the screen
    // then shows what stands there while the program waits.
    void run_until_waiting() { EXPECT_THROW(program.run(), KeyScriptExhausted); }
    // The first row that begins with `text`, or -1.
    int row_starting(const std::string& text) const {
        for (int row = 0; row < kScreenRows; ++row) {
            if (machine.text(row).rfind(text, 0) == 0) return row;
        }
        return -1;
    }

    FakeMachine machine;
    Program program;
};

// A build of the saved FAT `bytes`, held in C:\FAT.SAV and open as the input file, ready
// for build_map; `start_reference` as T leaves it. The machine is a FakeMachine or one
// made from it, built from the drive table and `machine_arguments`.
template <class SomeMachine = FakeMachine>
struct SavedBuild {
    template <class... MachineArguments>
    SavedBuild(const std::vector<uint8_t>& bytes, const std::string& name, uint32_t start_reference,
               MachineArguments&&... machine_arguments)
        : dir(name),
          machine(mount(dir, bytes), std::forward<MachineArguments>(machine_arguments)...),
          program(machine, {}, record_view) {
        views_seen().clear();
        give_buffers(program);
        program.start_reference = start_reference;
        program.session.map_source = MapSource::SavedFile;
        const DosResult opened = machine.open_file("FAT.SAV");
        EXPECT_TRUE(opened.ok());
        program.input = {opened.value, kFlagOn};
    }
    static host::DriveTable mount(const TempTree& dir, const std::vector<uint8_t>& bytes) {
        dir.write("FAT.SAV", bytes);
        return drive_c_on(dir);
    }
    TempTree dir;
    SomeMachine machine;
    Program program;
};

}  // namespace zv::test

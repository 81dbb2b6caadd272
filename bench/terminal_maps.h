// The two maps that the terminal benchmarks show, on a pseudo-terminal and headless:
//   - the demo volume's map, mostly free clusters (142 lines);
//   - a busy map, a saved FAT copy of 200 lines in which every cell differs in class (and
//     so in colour) from the cell to its left and the one above it, so that no move can
//     reuse what the terminal shows.
// The tool run is ZV_BENCH_BINARY when that is set, so that an older build can be measured
// side by side with this one; otherwise the one built here.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pty_program.h"
#include "tests/support/temp_tree.h"
#include "tests/terminfo/ideal_bytes.h"

namespace zv::bench {

using namespace std::chrono_literals;

inline std::string tool_binary() {
    const char* chosen = std::getenv("ZV_BENCH_BINARY");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : ZV_BINARY;
}

// A FAT16 copy of `lines` map lines: free, bad, pointing on and end of chain, each entry of
// another class than its left and upper neighbours, chosen by a fixed pseudo-random walk.
inline std::string busy_fat(int lines) {
    constexpr uint16_t kValues[4] = {0x0000, 0xFFF7, 0x0002, 0xFFFF};
    std::vector<int> above(64, -1);
    std::string bytes;
    uint32_t seed = 12345;
    for (int line = 0; line < lines; ++line) {
        int left = -1;
        for (int position = 0; position < 64; ++position) {
            seed = seed * 1103515245u + 12345u;
            int kind = static_cast<int>((seed >> 16) % 4);
            while (kind == left || kind == above[position]) kind = (kind + 1) % 4;
            bytes += static_cast<char>(kValues[kind] & 0xFF);
            bytes += static_cast<char>(kValues[kind] >> 8);
            above[position] = left = kind;
        }
    }
    return bytes;
}

// A scratch directory, mounted as E:, that holds the busy map's FAT copy as BUSY.FAT.
inline const test::TempTree& scratch() {
    struct Scratch : test::TempTree {
        Scratch() : TempTree("bench") { write("BUSY.FAT", busy_fat(200)); }
    };
    static const Scratch made;
    return made;
}

enum class MapKind { Demo, Busy };

inline const char* map_name(MapKind map) {
    return map == MapKind::Demo ? "free" : "busy";
}

inline std::vector<std::string> tool_arguments(MapKind map) {
    std::vector<std::string> arguments{"--mount", "E=" + scratch().root().string()};
    if (map == MapKind::Demo) arguments.push_back("--demo");
    return arguments;
}

// The keys, in --keys form, that bring the map up from the menu.
inline std::string keys_to_map(MapKind map) {
    return map == MapKind::Demo ? "F1D<Enter>" : "VE:\\BUSY.FAT<Enter>";
}

// The screen that a headless run leaves after `keys`, or nothing when it could not be had.
inline std::optional<test::ScreenCells> headless_screen(MapKind map, const std::string& keys) {
    const std::string file = (scratch().root() / "screen.bin").string();
    std::filesystem::remove(file);
    std::vector<std::string> arguments = tool_arguments(map);
    for (const char* extra : {"--headless", "--keys"}) arguments.emplace_back(extra);
    arguments.push_back(keys);
    arguments.emplace_back("--screen");
    arguments.push_back(file);
    const std::string binary = tool_binary();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    test::ScreenCells cells{};
    if (bytes.size() != cells.size()) return std::nullopt;
    std::copy(bytes.begin(), bytes.end(), cells.begin());
    return cells;
}

// Takes the tool on `program` from its menu to the map. Gives "" when it came up, with
// what that wrote in `first_page`; otherwise which step failed.
inline std::string open_map(test::PtyProgram& program, MapKind map, std::string& first_page) {
    if (map == MapKind::Demo) return test::open_demo_map(program, first_page);
    if (!program.started()) return "the tool could not be started on a pty";
    bool found = false;
    program.read_until("Default File >", found);
    if (!found) return "the menu did not appear";
    program.settle(30ms, 30ms);
    program.send("V");
    program.read_until("Type [path]filename >", found);
    if (!found) return "the file prompt did not appear";
    program.settle(30ms, 30ms);
    // The name is echoed a character at a time, each in its own colours.
    program.send("E:\\BUSY.FAT");
    program.settle(100ms);
    program.send("\r");
    first_page = program.read_until(" lines   PgUp/Dn", found);
    if (!found) return "the busy map did not appear";
    first_page += program.settle(30ms, 30ms);
    return "";
}

}  // namespace zv::bench

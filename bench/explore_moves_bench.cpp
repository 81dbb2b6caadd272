// What a move of the explorer costs the terminal: the built tool's --explore on an 80 × 25
// pty, on the mostly free demo volume and on a busy volume (bad and free clusters in a
// checkerboard, so that every cell differs in colour from its neighbours left and above),
// at one cluster a cell, under xterm-256color, xterm and screen, for the arrows, PgDn,
// PgUp, Home, End, + and -.
//
// Each move starts from the same place every time and is undone, untimed, by the keys
// that lead back. Reported as for the screens' moves (terminal_scroll_bench.cpp): bytes
// written, the ideal of TERM's own strings (tests/terminfo) from the explorer's screens
// before and after the move, drawn by its model alone, x_ideal, and floor and x_floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/terminal_maps.h"
#include "console/bios_keys.h"
#include "explore/cell_map.h"
#include "explore/explorer.h"
#include "explore/fat_view.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"
#include "host/imaging/demo_volume.h"
#include "tests/support/image_files.h"

namespace zv::bench {
namespace {

using Clock = std::chrono::steady_clock;

struct Key {
    const char* sent;  // as the terminal sends it
    BiosKey key;       // as the explorer's model takes it
};

const Key kDown{"\033[B", bios::kDown};
const Key kUp{"\033[A", bios::kUp};
const Key kLeft{"\033[D", bios::kLeft};
const Key kRight{"\033[C", bios::kRight};
const Key kPageDown{"\033[6~", bios::kPgDn};
const Key kPageUp{"\033[5~", bios::kPgUp};
const Key kHome{"\033[H", bios::kHome};
const Key kEnd{"\033[F", bios::kEnd};
const Key kPlus{"+", {'+', 0x0D}};
const Key kMinus{"-", {'-', 0x0C}};

struct Move {
    const char* name;
    std::vector<Key> keys;
    std::vector<Key> undo;
    int pages_first;         // PgDn presses, at one cluster a cell, before the move
    std::vector<Key> first;  // then these
};

std::vector<Key> times(int n, const Key& key) {
    return std::vector<Key>(static_cast<size_t>(n), key);
}

std::vector<Key> joined(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The map shows 23 rows. Down from the last row and Up from the top one scroll the map
// by a line; within the rows they only move the cursor.
const std::vector<Move>& moves() {
    static const std::vector<Move> list = {
        {"Down", {kDown}, {kUp}, 1, {kDown}},
        {"DownScrolls", {kDown}, joined(times(23, kUp), times(22, kDown)), 1, times(22, kDown)},
        {"UpScrolls", {kUp}, joined(times(23, kDown), times(22, kUp)), 2, {}},
        {"Right", {kRight}, {kLeft}, 1, {}},
        {"PgDn", {kPageDown}, {kPageUp}, 1, {}},
        {"PgUp", {kPageUp}, {kPageDown}, 2, {}},
        {"Home", {kHome}, {kPageDown, kPageDown}, 2, {}},
        {"End", {kEnd}, {kHome, kPageDown}, 1, {}},
        {"Minus", {kMinus}, {kPlus}, 1, {}},
        {"Plus", {kPlus}, {kMinus}, 1, {kMinus}},
    };
    return list;
}

// The busy volume: FAT16 of 16,384 clusters, each a bad or a free one by the parity of
// its line and column, so no two neighbours share a class.
const std::string& busy_image() {
    static const std::string path = [] {
        const std::string image = (scratch().root() / "busy-explore.img").string();
        std::filesystem::remove(image);
        const std::string made =
            "mkfs.fat -C -F 16 -s 1 -S 512 -n BUSY '" + image + "' 8300 >/dev/null 2>&1";
        if (std::system(made.c_str()) != 0) return std::string();
        std::vector<uint8_t> bytes = test::read_bytes(image);
        const auto word = [&](size_t at) {
            return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8;
        };
        const uint32_t reserved = word(14), fats = bytes[16], per_fat = word(22);
        const uint32_t entries = per_fat * 512 / 2;
        for (uint32_t fat = 0; fat < fats; ++fat) {
            const size_t base = (size_t{reserved} + size_t{fat} * per_fat) * 512;
            for (uint32_t c = 2; c < entries; ++c) {
                const bool bad = ((c % 64) + (c / 64)) % 2 == 0;
                bytes[base + 2 * c] = bad ? 0xF7 : 0;
                bytes[base + 2 * c + 1] = bad ? 0xFF : 0;
            }
        }
        test::write_bytes(image, bytes);
        return image;
    }();
    return path;
}

enum class Volume { Free, Busy };

std::vector<std::string> arguments(Volume volume) {
    if (volume == Volume::Free) return {"--explore", "--demo"};
    return {"--explore", busy_image()};
}

// The explorer's model over the same volume, for the screens before and after a move.
struct Model {
    explicit Model(Volume volume) {
        bytes = volume == Volume::Free ? host::make_demo_volume() : test::read_bytes(busy_image());
        opened = host::FatVolume::open(host::memory_source(bytes));
        std::string error;
        if (opened.volume) view = explore::FatView::build(*opened.volume, 0, error);
        if (view) {
            cells = std::make_unique<explore::CellMap>(*view);
            explorer = std::make_unique<explore::Explorer>(*view, *cells, 80, 25);
        }
    }
    void press(const std::vector<Key>& keys) {
        for (const Key& key : keys) explorer->press(key.key);
    }
    test::ScreenCells screen() const {
        explore::ExplorerScreen drawn;
        explorer->draw(drawn);
        test::ScreenCells cells_out{};
        for (size_t i = 0; i < drawn.cells.size() && 2 * i + 1 < cells_out.size(); ++i) {
            cells_out[2 * i] = drawn.cells[i].character;
            cells_out[2 * i + 1] = drawn.cells[i].attribute;
        }
        return cells_out;
    }
    std::vector<uint8_t> bytes;
    host::FatVolume::Opened opened;
    std::unique_ptr<explore::FatView> view;
    std::unique_ptr<explore::CellMap> cells;
    std::unique_ptr<explore::Explorer> explorer;
};

// The keys that bring a fresh explorer to where `move` starts: one cluster a cell, its
// pages down, then its first keys.
std::vector<Key> setup_keys(const Move& move) {
    return joined(joined(times(12, kPlus), times(move.pages_first, kPageDown)), move.first);
}

std::string sent(const std::vector<Key>& keys) {
    std::string out;
    for (const Key& key : keys) out += key.sent;
    return out;
}

void move_on_map(benchmark::State& state, Volume volume, const char* term, const Move& move) {
    if (volume == Volume::Busy && busy_image().empty()) {
        state.SkipWithError("mkfs.fat could not make the busy volume");
        return;
    }
    Model model(volume);
    if (!model.explorer) {
        state.SkipWithError("the model could not read the volume");
        return;
    }
    model.press(setup_keys(move));
    const test::ScreenCells before = model.screen();
    model.press(move.keys);
    const test::ScreenCells after = model.screen();
    model.press(move.undo);
    if (model.screen() != before) {
        state.SkipWithError("the undo keys do not lead back to the same screen");
        return;
    }
    const test::IdealChange ideal = test::ideal_bytes(before, after, term);

    test::PtyProgram program(tool_binary(), arguments(volume), 80, 25, term);
    bool found = false;
    program.read_until("1 cell = ", found, std::chrono::seconds(10));
    if (!found) {
        state.SkipWithError("the explorer did not come up");
        return;
    }
    program.settle(30ms, 30ms);
    for (const Key& key : setup_keys(move)) {
        program.send(key.sent);
        program.settle(20ms);
    }
    double bytes = 0;
    for (auto _ : state) {
        const auto at = Clock::now();
        program.send(sent(move.keys));
        const std::string out = program.settle();
        if (out.empty()) {
            state.SkipWithError("a key wrote nothing to the terminal");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(program.last_read_at() - at).count());
        bytes += static_cast<double>(out.size());
        program.send(sent(move.undo));
        program.settle();
    }
    program.end("q");
    const double mean = bytes / static_cast<double>(state.iterations());
    state.counters["bytes"] = mean;
    state.counters["ideal"] = static_cast<double>(ideal.bytes);
    state.counters["x_ideal"] = ideal.bytes == 0 ? 0.0 : mean / static_cast<double>(ideal.bytes);
    state.counters["floor"] = static_cast<double>(ideal.floor_bytes);
    state.counters["x_floor"] =
        ideal.floor_bytes == 0 ? 0.0 : mean / static_cast<double>(ideal.floor_bytes);
}

const bool kRegistered = [] {
    // The colours are TERM's alone, as the yardstick takes them.
    unsetenv("COLORTERM");
    unsetenv("NO_COLOR");
    for (const Volume volume : {Volume::Free, Volume::Busy}) {
        for (const char* term : {"xterm-256color", "xterm", "screen"}) {
            const std::string prefix = std::string("BM_ExploreMoves/") +
                                       (volume == Volume::Free ? "free" : "busy") + "/" + term +
                                       "/";
            for (const Move& move : moves()) {
                benchmark::RegisterBenchmark((prefix + move.name).c_str(), move_on_map, volume,
                                             term, move)
                    ->Iterations(10)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    return true;
}();

}  // namespace
}  // namespace zv::bench

// What a move through the map costs the terminal: the built tool on an 80 × 25 pty, on the
// mostly free demo map and on a busy map (terminal_maps.h), under xterm-256color, xterm and
// screen, for Down, Up, PgDn, PgUp, Home, End and a burst of 20 Downs sent at once.
//
// Each move starts from the same place every time (Down, PgDn, End and the burst from the
// second page, Up, PgUp and Home from the third) and is undone, untimed, by the keys that
// lead back there. Reported:
//   - bytes: what the move wrote to the terminal, read until the pty has been quiet 30 ms;
//   - ideal: the fewest bytes for the same change, from the screens before and after the
//     move (headless runs of the same keys) in TERM's own strings (tests/terminfo), and
//     x_ideal, bytes over ideal. The ideal takes the style in effect before the move as
//     unknown; floor and x_floor take it as whichever suits best, a bound no writer can
//     beat. The burst's ideal is the one change from its first screen to its last;
//   - the time, from the key's bytes sent to the last byte of its output read.
// The first page of each map is reported the same way, from the screen before Enter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "bench/terminal_maps.h"

namespace zv::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDown = "\033[B";
constexpr const char* kUp = "\033[A";
constexpr const char* kPageDown = "\033[6~";
constexpr const char* kPageUp = "\033[5~";
constexpr const char* kHome = "\033[H";
constexpr const char* kEnd = "\033[F";
constexpr int kBurst = 20;

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

struct Move {
    const char* name;
    std::string keys;       // as the terminal sends them
    std::string key_names;  // the same in --keys form
    std::string undo;       // what leads back, as the terminal sends it
    int pages_first;        // PgDn presses before the move
};

const Move kMoves[] = {
    {"Down", kDown, "<Down>", kUp, 1},
    {"Up", kUp, "<Up>", kDown, 2},
    {"PgDn", kPageDown, "<PgDn>", kPageUp, 1},
    {"PgUp", kPageUp, "<PgUp>", kPageDown, 2},
    {"Home", kHome, "<Home>", repeated(kPageDown, 2), 2},
    {"End", kEnd, "<End>", std::string(kHome) + kPageDown, 1},
    {"Burst20Down", repeated(kDown, kBurst), repeated("<Down>", kBurst), repeated(kUp, kBurst), 1},
};

void report(benchmark::State& state, double bytes, const test::IdealChange& ideal) {
    state.counters["bytes"] = bytes;
    state.counters["ideal"] = static_cast<double>(ideal.bytes);
    state.counters["x_ideal"] = ideal.bytes == 0 ? 0.0 : bytes / static_cast<double>(ideal.bytes);
    state.counters["floor"] = static_cast<double>(ideal.floor_bytes);
    state.counters["x_floor"] =
        ideal.floor_bytes == 0 ? 0.0 : bytes / static_cast<double>(ideal.floor_bytes);
}

void move_on_map(benchmark::State& state, MapKind map, const char* term, const Move& move) {
    test::PtyProgram program(tool_binary(), tool_arguments(map), 80, 25, term);
    std::string first_page;
    if (const std::string problem = open_map(program, map, first_page); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const std::string before_keys = keys_to_map(map) + repeated("<PgDn>", move.pages_first);
    const auto before = headless_screen(map, before_keys);
    const auto after = headless_screen(map, before_keys + move.key_names);
    if (!before || !after) {
        state.SkipWithError("a headless run gave no screen");
        return;
    }
    const test::IdealChange ideal = test::ideal_bytes(before, *after, term);
    for (int page = 0; page < move.pages_first; ++page) {
        program.send(kPageDown);
        program.settle();
    }
    double bytes = 0;
    for (auto _ : state) {
        const auto sent = Clock::now();
        program.send(move.keys);
        const std::string out = program.settle();
        if (out.empty()) {
            state.SkipWithError("a key wrote nothing to the terminal");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(program.last_read_at() - sent).count());
        bytes += static_cast<double>(out.size());
        program.send(move.undo);
        program.settle();
    }
    test::leave_and_exit(program);
    report(state, bytes / static_cast<double>(state.iterations()), ideal);
}

void first_page(benchmark::State& state, MapKind map, const char* term) {
    const std::string keys = keys_to_map(map);
    const auto before =
        headless_screen(map, keys.substr(0, keys.size() - std::string("<Enter>").size()));
    const auto after = headless_screen(map, keys);
    if (!before || !after) {
        state.SkipWithError("a headless run gave no screen");
        return;
    }
    const test::IdealChange ideal = test::ideal_bytes(before, *after, term);
    double bytes = 0;
    for (auto _ : state) {
        test::PtyProgram program(tool_binary(), tool_arguments(map), 80, 25, term);
        std::string page;
        const auto started = Clock::now();
        if (const std::string problem = open_map(program, map, page); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        bytes += static_cast<double>(page.size());
        test::leave_and_exit(program);
    }
    report(state, bytes / static_cast<double>(state.iterations()), ideal);
}

const bool kRegistered = [] {
    // The colours are TERM's alone, as the yardstick takes them.
    unsetenv("COLORTERM");
    unsetenv("NO_COLOR");
    for (const MapKind map : {MapKind::Demo, MapKind::Busy}) {
        for (const char* term : {"xterm-256color", "xterm", "screen"}) {
            const std::string prefix =
                std::string("BM_Terminal/") + map_name(map) + "/" + term + "/";
            benchmark::RegisterBenchmark((prefix + "FirstPage").c_str(), first_page, map, term)
                ->Iterations(2)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
            for (const Move& move : kMoves) {
                benchmark::RegisterBenchmark((prefix + move.name).c_str(), move_on_map, map, term,
                                             move)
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

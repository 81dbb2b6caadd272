// What a move through the map costs the terminal: the built tool on an 80 × 25 pty, the
// demo volume's map shown, then Down or PgDn pressed over and over. Counted per key are
// the bytes that reach the terminal and whether they scroll it. A Down moves the map by
// one line, so it should cost a scroll and one new line, not a page.
//
// Each key's output is read until the pty has been quiet for 30 ms, so that it is put
// down to that key; the time measured is that round trip, quiet wait included.
#include <benchmark/benchmark.h>

#include <string>

#include "tests/support/pty_program.h"

namespace zv::test {
namespace {

constexpr const char* kDown = "\033[B";
constexpr const char* kPageDown = "\033[6~";
constexpr const char* kHome = "\033[H";
// The demo map has 142 lines, 24 to a page: Home comes back before the window stops.
constexpr int kDownsBeforeHome = 100;
constexpr int kPageDownsBeforeHome = 4;

// The tool on the demo volume with drive D's map on screen; `first_page_bytes` is what
// showing that map cost the terminal.
struct MapOnPty {
    MapOnPty() : program(ZV_BINARY, {"--demo"}) {}

    // Gives "" when the map came up, otherwise what went wrong.
    std::string show_map() {
        std::string first_page;
        const std::string problem = open_demo_map(program, first_page);
        first_page_bytes = static_cast<double>(first_page.size());
        return problem;
    }

    void back_to_first_page() {
        program.send(kHome);
        program.settle();
    }

    // Esc is taken alone only after a pause; X then leaves from the menu.
    void leave() {
        program.send("\033");
        program.settle(30ms, 200ms);
        program.end("X");
    }

    PtyProgram program;
    double first_page_bytes = 0;
};

// Presses `key` once per iteration and counts bytes and scrolls; every `keys_per_round`
// presses, Home (untimed) brings the window back to the top.
void press_repeatedly(benchmark::State& state, const char* key, int keys_per_round,
                      const char* bytes_counter, const char* scrolls_counter) {
    MapOnPty map;
    if (const std::string problem = map.show_map(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    double bytes = 0;
    double keys_that_scroll = 0;
    int pressed = 0;
    for (auto _ : state) {
        if (pressed == keys_per_round) {
            state.PauseTiming();
            map.back_to_first_page();
            pressed = 0;
            state.ResumeTiming();
        }
        map.program.send(key);
        const std::string out = map.program.settle();
        ++pressed;
        if (out.empty()) {
            state.SkipWithError("a key wrote nothing to the terminal");
            break;
        }
        bytes += static_cast<double>(out.size());
        if (scroll_operations(out) > 0) ++keys_that_scroll;
    }
    map.leave();
    using benchmark::Counter;
    state.counters[bytes_counter] = Counter(bytes, Counter::kAvgIterations);
    if (scrolls_counter != nullptr) {
        state.counters[scrolls_counter] = Counter(keys_that_scroll, Counter::kAvgIterations);
    }
    state.counters["bytes_for_first_page"] = map.first_page_bytes;
}

void BM_TerminalDownKey(benchmark::State& state) {
    press_repeatedly(state, kDown, kDownsBeforeHome, "bytes_per_down", "scrolls_per_down");
}
BENCHMARK(BM_TerminalDownKey)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_TerminalPageDownKey(benchmark::State& state) {
    press_repeatedly(state, kPageDown, kPageDownsBeforeHome, "bytes_per_pgdn", nullptr);
}
BENCHMARK(BM_TerminalPageDownKey)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zv::test

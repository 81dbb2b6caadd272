// The map viewer on the fake machine: what one Down key costs, from the key to the page
// and status line drawn again. Each run of view_map draws the page once on entry, so the
// entry alone is measured too; the difference between the two is the Down's redraw.
#include <benchmark/benchmark.h>

#include "tests/support/fake_machine.h"
#include "tests/view/stored_map.h"
#include "view/map_viewer.h"

namespace zv::test {
namespace {

// A volume's largest map, with the window in its middle and the view already set up.
struct ViewerOnALargeMap {
    ViewerOnALargeMap() : program(machine, {}) {
        give_buffers(program);
        store_map(program, 1024);
    }
    void start_at_slot_500() {
        program.session.view_started = 0x28;
        program.session.window_top = 500;
        program.session.view_line_count = 524;
        program.session.at_end = 0;
    }
    FakeMachine machine;
    Program program;
};

void BM_ViewerEntryDraw(benchmark::State& state) {
    ViewerOnALargeMap viewer;
    for (auto _ : state) {
        viewer.start_at_slot_500();
        viewer.machine.press(keys::kEscape);
        view_map(viewer.program);
    }
    state.SetItemsProcessed(state.iterations());
    // The page is 24 map lines.
    using benchmark::Counter;
    state.counters["time_per_line"] =
        Counter(24, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_ViewerEntryDraw);

void BM_ViewerDownKey(benchmark::State& state) {
    ViewerOnALargeMap viewer;
    for (auto _ : state) {
        viewer.start_at_slot_500();
        viewer.machine.press(keys::kDown);
        viewer.machine.press(keys::kEscape);
        view_map(viewer.program);
        if (viewer.program.session.window_top != 501) state.SkipWithError("Down did not move");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ViewerDownKey);

}  // namespace
}  // namespace zv::test

// The info page's flowing text laid out word by word on the fake machine's screen, per
// byte of the text.
#include <benchmark/benchmark.h>

#include "console/flow_text.h"
#include "console/screen_writer.h"
#include "tests/support/fake_machine.h"
#include "texts/info_text.h"

namespace zv::test {
namespace {

void BM_InfoPagePerTextByte(benchmark::State& state) {
    FakeMachine machine;
    ScreenWriter screen(machine);
    for (auto _ : state) {
        screen.print_text(texts::kInfoScreen.data());
        flow_text(screen, texts::kInfoText.data());
    }
    using benchmark::Counter;
    state.counters["time_per_byte"] =
        Counter(static_cast<double>(texts::kInfoText.size() - 1),  // not its 00h
                Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_InfoPagePerTextByte);

}  // namespace
}  // namespace zv::test

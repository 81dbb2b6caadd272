// The info page's flowing text laid out word by word on the fake machine's screen, per
// byte of the text.
#include <benchmark/benchmark.h>

#include "console/flow_text.h"
#include "tests/console/console_rig.h"
#include "texts/info_text.h"

namespace zv::test {
namespace {

void BM_InfoPagePerTextByte(benchmark::State& state) {
    ConsoleRig rig;
    for (auto _ : state) {
        rig.screen.print_text(texts::kInfoScreen.data());
        flow_text(rig.screen, texts::kInfoText.data());
    }
    using benchmark::Counter;
    state.counters["time_per_byte"] =
        Counter(static_cast<double>(texts::kInfoText.size() - 1),  // not its 00h
                Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_InfoPagePerTextByte);

}  // namespace
}  // namespace zv::test

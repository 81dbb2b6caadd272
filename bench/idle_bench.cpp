// What the tool costs while nothing happens: the built tool on an 80 × 25 pty, left alone
// at the main menu, in the viewer (the demo map) and at a prompt (the drive letter), and
// through the closing delay of the "Map was saved" screen (S, a name, Enter, until the menu
// is back; delay_wakeups and delay_cpu_ms from the saved screen on). Reported from /proc
// for the child, over the wait:
//   - wakeups: voluntary context switches (each time it blocked and was woken);
//   - cpu_ms: its CPU time, from schedstat's nanoseconds where the kernel keeps them;
//     ticks_cpu_ms from utime + stime of stat, which counts whole clock ticks only.
// A wait lasts ZV_IDLE_SECONDS (10 by default); the figures are for the whole wait.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/terminal_maps.h"

namespace zv::bench {
namespace {

struct Cost {
    double wakeups = 0;
    double cpu_ms = 0;
    double ticks_cpu_ms = 0;
};

Cost cost_of(pid_t pid) {
    Cost cost;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            cost.wakeups = std::stod(line.substr(line.find(':') + 1));
        }
    }
    std::ifstream stat_file(base + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14) utime = std::stod(field);
        if (number == 15) {
            stime = std::stod(field);
            break;
        }
    }
    cost.ticks_cpu_ms = (utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream schedstat(base + "/schedstat");
    double on_cpu_ns = -1;
    if (schedstat >> on_cpu_ns) cost.cpu_ms = on_cpu_ns / 1e6;
    return cost;
}

void report(benchmark::State& state, const Cost& from, const Cost& to) {
    state.counters["wakeups"] = to.wakeups - from.wakeups;
    state.counters["cpu_ms"] = to.cpu_ms - from.cpu_ms;
    state.counters["ticks_cpu_ms"] = to.ticks_cpu_ms - from.ticks_cpu_ms;
}

std::chrono::milliseconds idle_time() {
    const char* seconds = std::getenv("ZV_IDLE_SECONDS");
    const int chosen = seconds != nullptr ? std::atoi(seconds) : 0;
    return std::chrono::seconds(chosen > 0 ? chosen : 10);
}

enum class Place { Menu, Viewer, Prompt };

// Brings the tool to `place`; "" when it got there.
std::string go_to(test::PtyProgram& program, Place place) {
    bool found = false;
    switch (place) {
        case Place::Menu:
            program.read_until("Default File >", found);
            program.settle(30ms, 30ms);
            return found ? "" : "the menu did not appear";
        case Place::Viewer: {
            std::string page;
            return test::open_demo_map(program, page);
        }
        case Place::Prompt:
            program.read_until("Default File >", found);
            program.send("F");
            program.read_until("HighLight a specified", found);
            program.send("1");
            program.read_until("Type disk drive letter", found);
            program.settle(30ms, 30ms);
            return found ? "" : "the drive prompt did not appear";
    }
    return "no such place";
}

void idle_at(benchmark::State& state, Place place) {
    for (auto _ : state) {
        test::PtyProgram program(tool_binary(), tool_arguments(MapKind::Demo));
        if (const std::string problem = go_to(program, place); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        // Let the last drawing settle before the count starts.
        std::this_thread::sleep_for(200ms);
        const Cost before = cost_of(program.pid());
        const auto started = std::chrono::steady_clock::now();
        std::string out;
        bool never = false;
        out = program.read_until(std::string(1, '\0') + "never", never, idle_time());
        const Cost after = cost_of(program.pid());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        report(state, before, after);
        state.counters["bytes"] = static_cast<double>(out.size());
        if (place == Place::Menu) {
            program.end("X");
        } else {
            test::leave_and_exit(program);
        }
    }
}

// S on the demo map's store, a new name on E:, Enter: the export, the "Map was saved"
// screen and its delay, counted until the menu is drawn again.
void closing_delay(benchmark::State& state) {
    int run = 0;
    Cost total;  // from Enter to the menu: the export, the save and the delay
    Cost delay;  // from the "Map was saved" screen to the menu
    for (auto _ : state) {
        test::PtyProgram program(tool_binary(), tool_arguments(MapKind::Demo));
        std::string page;
        if (const std::string problem = test::open_demo_map(program, page); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        bool found = false;
        program.send("\033");
        program.read_until("Default File >", found);
        program.settle(30ms, 30ms);
        program.send("S");
        program.read_until("filename >", found);
        const std::string name = "E:\\SAVED" + std::to_string(run++) + ".TXT";
        std::filesystem::remove(scratch().root() / name.substr(3));
        program.send(name);
        program.read_until(name.substr(3), found);
        program.settle(30ms, 30ms);
        std::this_thread::sleep_for(100ms);
        const Cost before = cost_of(program.pid());
        const auto started = std::chrono::steady_clock::now();
        program.send("\r");
        program.read_until("was saved", found);
        if (!found) {
            state.SkipWithError("the map was not saved");
            return;
        }
        const Cost saved = cost_of(program.pid());
        program.read_until("Default File >", found);
        const Cost after = cost_of(program.pid());
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!found) {
            state.SkipWithError("the menu did not come back after the delay");
            return;
        }
        total.wakeups += after.wakeups - before.wakeups;
        total.cpu_ms += after.cpu_ms - before.cpu_ms;
        total.ticks_cpu_ms += after.ticks_cpu_ms - before.ticks_cpu_ms;
        delay.wakeups += after.wakeups - saved.wakeups;
        delay.cpu_ms += after.cpu_ms - saved.cpu_ms;
        program.settle(30ms, 30ms);
        program.end("X");
    }
    using benchmark::Counter;
    state.counters["wakeups"] = Counter(total.wakeups, Counter::kAvgIterations);
    state.counters["cpu_ms"] = Counter(total.cpu_ms, Counter::kAvgIterations);
    state.counters["ticks_cpu_ms"] = Counter(total.ticks_cpu_ms, Counter::kAvgIterations);
    state.counters["delay_wakeups"] = Counter(delay.wakeups, Counter::kAvgIterations);
    state.counters["delay_cpu_ms"] = Counter(delay.cpu_ms, Counter::kAvgIterations);
}

BENCHMARK_CAPTURE(idle_at, Menu, Place::Menu)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle_at, Viewer, Place::Viewer)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(idle_at, Prompt, Place::Prompt)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(closing_delay)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv::bench

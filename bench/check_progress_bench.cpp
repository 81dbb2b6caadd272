// What the progress line costs: --check of the largest FAT32 volume that mkfs.fat makes
// (2 TiB sparse, some 268 M clusters of 8 KiB: a run of a few seconds, so the line shows
// and is redrawn), run by the built tool with standard error on a pseudo-terminal, beside
// the same run with --quiet, in time and in processor time. Each iteration runs both, one
// after the other, so that a busy machine slows both alike; standard output goes to
// /dev/null. The image is made once (mkfs.fat writes its two FATs, 2 GiB on disk) and
// kept in the temporary directory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/terminal_maps.h"
#include "tests/support/pty_program.h"

namespace zv::batch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The image's path, made on first use; "" when mkfs.fat failed.
std::string largest_fat32_image() {
    const fs::path directory = fs::temp_directory_path() / "zv-check-bench";
    fs::create_directories(directory);
    const fs::path image = directory / "fat32-2tib.img";
    if (fs::exists(image)) return image.string();
    const fs::path building = directory / "fat32-2tib.img.building";
    fs::remove(building);
    const std::string quoted = "'" + building.string() + "'";
    if (std::system(
            ("truncate -s 2T " + quoted + " && mkfs.fat -F 32 -s 16 " + quoted + " >/dev/null")
                .c_str()) != 0) {
        return {};
    }
    fs::rename(building, image);
    std::fprintf(stderr, "made %s\n", image.c_str());
    return image.string();
}

// The processor time of the children reaped so far, in seconds.
double children_cpu() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One run on a pty of its own; its time in seconds, and what reached the terminal and
// the processor time it took in `cpu`.
double run_on_pty(const std::string& image, bool quiet, std::string& written, double& cpu) {
    std::string command = "exec '" + bench::tool_binary() + "' --check '" + image + "'";
    if (quiet) command += " --quiet";
    command += " >/dev/null";
    const double cpu_before = children_cpu();
    const auto start = std::chrono::steady_clock::now();
    test::PtyProgram program("/bin/sh", {"-c", command});
    const int status = program.reap(120s, &written);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    cpu += children_cpu() - cpu_before;
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

void BM_CheckProgressLineOnPty(benchmark::State& state) {
    const std::string image = largest_fat32_image();
    if (image.empty()) {
        state.SkipWithError("could not make the image (mkfs.fat needed)");
        return;
    }
    double with_line = 0;
    double quiet = 0;
    double line_cpu = 0;
    double quiet_cpu = 0;
    size_t line_bytes = 0;
    for (auto _ : state) {
        std::string written;
        const double shown = run_on_pty(image, false, written, line_cpu);
        line_bytes = written.size();
        std::string none;
        const double hidden = run_on_pty(image, true, none, quiet_cpu);
        if (shown < 0 || hidden < 0 || !none.empty()) {
            state.SkipWithError("a run failed, or --quiet wrote to the terminal");
            return;
        }
        with_line += shown;
        quiet += hidden;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["line_s"] = with_line / runs;
    state.counters["quiet_s"] = quiet / runs;
    state.counters["line_over_quiet"] = with_line / quiet;
    // Processor time moves less with the machine's load than the time between start and end.
    state.counters["cpu_line_over_quiet"] = line_cpu / quiet_cpu;
    state.counters["line_bytes"] = static_cast<double>(line_bytes);
}
BENCHMARK(BM_CheckProgressLineOnPty)->Iterations(8)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace zv::batch

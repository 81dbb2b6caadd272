// --print on a 2 GiB FAT16 volume (2,047 MiB, 32 KiB clusters: 256 FAT sectors, 65,536 entries),
// run as the built tool, and beside it fsck.fat -n on the same image: the peer that reads the same
// FAT. The image is a sparse file that mkfs.fat formats once per run.
//
//   build/zv_bench --benchmark_filter=Batch
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const std::string& two_gib_image() {
    static const std::string path = [] {
        const std::string image =
            (std::filesystem::temp_directory_path() / "zv-bench-fat16-2g.img").string();
        std::filesystem::remove(image);
        const std::string make =
            "truncate -s 2047M '" + image + "' && mkfs.fat -F 16 -s 64 '" + image + "' >/dev/null";
        if (std::system(make.c_str()) != 0) return std::string();
        return image;
    }();
    return path;
}

void run_each(benchmark::State& state, const std::string& command) {
    if (two_gib_image().empty()) {
        state.SkipWithError("mkfs.fat could not make the 2 GiB image");
        return;
    }
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            return;
        }
    }
}

void BM_BatchPrint2GiBFat16(benchmark::State& state) {
    run_each(state,
             std::string("'") + ZV_BINARY + "' --print '" + two_gib_image() + "' >/dev/null");
}

void BM_BatchFsckFat2GiBFat16(benchmark::State& state) {
    run_each(state, "fsck.fat -n '" + two_gib_image() + "' >/dev/null 2>&1");
}

}  // namespace

BENCHMARK(BM_BatchPrint2GiBFat16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchFsckFat2GiBFat16)->UseRealTime()->Unit(benchmark::kMillisecond);

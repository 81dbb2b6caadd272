// The map build and the export of a volume's largest FAT16 map, on the tests' fake
// machine: 65,536 FAT entries, 1,024 lines, 77,824 bytes of map text. The figures are per
// FAT entry and per exported byte.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/dos/mounts.h"
#include "host/imaging/fat_image_builder.h"
#include "mapping/fat_reader.h"
#include "mapping/map_builder.h"
#include "mapping/map_commands.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_tree.h"
#include "tests/view/stored_map.h"
#include "view/map_export.h"

namespace zv::test {
namespace {

constexpr int kLargestMapLines = 1024;
constexpr double kLargestMapEntries = kLargestMapLines * 64.0;
constexpr double kExportBytes = kLargestMapLines * 76.0;
constexpr uint8_t kDriveD = 3;

// A FAT16 volume of one-sector clusters whose FAT has 256 sectors, the most a FAT16 FAT
// takes, half filled with files of many lengths, some deleted again, and a few bad
// clusters: runs of "P" ended by "E", free holes and the odd "B".
std::vector<uint8_t> largest_fat16_volume() {
    host::Geometry geometry = host::Geometry::fat16(66069);
    geometry.sectors_per_cluster = 1;
    geometry.sectors_per_fat = 256;  // 65,536 entries for 65,524 clusters and two reserved
    host::FatImageBuilder builder(geometry);
    const std::vector<uint8_t> data(40 * 512, 0x5A);
    for (int d = 0; d < 8; ++d) {
        const std::string dir = "D" + std::to_string(d);
        builder.add_directory(dir);
        for (int f = 0; f < 150; ++f) {
            const std::string file = dir + "/F" + std::to_string(f);
            builder.add_file(
                file, std::span(data).first(static_cast<size_t>(1 + (f * 7 + d) % 40) * 512 - 3));
            if (f % 3 == 1) builder.delete_file(file);
        }
    }
    for (uint32_t bad = 40000; bad < 65000; bad += 997) builder.mark_bad(bad);
    return std::move(builder).image();
}

// Drive D on that volume, prepared as the F command prepares a map of it.
struct LargestMap {
    LargestMap() {
        host::DriveTable drives;
        drives[kDriveD] = host::mount_image_data(largest_fat16_volume()).drive;
        machine = std::make_unique<FakeMachine>(std::move(drives));
        program = std::make_unique<Program>(*machine, CommandTable{});
        give_buffers(*program);
        program->session.map_source = MapSource::Volume;
        set_map_drive(*program, 'D');
    }
    // Gives "" when the drive reads as a FAT of 256 sectors.
    std::string check() {
        if (!read_volume_parameters(*program)) return "the volume's parameters were refused";
        const auto& block = program->device_parameters;
        const int sectors = block[device_parameters::kSectorsPerFat] |
                            block[device_parameters::kSectorsPerFat + 1] << 8;
        if (sectors != 256) return "the FAT has " + std::to_string(sectors) + " sectors, not 256";
        return "";
    }
    std::unique_ptr<FakeMachine> machine;
    std::unique_ptr<Program> program;
};

void BM_MapBuildPerFatEntry(benchmark::State& state) {
    LargestMap map;
    if (const std::string problem = map.check(); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        try {
            build_map(*map.program);
        } catch (const ReturnToMenuSignal&) {
        }
    }
    if (map.program->session.write_slot != kLargestMapLines) {
        state.SkipWithError("the build did not store 1,024 lines");
    }
    using benchmark::Counter;
    state.counters["time_per_fat_entry"] =
        Counter(kLargestMapEntries, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_MapBuildPerFatEntry)->Unit(benchmark::kMicrosecond);

// The S command on a stored map of 1,024 lines, written to a new file, closing screen
// and delay included. The file of the run before is removed untimed: truncating it would
// measure the file system.
void BM_ExportPerByte(benchmark::State& state) {
    TempTree dir("export-bench");
    host::DriveTable drives;
    drives[2] = host::mount_directory(dir.root().string()).drive;
    FakeMachine machine(std::move(drives));
    Program program(machine, {});
    give_buffers(program);
    store_map(program, kLargestMapLines);
    const auto file = dir.path("MAP.TXT");
    size_t written = 0;
    for (auto _ : state) {
        machine.type("MAP.TXT\r");
        try {
            save_map_command(program);
        } catch (const ReturnToMenuSignal&) {
        }
        close_output_file(program);
        state.PauseTiming();
        written = static_cast<size_t>(std::filesystem::file_size(file));
        std::filesystem::remove(file);
        state.ResumeTiming();
    }
    if (written != static_cast<size_t>(kExportBytes)) {
        state.SkipWithError("the export did not write 77,824 bytes");
    }
    using benchmark::Counter;
    state.counters["time_per_byte"] =
        Counter(kExportBytes, Counter::kIsIterationInvariantRate | Counter::kInvert);
}
BENCHMARK(BM_ExportPerByte)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zv::test

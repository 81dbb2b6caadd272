// The volume check on two large volumes, made once by mkfs.fat and mtools and kept in the
// temporary directory for later runs:
//   - FAT32 of about 1,000,000 clusters of 512 bytes, holding 10,500 files: 10,000 in
//     20 × 5 nested directories, of which 1,000 were deleted, then 1,500 of 6 clusters
//     that fill the holes and so are fragmented;
//   - FAT16 of 2 GiB, holding 1,000 files of 100 KB.
// Each is checked with the report (text or JSON) written to /dev/null. The figures beside
// fsck.fat -n and the peak memory come from running zv-check under hyperfine and
// /usr/bin/time -v on the same images (printed paths below).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "check/check_report.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {
namespace {

namespace fs = std::filesystem;

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

void write_file(const fs::path& path, size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7) & 0xFF);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Sets FSInfo's next-free hint of a FAT32 image to "unknown".
void forget_next_free(const fs::path& image) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char field[2] = {};
    file.seekg(0x30);
    file.read(reinterpret_cast<char*>(field), 2);
    const unsigned fsinfo_sector = field[0] | field[1] << 8;
    file.seekp(static_cast<std::streamoff>(fsinfo_sector) * 512 + 0x1EC);
    file.write("\xFF\xFF\xFF\xFF", 4);
}

fs::path bench_directory() {
    const fs::path directory = fs::temp_directory_path() / "zv-check-bench";
    fs::create_directories(directory);
    return directory;
}

// Gives the image's path once it exists, made by `make` on first use; "" on failure.
template <typename Make>
std::string cached_image(const std::string& name, Make&& make) {
    const fs::path image = bench_directory() / name;
    if (fs::exists(image)) return image.string();
    const fs::path building = bench_directory() / (name + ".building");
    fs::remove(building);
    if (!make(building)) return {};
    fs::rename(building, image);
    std::fprintf(stderr, "made %s\n", image.c_str());
    return image.string();
}

std::string fat32_image() {
    return cached_image("fat32-1m-clusters.img", [](const fs::path& image) {
        const fs::path tree = bench_directory() / "tree";
        const fs::path refill = bench_directory() / "refill";
        fs::remove_all(tree);
        fs::remove_all(refill);
        unsigned seed = 0;
        for (int top = 0; top < 20; ++top) {
            for (int sub = 0; sub < 5; ++sub) {
                char name[32];
                std::snprintf(name, sizeof name, "D%02d/S%d", top, sub);
                const fs::path directory = tree / name;
                fs::create_directories(directory);
                for (int file = 0; file < 100; ++file) {
                    char file_name[32];
                    std::snprintf(file_name, sizeof file_name, "F%03d.DAT", file);
                    write_file(directory / file_name, 700 + (file % 4) * 512, ++seed);
                }
            }
        }
        fs::create_directories(refill / "R");
        for (int file = 0; file < 1500; ++file) {
            char file_name[32];
            std::snprintf(file_name, sizeof file_name, "R%04d.DAT", file);
            write_file(refill / "R" / file_name, 3000, ++seed);
        }
        const std::string img = "'" + image.string() + "'";
        // About 1,000,000 data clusters: the sectors less the two FATs' and the reserved.
        if (!run("mkfs.fat -C -F 32 -s 1 " + img + " 507830 >/dev/null")) return false;
        if (!run("cd '" + tree.string() + "' && mcopy -s -i " + img + " D* ::/")) return false;
        // Every tenth file of every directory deleted: holes of 2 to 4 clusters.
        for (int top = 0; top < 20; ++top) {
            for (int sub = 0; sub < 5; ++sub) {
                char pattern[48];
                std::snprintf(pattern, sizeof pattern, "::/D%02d/S%d/F??0.DAT", top, sub);
                if (!run("mdel -i " + img + " '" + pattern + "'")) return false;
            }
        }
        // mtools allocates from FSInfo's next-free hint; without it, from cluster 2, so the
        // refill goes into the holes.
        forget_next_free(image);
        if (!run("cd '" + refill.string() + "' && mcopy -s -i " + img + " R ::/")) return false;
        fs::remove_all(tree);
        fs::remove_all(refill);
        return true;
    });
}

std::string fat16_image() {
    return cached_image("fat16-2gib.img", [](const fs::path& image) {
        const fs::path tree = bench_directory() / "files16";
        fs::remove_all(tree);
        fs::create_directories(tree / "DATA");
        for (int file = 0; file < 1000; ++file) {
            char file_name[32];
            std::snprintf(file_name, sizeof file_name, "F%04d.BIN", file);
            write_file(tree / "DATA" / file_name, 100'000, static_cast<unsigned>(file));
        }
        const std::string img = "'" + image.string() + "'";
        if (!run("mkfs.fat -C -F 16 " + img + " 2097152 >/dev/null")) return false;
        if (!run("cd '" + tree.string() + "' && mcopy -s -i " + img + " DATA ::/")) return false;
        fs::remove_all(tree);
        return true;
    });
}

void check_image(benchmark::State& state, const std::string& image, bool json) {
    if (image.empty()) {
        state.SkipWithError("could not make the image (mkfs.fat and mtools needed)");
        return;
    }
    const host::OpenedSource source = host::open_file_source(image);
    const host::FatVolume::Opened volume = host::FatVolume::open(source.source);
    if (!volume.volume) {
        state.SkipWithError(volume.error.c_str());
        return;
    }
    std::FILE* null = std::fopen("/dev/null", "w");
    int status = 0;
    for (auto _ : state) {
        std::string error;
        status = run_check(*volume.volume, json, null, error);
    }
    std::fclose(null);
    state.counters["status"] = status;
    state.counters["clusters"] = volume.volume->layout().cluster_count;
    state.SetLabel(image);
}

void BM_CheckFat32MillionClusters(benchmark::State& state) {
    check_image(state, fat32_image(), state.range(0) != 0);
}
BENCHMARK(BM_CheckFat32MillionClusters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CheckFat16TwoGib(benchmark::State& state) {
    check_image(state, fat16_image(), state.range(0) != 0);
}
BENCHMARK(BM_CheckFat16TwoGib)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zv::batch

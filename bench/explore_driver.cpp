// zv-explore IMAGE [MOVES]: the explorer's start and its moves on a whole-volume image of
// FAT or exFAT, without a terminal, for timing them beside fsck.fat -n or fsck.exfat -n.
// Prints one line of JSON: the
// seconds to the first screen (the check, the owner index and the map's blocks built, the
// screen drawn); `/` on the last file that the walk met by its name, 8.3 name and path,
// the slowest next match (Enter on an empty prompt), Tab and the slowest key in the file
// list; then the slowest and the mean of MOVES rounds of each kind of key, each from the
// key to the screen drawn with its status line, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "console/bios_keys.h"
#include "console/exit_status.h"
#include "explore/cell_map.h"
#include "explore/exfat_view.h"
#include "explore/explorer.h"
#include "explore/fat_view.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: zv-explore IMAGE [MOVES]\n");
        return zv::exit_status::kOptionError;
    }
    const int moves = argc == 3 ? std::atoi(argv[2]) : 200;
    const auto started = Clock::now();
    const zv::host::OpenedSource opened = zv::host::open_file_source(argv[1]);
    if (!opened.source) {
        std::fprintf(stderr, "zv-explore: %s: %s\n", argv[1], opened.error.c_str());
        return zv::exit_status::kFailure;
    }
    // A FAT volume, else an exFAT one: the explorer's own start tells them apart the same
    // way, by what the boot sector says.
    const zv::host::FatVolume::Opened fat = zv::host::FatVolume::open(opened.source);
    zv::host::ExfatVolume::Opened exfat;
    std::string error;
    std::unique_ptr<zv::explore::VolumeView> view;
    if (fat.volume) {
        view = zv::explore::FatView::build(*fat.volume, 0, error);
    } else {
        exfat = zv::host::ExfatVolume::open(opened.source);
        if (!exfat.volume) {
            std::fprintf(stderr, "zv-explore: %s: %s\n", argv[1], fat.error.c_str());
            return zv::exit_status::kFailure;
        }
        view = zv::explore::ExfatView::build(*exfat.volume, 0, error);
    }
    if (!view) {
        std::fprintf(stderr, "zv-explore: %s: %s\n", argv[1], error.c_str());
        return zv::exit_status::kFailure;
    }
    zv::explore::CellMap cells(*view);
    zv::explore::Explorer explorer(*view, cells, 80, 25);
    zv::explore::ExplorerScreen screen;
    explorer.draw(screen);
    const double first_screen_s = ms_since(started) / 1000;

    struct Kind {
        const char* name;
        std::vector<zv::BiosKey> keys;
    };
    const Kind kinds[] = {
        {"arrows", {zv::bios::kRight, zv::bios::kDown, zv::bios::kLeft, zv::bios::kDown}},
        {"pages",
         {zv::bios::kPgDn, zv::bios::kPgDn, zv::bios::kPgUp, zv::bios::kEnd, zv::bios::kHome}},
        {"zoom", {{'+', 0x0D}, {'+', 0x0D}, {'-', 0x0C}, {'-', 0x0C}}},
        {"faults", {{'n', 0x31}, {'N', 0x31}}},
        {"fragments", {{'f', 0x21}, {'F', 0x21}}},
    };
    // / on the last file that the walk met, which a find reaches last: by its name, its 8.3
    // name and its path; each from the Enter that starts it to the screen drawn.
    const zv::explore::FileIndex& files = view->files();
    auto find_ms = [&](std::string_view query) {
        explorer.press({'/', 0x35});
        for (const char c : query) explorer.press({static_cast<uint8_t>(c), 0});
        const auto at = Clock::now();
        explorer.press(zv::bios::kEnter);
        explorer.draw(screen);
        return ms_since(at);
    };
    double find_name_ms = 0, find_short_ms = 0, find_path_ms = 0, next_max_ms = 0;
    double tab_ms = 0, list_max_ms = 0;
    int nexts = 0;
    if (files.size() > 0) {
        const size_t last = files.size() - 1;
        find_name_ms = find_ms(files.name(last));
        find_short_ms = find_ms(files.short_name(last));
        find_path_ms = find_ms(files.path(last));
        // Enter on an empty prompt: the next match of the first file's name, which the
        // bench volumes give every folder, up to 50 times or until there is no further one.
        size_t first_file = 0;
        while (first_file < last && files.directory(first_file)) ++first_file;
        find_ms(files.name(first_file));
        for (; nexts < 50; ++nexts) {
            const std::optional<size_t> before = explorer.highlighted();
            next_max_ms = std::max(next_max_ms, find_ms(""));
            if (explorer.highlighted() == before) break;
        }
        // Tab opens the list at the highlighted file; then its moving keys, each drawn.
        auto at = Clock::now();
        explorer.press(zv::bios::kTab);
        explorer.draw(screen);
        tab_ms = ms_since(at);
        const zv::BiosKey list_keys[] = {zv::bios::kEnd,  zv::bios::kHome, zv::bios::kDown,
                                         zv::bios::kPgDn, zv::bios::kPgDn, zv::bios::kPgUp,
                                         zv::bios::kUp,   zv::bios::kEnd};
        for (int round = 0; round < moves; ++round) {
            for (const zv::BiosKey key : list_keys) {
                at = Clock::now();
                explorer.press(key);
                explorer.draw(screen);
                list_max_ms = std::max(list_max_ms, ms_since(at));
            }
        }
        explorer.press(zv::bios::kEscape);
    }
    std::printf(
        "{\"image\": \"%s\", \"entries\": %u, \"files\": %zu, \"first_screen_s\": %.3f, "
        "\"pyramid_bytes\": %zu, \"find_name_ms\": %.3f, \"find_short_ms\": %.3f, "
        "\"find_path_ms\": %.3f, \"next_max_ms\": %.3f, \"nexts\": %d, \"tab_ms\": %.3f, "
        "\"list_max_ms\": %.3f",
        argv[1], view->summary().entries, files.size(), first_screen_s, cells.pyramid_bytes(),
        find_name_ms, find_short_ms, find_path_ms, next_max_ms, nexts, tab_ms, list_max_ms);
    for (const Kind& kind : kinds) {
        double slowest = 0, total = 0;
        int count = 0;
        for (int round = 0; round < moves; ++round) {
            for (const zv::BiosKey key : kind.keys) {
                const auto at = Clock::now();
                explorer.press(key);
                explorer.draw(screen);
                const double ms = ms_since(at);
                slowest = std::max(slowest, ms);
                total += ms;
                ++count;
            }
        }
        std::printf(", \"%s_max_ms\": %.3f, \"%s_mean_ms\": %.4f", kind.name, slowest, kind.name,
                    total / count);
    }
    std::printf("}\n");
    return zv::exit_status::kDone;
}

// Arbitrary image bytes, FAT or exFAT, explored with arbitrary keys: the explorer's model must
// never throw or hang, whatever the volume says, and after every key its screen must keep its
// promises. The screen is the window's size; the cursor stands inside it; the cursor's
// cluster is on the map; and the cell under the cursor shows what its entries say, worked
// out here entry by entry: "!" where one is a fault's, else "B" where one is bad, else the
// highlighted file's lower case, else "S", "E", "P", "d", "0".
//
// Input: byte 0 chooses a partition, as for check_fuzzer; the last byte counts the keys
// (at most a quarter of the input) that stand before it, one byte each: below 80h an
// ASCII key, from F0h a resize, else one of the named keys.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/bios_keys.h"
#include "explore/cell_map.h"
#include "explore/exfat_view.h"
#include "explore/explorer.h"
#include "explore/fat_view.h"
#include "fuzz/partition_input.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"

namespace {

using namespace zv::explore;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "explore: %s\n", what.c_str());
    std::abort();
}

constexpr zv::BiosKey kNamedKeys[] = {
    zv::bios::kUp,   zv::bios::kDown,  zv::bios::kLeft,   zv::bios::kRight,
    zv::bios::kPgUp, zv::bios::kPgDn,  zv::bios::kHome,   zv::bios::kEnd,
    zv::bios::kTab,  zv::bios::kEnter, zv::bios::kEscape, zv::bios::kBackspace,
};

// The cell of entries `first` to `last`, entry by entry.
uint8_t expected_cell(VolumeView& view, uint32_t first, uint32_t last,
                      const std::vector<EntryRun>& faults, const std::vector<EntryRun>& lit) {
    if (runs_meet(faults, first, last)) return '!';
    std::vector<uint8_t> chars(last - first + 1);
    view.entry_chars(first, static_cast<uint32_t>(chars.size()), chars.data());
    if (std::find(chars.begin(), chars.end(), 'B') != chars.end()) return 'B';
    if (runs_meet(lit, first, last)) return 0;  // lower case: the explorer's to choose
    for (const uint8_t c : {'S', 'E', 'P'}) {
        if (std::find(chars.begin(), chars.end(), c) != chars.end()) return c;
    }
    return '0';
}

void check_screen(const Explorer& explorer, VolumeView& view, int columns, int rows,
                  const std::vector<EntryRun>& faults, const std::vector<EntryRun>& lit) {
    ExplorerScreen screen;
    explorer.draw(screen);
    if (screen.columns != columns || screen.rows != rows ||
        screen.cells.size() != static_cast<size_t>(columns) * rows) {
        fail("the screen is not the window's size");
    }
    const uint32_t entries = view.summary().entries;
    if (explorer.cursor() >= entries) fail("the cursor's cluster is past the map");
    if (!screen.cursor) return;
    if (screen.cursor->row < 0 || screen.cursor->row >= rows || screen.cursor->column < 0 ||
        screen.cursor->column >= columns) {
        fail("the cursor stands outside the window");
    }
    if (screen.cursor->row == rows - 1) return;  // a prompt's
    const unsigned k = explorer.zoom();
    if (k > 12) return;  // a cell of more entries than is worth reading one by one here
    const uint32_t first = explorer.cursor() >> k << k;
    const uint32_t last =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + (1u << k), entries) - 1);
    const uint8_t shown = screen.at(screen.cursor->row, screen.cursor->column).character;
    const uint8_t expected = expected_cell(view, first, last, faults, lit);
    if (expected == 0 ? (shown < 'a' || shown > 'z') && shown != '0' : shown != expected) {
        fail("cell of clusters " + std::to_string(first) + "-" + std::to_string(last) + " shows " +
             std::string(1, static_cast<char>(shown)) + " for " +
             std::string(1, static_cast<char>(expected ? expected : '?')));
    }
}

// Drives the explorer over `view` with `keys`, checking the screen after each.
void drive(VolumeView& view, const std::vector<uint8_t>& keys) {
    CellMap cells(view);
    int columns = kLeastColumns, rows = kLeastRows;
    Explorer explorer(view, cells, columns, rows);
    std::vector<EntryRun> faults;
    for (const FaultSpot& fault : view.faults()) {
        faults.insert(faults.end(), fault.clusters.begin(), fault.clusters.end());
    }
    faults = merged_runs(std::move(faults));
    std::vector<EntryRun> lit;
    check_screen(explorer, view, columns, rows, faults, lit);
    for (const uint8_t b : keys) {
        if (b >= 0xF0) {
            columns = kLeastColumns + (b & 3) * 60;
            rows = kLeastRows + ((b >> 2) & 3) * 15;
            explorer.resize(columns, rows);
        } else {
            const zv::BiosKey key =
                b < 0x80 ? zv::BiosKey{b, 0} : kNamedKeys[(b - 0x80) % std::size(kNamedKeys)];
            if (explorer.press(key) == Explorer::Outcome::Leave) return;
        }
        lit.clear();
        if (const auto file = explorer.highlighted()) {
            const auto fragments = view.files().fragments(*file);
            lit = merged_runs({fragments.begin(), fragments.end()});
        }
        check_screen(explorer, view, columns, rows, faults, lit);
    }
}

void explore(const std::vector<uint8_t>& image, int partition, const std::vector<uint8_t>& keys) {
    zv::host::ChosenVolume chosen =
        zv::host::choose_volume(zv::host::memory_source(image), partition);
    std::string error;
    if (chosen.volume) {
        if (std::unique_ptr<FatView> view = FatView::build(*chosen.volume, 0, error)) {
            drive(*view, keys);
        }
    } else if (chosen.exfat) {
        const auto opened = zv::host::ExfatVolume::open(chosen.exfat);
        if (!opened.volume) return;
        if (std::unique_ptr<ExfatView> view = ExfatView::build(*opened.volume, 0, error)) {
            drive(*view, keys);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t count = std::min<size_t>(data[size - 1], (size - 1) / 4);
    const std::vector<uint8_t> keys(data + size - 1 - count, data + size - 1);
    zv::fuzz::try_partitions(
        data, size - 1 - count,
        [&](const std::vector<uint8_t>& image, int partition) { explore(image, partition, keys); });
    return 0;
}

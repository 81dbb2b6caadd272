/*
 * Opens the explorer on a FAT or exFAT volume. Each run_explore overload builds the view for its
 * format, and explore_view then maps the clusters, applies --highlight and hands over to the
 * terminal. Both slow steps report to one progress line, and failure reasons go back to the caller
 * through `error`.
 */
#include "batch/explore_run.h"

#include <memory>

#include "check/volume_check.h"
#include "console/exit_status.h"
#include "explore/cell_map.h"
#include "explore/exfat_view.h"
#include "explore/explore_terminal.h"
#include "explore/explorer.h"
#include "explore/fat_view.h"

namespace zv::batch {
namespace {

// The returned callback holds `line` by reference, so it must not outlive it.
CheckProgress check_progress(ProgressLine& line) {
    return [&line](CheckPhase phase, uint64_t done, uint64_t total) {
        line.show(phase_name(phase), done, total);
    };
}

// The map's blocks built from `built`, then the explorer on the terminal; a view that
// could not be built (its reason in `error`) ends the run before anything is drawn.
int explore_view(std::unique_ptr<explore::VolumeView> built, const BatchOptions& options,
                 ProgressLine& line, std::string& error) {
    if (!built) {
        // The build may have left progress showing; `error` is already filled in.
        line.clear();
        return exit_status::kFailure;
    }
    // `built` keeps ownership until return, so the view outlives `cells` and `explorer`.
    explore::VolumeView& view = *built;
    explore::CellMap cells(view, [&line](uint64_t done, uint64_t total) {
        line.show("mapping the clusters", done, total);
    });
    line.clear();
    explore::Explorer explorer(view, cells, explore::kLeastColumns, explore::kLeastRows);
    // Looked up before the terminal is taken over, so an unknown path fails without starting the
    // explorer.
    if (options.highlight && !explorer.find(options.highlight_path)) {
        error = "--highlight " + options.highlight_path + ": not found";
        return exit_status::kFailure;
    }
    return explore::run_on_terminal(explorer, error);
}

}  // namespace

int run_explore(const host::FatVolume& volume, uint64_t first_byte, const BatchOptions& options,
                ProgressLine& line, std::string& error) {
    return explore_view(explore::FatView::build(volume, first_byte, error, check_progress(line)),
                        options, line, error);
}

int run_explore(const host::ExfatVolume& volume, uint64_t first_byte, const BatchOptions& options,
                ProgressLine& line, std::string& error) {
    return explore_view(explore::ExfatView::build(volume, first_byte, error, check_progress(line)),
                        options, line, error);
}

}  // namespace zv::batch

#include "batch/explore_run.h"

#include "check/volume_check.h"
#include "console/exit_status.h"
#include "explore/cell_map.h"
#include "explore/explore_terminal.h"
#include "explore/explorer.h"
#include "explore/fat_view.h"

namespace zv::batch {

int run_explore(const host::FatVolume& volume, uint64_t first_byte, const BatchOptions& options,
                ProgressLine& line, std::string& error) {
    const CheckProgress progress = [&line](CheckPhase phase, uint64_t done, uint64_t total) {
        line.show(phase_name(phase), done, total);
    };
    std::unique_ptr<explore::FatView> view =
        explore::FatView::build(volume, first_byte, error, progress);
    if (!view) {
        line.clear();
        return exit_status::kFailure;
    }
    explore::CellMap cells(*view, [&line](uint64_t done, uint64_t total) {
        line.show("mapping the clusters", done, total);
    });
    line.clear();
    explore::Explorer explorer(*view, cells, explore::kLeastColumns, explore::kLeastRows);
    if (options.highlight && !explorer.find(options.highlight_path)) {
        error = "--highlight " + options.highlight_path + ": not found";
        return exit_status::kFailure;
    }
    return explore::run_on_terminal(explorer, error);
}

}  // namespace zv::batch

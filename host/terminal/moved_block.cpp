/*
 * Tries each allowed direction and distance in turn, and in one pass over the rows finds the runs
 * that `shown` already holds that far away. A run is weighed where it ends, against the best of
 * all passes so far. The row comparisons grow with the square of the row count.
 */
#include "host/terminal/moved_block.h"

#include <cstring>
#include <vector>

namespace zv::host {

std::optional<MovedBlock> best_moved_block(std::span<const uint8_t> shown,
                                           std::span<const uint8_t> wanted, size_t row_bytes,
                                           ScrollDirections directions) {
    // `row_bytes` must not be 0, and `shown` must be as long as `wanted`, since `same` checks no
    // bounds. Under three rows no distance is tried.
    const int rows = static_cast<int>(wanted.size() / row_bytes);
    const auto same = [&](int wanted_row, int shown_row) {
        return std::memcmp(wanted.data() + wanted_row * row_bytes,
                           shown.data() + shown_row * row_bytes, row_bytes) == 0;
    };
    std::vector<bool> row_changed(rows);
    for (int row = 0; row < rows; ++row) row_changed[row] = !same(row, row);

    std::optional<MovedBlock> best;
    int best_gain = 0;
    for (const int direction : {1, -1}) {
        if (!(direction > 0 ? directions.up : directions.down)) continue;
        for (int lines = 1; lines < rows - 1; ++lines) {
            int run_start = -1;
            int saved = 0;
            // One row past the last, so that a run that reaches the bottom is weighed too.
            for (int row = 0; row <= rows; ++row) {
                const int from = row + direction * lines;
                const bool moved = row < rows && from >= 0 && from < rows && same(row, from);
                if (moved) {
                    if (run_start < 0) {
                        run_start = row;
                        saved = 0;
                    }
                    // A row that is right already keeps the run whole but saves nothing.
                    if (row_changed[row]) ++saved;
                    continue;
                }
                if (run_start >= 0) {
                    const int gain = saved - lines;
                    if (gain > best_gain) {
                        best_gain = gain;
                        // With `lines` 2 and a run of rows 3 to 7, up fetches them from 5 to 9, so
                        // the region is 3 to 9; down fetches them from 1 to 5, so it is 1 to 7.
                        best = MovedBlock{
                            .top = direction > 0 ? run_start : run_start - lines,
                            .bottom = direction > 0 ? row - 1 + lines : row - 1,
                            .lines = lines,
                            .direction = direction,
                        };
                    }
                    run_start = -1;
                }
            }
        }
    }
    return best;
}

}  // namespace zv::host

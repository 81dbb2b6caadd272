// Where rows of a screen moved together as a block, so that a region scroll can move them
// on the terminal instead of drawing them again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace zv::host {

// A scroll of the region `top` to `bottom` (rows, both included) by `lines` rows: up, as ind
// does, with `direction` 1; down, as ri does, with -1.
struct MovedBlock {
    int top = 0;
    int bottom = 0;
    int lines = 0;
    int direction = 0;
    bool operator==(const MovedBlock&) const = default;
};

// The scrolls that the terminal has.
struct ScrollDirections {
    bool up = false;    // ind
    bool down = false;  // ri
};

// The block of rows of `wanted` that stand in `shown` `lines` rows away, for the scroll that
// gains most: the rows it saves from being drawn, less the `lines` rows that it brings in and
// that must be drawn whole. Both screens are the same number of rows of `row_bytes` bytes.
// Among equal gains the first found wins: up before down, fewer lines first, the topmost
// block first. Nothing where no scroll of `directions` gains a row.
std::optional<MovedBlock> best_moved_block(std::span<const uint8_t> shown,
                                           std::span<const uint8_t> wanted, size_t row_bytes,
                                           ScrollDirections directions);

}  // namespace zv::host

#pragma once

// The exit statuses of the tool, for the PC program, the batch commands and the exit
// handling alike, so that a script can tell them apart.
namespace zv::exit_status {

// The run ended by itself: X, a batch command done, a volume found clean.
inline constexpr int kDone = 0;
// The source could not be read, a file was not found, or a write failed.
inline constexpr int kFailure = 1;
// A faulty option; nothing has run.
inline constexpr int kOptionError = 2;
// A headless run whose scripted keys ran out while it waited for one.
inline constexpr int kKeysRanOut = 3;
// The volume check, or the faults' marks on the map, found faults.
inline constexpr int kFaultsFound = 4;

// The status of a process ended by signal `number`: 128 + the number (130 for SIGINT).
constexpr int for_signal(int number) {
    return 128 + number;
}

}  // namespace zv::exit_status

// Runs a batch command: the map on standard output or in a file, or the map as a picture,
// in a file or on standard output.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "batch/batch_options.h"
#include "batch/progress.h"
#include "host/fat/byte_source.h"

namespace zv::batch {

struct BatchHost {
    std::string program_name;
    // A source that reads the built-in demo volume, for --demo.
    std::function<std::shared_ptr<const host::ByteSource>()> demo_volume;
    int output_fd = 1;  // standard output
    int error_fd = 2;   // standard error
    // The time, for the progress line; the steady clock when empty.
    ProgressLine::Clock clock = {};
};

// Does what `options` ask and gives the exit status: exit_status::kDone; kFaultsFound when
// --check or --mark-faults found faults; kFailure when the source cannot be read as a FAT
// volume, the --highlight path is not found, or a write fails, each with one line on
// `host.error_fd`; kFailure too, before anything is read, when the run writes to standard
// output (writes_standard_output()) and `host.output_fd` is not open for writing. Standard
// output is closed at the end and its close checked, when the run writes to it.
int run_batch(const BatchOptions& options, const BatchHost& host);

}  // namespace zv::batch

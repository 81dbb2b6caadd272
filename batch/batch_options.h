// The batch half of the command line: --print, --check and --picture, which give the map
// and the volume's faults without the screens, and what each may be combined with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/files/file_identity.h"

namespace zv::batch {

enum class BatchCommand { Print, Picture, Check };

struct BatchOptions {
    BatchCommand command = BatchCommand::Print;
    std::string source;  // IMAGE, a block device or IMAGE@N; empty with --demo or --saved
    bool demo = false;
    std::string saved;  // --saved FILE
    bool highlight = false;
    std::string highlight_path;
    uint32_t start = 0;
    std::string output;        // --output FILE; empty for standard output
    std::string picture;       // --picture FILE.png
    bool json = false;         // --check --json
    bool mark_faults = false;  // --mark-faults: the clusters that the check names as "!"
    bool quiet = false;        // --quiet: no progress line on a terminal
};

enum class BatchAction {
    NotBatch,  // no batch option: the PC program's command line
    Run,
    Help,
    Version,
    Fail,
};

struct BatchParse {
    BatchAction action = BatchAction::NotBatch;
    BatchOptions options;
    // With Fail: the line for standard error without the program name, and the status.
    std::string error;
    int status = 0;
};

// Reads `arguments` (without the program name) when they hold a batch option, checks
// every rule of combination, and then, before anything runs, refuses an --output or
// --picture file that is a volume the run reads, a block device, or anything but a
// regular file or a new one. A refusal has the status of an option error.
BatchParse parse_batch_options(const std::vector<std::string>& arguments);

// The files that a run of `options` reads (the SOURCE image or the saved FAT), which its
// outputs must never replace.
std::vector<host::FileIdentity> input_identities(const BatchOptions& options);

}  // namespace zv::batch

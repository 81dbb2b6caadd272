// The batch half of the command line: --print, --check, --picture, --owner, --deleted and
// --recover, which give the map, the volume's faults, who holds a cluster and what was
// deleted without the screens, and what each may be combined with.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "check/owner_report.h"
#include "host/files/file_identity.h"

namespace zv::batch {

enum class BatchCommand { Print, Picture, Check, Owner, Deleted, Recover, Compare, Explore };

// As the file of --output or --picture: standard output, as POSIX tools read it.
inline constexpr const char* kStandardOutput = "-";

struct BatchOptions {
    BatchCommand command = BatchCommand::Print;
    std::string source;  // IMAGE, a block device or IMAGE@N; empty with --demo or --saved
    // --compare: the second SOURCE, B (A is `source`). With `demo`, the one of the two
    // that is empty is the demo volume.
    std::string compared;
    bool demo = false;
    std::string saved;  // --saved FILE
    bool highlight = false;
    std::string highlight_path;
    uint32_t start = 0;
    std::string output;        // --output FILE, or "-"; empty for --print's LF lines
    std::string picture;       // --picture FILE.png, or "-"
    bool json = false;         // --check, --owner or --compare --json
    bool mark_faults = false;  // --mark-faults: the clusters that the check names as "!"
    // --mark-deleted: the free clusters that a deleted entry's recovery would take, as "d"
    bool mark_deleted = false;
    bool quiet = false;  // --quiet: no progress line on a terminal
    // --owner: its LIST, which --sectors counts in 512-byte units, or --ddrescue MAPFILE.
    std::vector<UnitRange> owner_list;
    bool sectors = false;
    std::string ddrescue;
    uint64_t recover = 0;  // --recover N: the number that --deleted gives the entry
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
// --picture file that is a volume the run reads, a block device, a dangling symbolic
// link, or anything but a regular file or a new one; and refuses the open descriptor
// `standard_output` when it is a file that the run reads or a block device, or a
// terminal for "--picture -" and for --recover's "--output -". A refusal has the status of an
// option error.
BatchParse parse_batch_options(const std::vector<std::string>& arguments,
                               int standard_output = STDOUT_FILENO);

// Whether a run of `options` writes to standard output: --check, --owner, --deleted,
// --print without a file, and "-" as the file of --output or --picture.
bool writes_standard_output(const BatchOptions& options);

// The files that a run of `options` reads (the SOURCE image or the saved FAT), which its
// outputs must never replace.
std::vector<host::FileIdentity> input_identities(const BatchOptions& options);

}  // namespace zv::batch

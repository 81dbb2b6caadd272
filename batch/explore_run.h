// The front end of --explore: the check and the map's blocks built first, with the
// progress line, then the explorer on the terminal; on FAT12/16/32 and exFAT alike.
#pragma once

#include <cstdint>
#include <string>

#include "batch/batch_options.h"
#include "batch/progress.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

// Explores `volume`, whose first byte lies at `first_byte` in its source, as `options`
// ask. Gives the status: exit_status::kDone on leaving, 128 + a signal's number after one,
// kFailure with one line in `error` (without the source's name) when the check could not
// read the volume, the --highlight path names nothing, or the terminal cannot be used;
// all of these before anything is drawn. `line` shows how far the start has come.
int run_explore(const host::FatVolume& volume, uint64_t first_byte, const BatchOptions& options,
                ProgressLine& line, std::string& error);
// The same for the exFAT volume `volume`.
int run_explore(const host::ExfatVolume& volume, uint64_t first_byte, const BatchOptions& options,
                ProgressLine& line, std::string& error);

}  // namespace zv::batch

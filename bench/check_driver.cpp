// zv-check IMAGE [--json]: the volume check alone over a whole-volume image, for timing it
// beside fsck.fat and for the tests that run it as a program. The tool's own --check
// chooses partitions and reports errors its own way; this driver only needs a FAT volume
// at byte 0.
#include <cstdio>
#include <cstring>
#include <string>

#include "check/check_report.h"
#include "console/exit_status.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--json") != 0)) {
        std::fprintf(stderr, "usage: zv-check IMAGE [--json]\n");
        return zv::exit_status::kOptionError;
    }
    const zv::host::OpenedSource opened = zv::host::open_file_source(argv[1]);
    if (!opened.source) {
        std::fprintf(stderr, "zv-check: %s: %s\n", argv[1], opened.error.c_str());
        return zv::exit_status::kFailure;
    }
    const zv::host::FatVolume::Opened volume = zv::host::FatVolume::open(opened.source);
    if (!volume.volume) {
        std::fprintf(stderr, "zv-check: %s: %s\n", argv[1], volume.error.c_str());
        return zv::exit_status::kFailure;
    }
    std::string error;
    const int status = zv::batch::run_check(*volume.volume, argc == 3, stdout, error);
    if (status == zv::exit_status::kFailure) {
        std::fprintf(stderr, "zv-check: %s: %s\n", argv[1], error.c_str());
    }
    return status;
}

// Which FAT volume an image holds: the whole image, or one partition of its MBR or GPT.
// The drives and the batch commands choose it the same way.
#pragma once

#include <memory>
#include <string>

#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"

namespace zv::host {

struct ChosenVolume {
    std::unique_ptr<FatVolume> volume;  // set on success
    // Set instead of `volume` when the chosen volume is exFAT: its bytes from its boot
    // sector on, for the exFAT reader. `error` then is kExfatChosen.
    std::shared_ptr<const ByteSource> exfat;
    std::string error;        // one line naming the problem, without the path
    uint64_t first_byte = 0;  // where the volume starts in the image
};

inline constexpr const char* kExfatChosen = "the volume is exFAT";

// The FAT or exFAT volume in `disk`. `partition` 0 takes the whole image when it begins
// with a FAT or exFAT boot sector, else the first FAT or exFAT partition of its MBR (types
// 01h, 04h, 06h, 0Bh, 0Ch, 0Eh, and 07h when its boot sector has_exfat_name) or GPT (the
// first that holds a FAT or exFAT boot sector); 1 to 4 (MBR) or 1 to 128 (GPT) takes that
// partition.
ChosenVolume choose_volume(const std::shared_ptr<const ByteSource>& disk, int partition);

// The FAT volume in the image file or block device `path`, opened read-only.
ChosenVolume open_volume(const std::string& path, int partition);

struct VolumePath {
    std::string path;   // the image file or block device
    int partition = 0;  // 0 when none was named
    std::string error;  // set when "@" is followed by no partition number from 1 to 128
};

// Splits "IMAGE@N" into IMAGE and partition N, unless a file of that very name exists or
// nothing exists at IMAGE; then the whole of `text` is the path.
VolumePath split_volume_path(const std::string& text);

}  // namespace zv::host

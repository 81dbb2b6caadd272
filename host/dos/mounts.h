// Makes the drives that the command line asks for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/dos/drive.h"
#include "host/fat/byte_source.h"

namespace zv::host {

struct MountResult {
    std::unique_ptr<Drive> drive;  // set on success
    std::string error;             // one line naming the problem, without the path
};

// A host directory, readable and writable, confined to `path`.
MountResult mount_directory(const std::string& path);
// The FAT volume in an image file or block device, opened read-only. `partition` 0 takes
// the whole image or its first FAT partition; 1 to 4 (MBR) or 1 to 128 (GPT) chooses one.
MountResult mount_image(const std::string& path, int partition);
// The FAT volume in `image`, held in memory, chosen as mount_image chooses it. For tests.
MountResult mount_image_data(std::vector<uint8_t> image, int partition = 0);
// The FAT volume in `disk`, chosen as mount_image chooses it; for the demo volume.
MountResult mount_source(std::shared_ptr<const ByteSource> disk, int partition = 0);

}  // namespace zv::host

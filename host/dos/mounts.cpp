// Mounts the FAT volume that host/fat chooses inside an image as an image drive.
#include "host/dos/mounts.h"

#include "host/dos/image_drive.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"

namespace zv::host {
namespace {

// The PC program maps FAT16 drives; an exFAT volume is for the batch jobs alone.
constexpr const char* kExfatIsForBatchUse = "exFAT: use --print, --check or --explore";

MountResult as_drive(ChosenVolume chosen) {
    if (chosen.exfat) return {nullptr, kExfatIsForBatchUse};
    if (!chosen.volume) return {nullptr, std::move(chosen.error)};
    return {std::make_unique<ImageDrive>(std::move(chosen.volume)), {}};
}

}  // namespace

MountResult mount_image(const std::string& path, int partition) {
    return as_drive(open_volume(path, partition));
}

MountResult mount_image_data(std::vector<uint8_t> image, int partition) {
    return mount_source(memory_source(std::move(image)), partition);
}

MountResult mount_source(std::shared_ptr<const ByteSource> disk, int partition) {
    return as_drive(choose_volume(disk, partition));
}

}  // namespace zv::host

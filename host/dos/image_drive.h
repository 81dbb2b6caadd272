// A drive over a FAT volume in an image or on a block device. Read-only: it opens,
// reads and searches, and refuses to create.
#pragma once

#include <memory>

#include "host/dos/drive.h"
#include "host/fat/fat_volume.h"

namespace zv::host {

class ImageDrive : public Drive {
  public:
    explicit ImageDrive(std::unique_ptr<FatVolume> volume);

    uint16_t check_directory(const DosPath& directory) override;
    // A directory gives 5. A file whose chain is broken still opens; its reads then fail.
    OpenedFile open(const DosPath& file) override;
    // Always 5: nothing is ever written to an image.
    OpenedFile create(const DosPath& file) override;
    // Normal files only: hidden, system, label and directory entries are passed over.
    // 3 when `directory` is not found.
    uint8_t find_first(const DosPath& directory, const std::array<uint8_t, 11>& pattern,
                       std::array<uint8_t, 32>& entry) override;
    // The boot sector's parameter block as recorded, except heads 0 reported as 255.
    uint16_t device_parameters(DeviceParameterBlock& block) override;
    uint16_t read_sectors(uint32_t first_sector, uint16_t count,
                          std::span<uint8_t> buffer) override;
    std::optional<FileIdentity> image_identity() const override;

    const FatVolume& volume() const { return *volume_; }

  private:
    std::unique_ptr<FatVolume> volume_;
};

}  // namespace zv::host

// The DOS drive, directory and file services over the drive table: per-drive current
// directories, the handle table, the FCB search and the disk requests. A DosMachine
// (dos_machine.h) delegates to one of these.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "console/machine.h"
#include "host/dos/drive.h"

namespace zv::host {

inline constexpr int kDriveCount = 26;
using DriveTable = std::array<std::unique_ptr<Drive>, kDriveCount>;

// The image files and block devices behind the image drives of `drives`.
std::vector<FileIdentity> mounted_images(const DriveTable& drives);

class DosServices {
  public:
    // `default_drive` is 0 for A; C: (2) is the start-up drive of the tool.
    explicit DosServices(DriveTable drives, uint8_t default_drive = 2);
    ~DosServices();

    uint8_t get_default_drive() const { return default_drive_; }
    bool select_drive(uint8_t drive);
    std::string get_current_directory() const;
    uint16_t change_directory(const std::string& path);

    DosResult open_file(const std::string& path);
    DosResult create_file(const std::string& path, uint8_t attribute);
    DosResult read_file(uint16_t handle, std::span<uint8_t> buffer);
    DosResult write_file(uint16_t handle, std::span<const uint8_t> data);
    uint16_t close_file(uint16_t handle);
    uint8_t find_first_fcb(const FileControlBlock& fcb, DiskTransferArea& dta);

    uint16_t get_device_parameters(uint8_t drive_number, DeviceParameterBlock& block);
    uint16_t absolute_read(uint8_t drive_index, const SectorRequest& request,
                           std::span<uint8_t> buffer);

    Drive* drive(uint8_t index) const;
    // The image files and block devices behind the image drives, which nothing may write.
    const std::vector<FileIdentity>& mounted_images() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    uint8_t default_drive_;
};

}  // namespace zv::host

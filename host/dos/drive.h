// One drive of the drive table: a host directory or a FAT volume in an image.
//
// Paths reach a drive already split by the DOS path rules (dos_path.h): the components
// below the drive's root, upper-cased as DOS names are, with "." and ".." resolved.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/machine.h"
#include "host/files/file_identity.h"

namespace zv::host {

using DosPath = std::vector<std::string>;  // CP437 names, root first, no "." or ".."

// An open file on a drive.
class DriveFile {
  public:
    virtual ~DriveFile() = default;
    // The whole count unless the file ends; `value` is the count read.
    virtual DosResult read(std::span<uint8_t> buffer) = 0;
    // The whole count unless no more can be written; `value` is the count written.
    virtual DosResult write(std::span<const uint8_t> data) = 0;
};

struct OpenedFile {
    uint16_t error = dos_error::kNone;
    std::unique_ptr<DriveFile> file;  // set when error is 0
};

class Drive {
  public:
    virtual ~Drive() = default;

    // 0 when `directory` is an existing directory, else 3.
    virtual uint16_t check_directory(const DosPath& directory) = 0;
    // Opens an existing regular file for reading: 2, 3 or 5 on failure.
    virtual OpenedFile open(const DosPath& file) = 0;
    // Creates or empties a regular file for writing: 3 or 5 on failure. The last name of
    // `file` keeps the case it was typed in: a new file takes that case, while an existing
    // one that matches it case-blind keeps its own name.
    virtual OpenedFile create(const DosPath& file) = 0;
    // The first normal file of `directory` matching the 11-byte blank-padded `pattern`
    // ("?" matches any character): 0 with its 32-byte entry, or 12h when none matches.
    virtual uint8_t find_first(const DosPath& directory, const std::array<uint8_t, 11>& pattern,
                               std::array<uint8_t, 32>& entry) = 0;
    // Fills the BIOS parameter block part of `block`: 0, or 0Fh where there is none.
    virtual uint16_t device_parameters(DeviceParameterBlock& block) = 0;
    // Reads whole sectors of the volume into `buffer`: 0, 0408h past the end, 000Ch.
    virtual uint16_t read_sectors(uint32_t first_sector, uint16_t count,
                                  std::span<uint8_t> buffer) = 0;

    // The image file or block device behind this drive, which no drive may create over.
    virtual std::optional<FileIdentity> image_identity() const { return std::nullopt; }
    // From now on create() refuses with 5 any file among `identities` (the mounted images),
    // however it is named. Drives that never write may ignore it.
    virtual void protect_files(std::vector<FileIdentity> identities) { (void)identities; }
};

}  // namespace zv::host

/*
 * Serves a FAT volume as a read-only drive by translating each request into calls on the volume
 * and its results into DOS error codes. Opening a file looks up its directory entry and builds a
 * reader from the first cluster and size found there, so later reads need no path. Creating and
 * writing are refused outright.
 */
#include "host/dos/image_drive.h"

#include <algorithm>

#include "host/cp437/dos_case.h"

namespace zv::host {
namespace {

class ImageFile : public DriveFile {
  public:
    ImageFile(const FatVolume& volume, uint32_t first_cluster, uint32_t size)
        : reader_(volume, first_cluster, size) {}
    // A longer request is shortened, not refused: a full read of 65536 bytes would otherwise be
    // cast to a count of 0, which a caller would take for the end of the file.
    DosResult read(std::span<uint8_t> buffer) override {
        // The count travels in 16 bits, as in AX.
        buffer = buffer.first(std::min<size_t>(buffer.size(), UINT16_MAX));
        size_t count = 0;
        const uint16_t error = reader_.read(buffer, count);
        // Bytes read before an error are not reported; the count is then 0.
        if (error != dos_error::kNone) return {error, 0};
        return {dos_error::kNone, static_cast<uint16_t>(count)};
    }
    DosResult write(std::span<const uint8_t>) override { return {dos_error::kAccessDenied, 0}; }

  private:
    FatFileReader reader_;
};

bool matches(const ShortName& name, const std::array<uint8_t, 11>& pattern) {
    for (size_t i = 0; i < name.size(); ++i) {
        if (pattern[i] != '?' && cp437_upper(pattern[i]) != cp437_upper(name[i])) return false;
    }
    return true;
}

// The read-only and archive bits are not in the mask, so files with them are still found.
constexpr uint8_t kNotNormal =
    dir_entry::kHidden | dir_entry::kSystem | dir_entry::kVolumeLabel | dir_entry::kDirectory;

// The heads value that a DOS driver supplies for a volume recorded without CHS geometry.
constexpr uint16_t kHeadsWithoutGeometry = 255;

}  // namespace

ImageDrive::ImageDrive(std::unique_ptr<FatVolume> volume) : volume_(std::move(volume)) {}

uint16_t ImageDrive::check_directory(const DosPath& directory) {
    DirectoryLocation location;
    return volume_->find_directory(directory, location);
}

OpenedFile ImageDrive::open(const DosPath& file) {
    DirectoryEntry entry;
    const uint16_t error = volume_->find_entry(file, entry);
    if (error != dos_error::kNone) return {error, nullptr};
    if (entry.is_directory()) return {dos_error::kAccessDenied, nullptr};
    // The FAT type is needed because a FAT32 entry keeps the high half of its cluster number in a
    // separate field.
    const FatType type = volume_->layout().type;
    return {dos_error::kNone,
            std::make_unique<ImageFile>(*volume_, entry.first_cluster(type), entry.size())};
}

OpenedFile ImageDrive::create(const DosPath&) {
    // The path is not looked at, so a missing directory also gives access denied.
    return {dos_error::kAccessDenied, nullptr};
}

uint8_t ImageDrive::find_first(const DosPath& directory, const std::array<uint8_t, 11>& pattern,
                               std::array<uint8_t, 32>& entry) {
    DirectoryLocation location;
    if (volume_->find_directory(directory, location) != dos_error::kNone) {
        return static_cast<uint8_t>(dos_error::kPathNotFound);
    }
    bool found = false;
    // A directory whose chain breaks part-way is searched as far as it can be read.
    volume_->for_each_entry(location, [&](const DirectoryEntry& candidate) {
        // Returning true moves on to the next entry and false ends the walk. `entry` is written
        // only on a match, so it keeps the caller's content when nothing is found.
        if ((candidate.attributes() & kNotNormal) != 0) return true;
        if (!matches(candidate.name(), pattern)) return true;
        entry = candidate.raw;
        found = true;
        return false;
    });
    return found ? static_cast<uint8_t>(dos_error::kNone)
                 : static_cast<uint8_t>(dos_error::kNoMoreFiles);
}

uint16_t ImageDrive::device_parameters(DeviceParameterBlock& block) {
    const auto& boot = volume_->boot_sector();
    std::copy_n(boot.begin() + boot_sector::kBpb, boot_sector::kBpbSize,
                block.begin() + device_parameters::kBpb);
    // The test reads the copy just made, so it must follow the copying. Only `block` is changed,
    // and a recorded head count such as 16 is kept.
    if (read_le16(block, device_parameters::kHeads) == 0) {
        write_le16(block, device_parameters::kHeads, kHeadsWithoutGeometry);
    }
    return dos_error::kNone;
}

uint16_t ImageDrive::read_sectors(uint32_t first_sector, uint16_t count,
                                  std::span<uint8_t> buffer) {
    return volume_->read_sectors(first_sector, count, buffer);
}

std::optional<FileIdentity> ImageDrive::image_identity() const {
    return volume_->source().identity();
}

}  // namespace zv::host

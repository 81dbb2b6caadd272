/*
 * Keeps the DOS state that outlives a single call, which is the default drive, a current directory
 * for each drive and the table of open files, and passes the real work to the drives. A path call
 * resolves its string first, then looks up the mounted drive, and changes state only when the
 * drive has agreed. Later reads and writes go by handle straight to the open file, without the
 * path or the drive table.
 */
#include "host/dos/dos_services.h"

#include <algorithm>
#include <utility>

#include "host/dos/dos_path.h"

namespace zv::host {

namespace {

// Handles 0 to 4 belong to the standard devices under DOS; files get the next ones, up
// to the 20 of a process's table.
constexpr uint16_t kFirstFileHandle = 5;
constexpr uint16_t kHandleLimit = 20;

constexpr uint8_t kFcbSearchFailed = 0xFF;

}  // namespace

struct DosServices::Impl {
    DriveTable drives;
    std::array<DosPath, kDriveCount> current_directories;
    // Slots 0 to 4 stay empty. Being declared after `drives`, the table is destroyed before it, so
    // no open file outlives the drives.
    std::array<std::unique_ptr<DriveFile>, kHandleLimit> handles;
    std::vector<FileIdentity> images;

    Drive* mounted(uint8_t index) const {
        // Callers pass indexes unchecked, so the range test must come before the array access; an
        // index of 26 or more looks the same as an empty slot.
        return index < kDriveCount ? drives[index].get() : nullptr;
    }

    std::optional<uint16_t> free_handle() const {
        // The lowest free handle wins: with 5 and 6 open, closing 5 makes the next open return 5
        // again. The range allows fifteen files at once, 5 to 19.
        for (uint16_t h = kFirstFileHandle; h < kHandleLimit; ++h) {
            if (!handles[h]) return h;
        }
        return std::nullopt;
    }

    // Gives the file that `open` opens a handle, the handle in `value`. `open` runs only
    // once a handle is free, so running out of handles never costs a file its content.
    template <typename Open>
    DosResult open_with_handle(Open open) {
        const auto handle = free_handle();
        if (!handle) return {dos_error::kTooManyOpenFiles, 0};
        auto opened = open();
        // A failed open leaves the slot empty, so the handle found above stays free for the next
        // call.
        if (opened.error != dos_error::kNone) return {opened.error, 0};
        handles[*handle] = std::move(opened.file);
        return {dos_error::kNone, *handle};
    }

    // Null for the device handles 0 to 4, for a closed handle and for one past the table, so
    // callers need a single test to answer with an invalid handle.
    DriveFile* file(uint16_t handle) const {
        return handle >= kFirstFileHandle && handle < kHandleLimit ? handles[handle].get()
                                                                   : nullptr;
    }
};

DosServices::DosServices(DriveTable drives, uint8_t default_drive)
    : impl_(std::make_unique<Impl>()), default_drive_(default_drive) {
    impl_->drives = std::move(drives);
    // The images of the whole table are gathered before any drive is told, because a directory
    // drive may hold the image file that another drive is mounted from. The `host::` is needed,
    // since the member function of the same name hides the free one here.
    impl_->images = host::mounted_images(impl_->drives);
    for (const auto& drive : impl_->drives) {
        if (drive) drive->protect_files(impl_->images);
    }
}

DosServices::~DosServices() = default;

bool DosServices::select_drive(uint8_t drive) {
    if (impl_->mounted(drive) == nullptr) return false;
    default_drive_ = drive;
    return true;
}

std::string DosServices::get_current_directory() const {
    // The constructor takes the default drive unchecked, so it can lie outside the table until
    // select_drive sets a mounted one.
    return default_drive_ < kDriveCount ? join_dos_path(impl_->current_directories[default_drive_])
                                        : std::string();
}

uint16_t DosServices::change_directory(const std::string& path) {
    if (path.empty()) return dos_error::kNone;
    auto resolved = resolve_dos_path(path, default_drive_, impl_->current_directories);
    if (resolved.error != dos_error::kNone) return resolved.error;
    Drive* drive = impl_->mounted(resolved.drive);
    if (drive == nullptr) return dos_error::kPathNotFound;
    // The length counts the separators: five names of 12 characters make 5 * 12 + 4 = 64, one too
    // many.
    if (join_dos_path(resolved.components).size() > kMaxCurrentDirectoryLength) {
        return dos_error::kPathNotFound;
    }
    if (drive->check_directory(resolved.components) != dos_error::kNone) {
        return dos_error::kPathNotFound;
    }
    // Stored under the drive that the path names, which need not be the default one, and the
    // default drive does not change. Any failure above leaves the old directory in place.
    impl_->current_directories[resolved.drive] = std::move(resolved.components);
    return dos_error::kNone;
}

DosResult DosServices::open_file(const std::string& path) {
    const auto resolved = resolve_dos_path(path, default_drive_, impl_->current_directories);
    if (resolved.error != dos_error::kNone) return {resolved.error, 0};
    Drive* drive = impl_->mounted(resolved.drive);
    if (drive == nullptr) return {dos_error::kPathNotFound, 0};
    // A bare "C:" resolves to the current directory, so without this test the drive would be asked
    // to open that directory as a file.
    if (!resolved.names_something) return {dos_error::kFileNotFound, 0};
    return impl_->open_with_handle([&] { return drive->open(resolved.components); });
}

DosResult DosServices::create_file(const std::string& path, uint8_t attribute) {
    (void)attribute;  // the host keeps no DOS attributes
    const auto resolved = resolve_dos_path(path, default_drive_, impl_->current_directories);
    if (resolved.error != dos_error::kNone) return {resolved.error, 0};
    Drive* drive = impl_->mounted(resolved.drive);
    if (drive == nullptr || !resolved.names_something) return {dos_error::kPathNotFound, 0};
    DosPath file = resolved.components;
    // Only the last name gets its typed case back; the directories before it stay upper-cased. A
    // path to the root has no last name, and back() on an empty vector would be undefined.
    if (!file.empty()) file.back() = resolved.last_as_typed;
    return impl_->open_with_handle([&] { return drive->create(file); });
}

DosResult DosServices::read_file(uint16_t handle, std::span<uint8_t> buffer) {
    DriveFile* file = impl_->file(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    return file->read(buffer);
}

DosResult DosServices::write_file(uint16_t handle, std::span<const uint8_t> data) {
    DriveFile* file = impl_->file(handle);
    if (file == nullptr) return {dos_error::kInvalidHandle, 0};
    return file->write(data);
}

uint16_t DosServices::close_file(uint16_t handle) {
    if (impl_->file(handle) == nullptr) return dos_error::kInvalidHandle;
    impl_->handles[handle].reset();
    return dos_error::kNone;
}

uint8_t DosServices::find_first_fcb(const FileControlBlock& fcb, DiskTransferArea& dta) {
    // FCB byte 0: 0 for the default drive, else 1 for A.
    const uint8_t index = fcb[0] == 0 ? default_drive_ : static_cast<uint8_t>(fcb[0] - 1);
    // Byte 3 gives index 2, which is C. A byte beyond 26 gives an index that mounted() turns down.
    Drive* drive = impl_->mounted(index);
    if (drive == nullptr) return kFcbSearchFailed;
    std::array<uint8_t, 11> pattern{};
    std::copy_n(fcb.begin() + 1, pattern.size(), pattern.begin());
    std::array<uint8_t, 32> entry{};
    if (drive->find_first(impl_->current_directories[index], pattern, entry) != 0) {
        return kFcbSearchFailed;
    }
    // The answer holds the actual drive number even when the request said 0, followed by the
    // 32-byte entry. On failure the transfer area is not touched, since the search fills a local
    // entry.
    dta[0] = static_cast<uint8_t>(index + 1);
    std::copy(entry.begin(), entry.end(), dta.begin() + 1);
    return 0;
}

uint16_t DosServices::get_device_parameters(uint8_t drive_number, DeviceParameterBlock& block) {
    // 0 names the default drive, as in the IOCTL request.
    const uint8_t index =
        drive_number == 0 ? default_drive_ : static_cast<uint8_t>(drive_number - 1);
    Drive* drive = impl_->mounted(index);
    if (drive == nullptr) return dos_error::kInvalidDrive;
    return drive->device_parameters(block);
}

uint16_t DosServices::absolute_read(uint8_t drive_index, const SectorRequest& request,
                                    std::span<uint8_t> buffer) {
    // The index here counts from 0 for A and has no value for the default drive, unlike the drive
    // number of get_device_parameters.
    Drive* drive = impl_->mounted(drive_index);
    if (drive == nullptr) return dos_error::kInvalidDrive;
    return drive->read_sectors(request.first_sector, request.sector_count, buffer);
}

Drive* DosServices::drive(uint8_t index) const {
    return impl_->mounted(index);
}

const std::vector<FileIdentity>& DosServices::mounted_images() const {
    return impl_->images;
}

std::vector<FileIdentity> mounted_images(const DriveTable& drives) {
    std::vector<FileIdentity> images;
    for (const auto& drive : drives) {
        if (!drive) continue;
        // Drives with no image behind them, such as host directories, give no identity and are
        // left out.
        if (const auto identity = drive->image_identity()) images.push_back(*identity);
    }
    return images;
}

}  // namespace zv::host

#include "host/dos/directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/cp437/cp437.h"
#include "host/cp437/dos_case.h"
#include "host/dos/dos_path.h"
#include "host/dos/mounts.h"
#include "host/files/whole_io.h"

namespace zv::host {

namespace {

// DOS moves at most 65,535 bytes per call; the count must fit the result.
constexpr size_t kMaxTransfer = 0xFFFF;

std::string join_relative(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + "/" + name;
}

// An open host file behind a DOS handle. Every call goes straight to the kernel, so a
// failing write shows at once, never later at a close.
class HostFile : public DriveFile {
  public:
    HostFile(int fd, bool writable) : fd_(fd), writable_(writable) {}
    ~HostFile() override { ::close(fd_); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    DosResult read(std::span<uint8_t> buffer) override {
        if (writable_) return {dos_error::kAccessDenied, {}};
        const Transfer got = read_up_to(fd_, buffer.first(std::min(buffer.size(), kMaxTransfer)));
        // A short count would read as the end of the file; an error must not.
        if (!got.ok()) return {dos_error::kAccessDenied, {}};
        return {dos_error::kNone, static_cast<uint16_t>(got.done)};
    }

    DosResult write(std::span<const uint8_t> data) override {
        if (!writable_) return {dos_error::kAccessDenied, {}};
        const Transfer written = write_all(fd_, data.first(std::min(data.size(), kMaxTransfer)));
        if (!written.ok()) {
            // A full disk is a short count, as DOS gives it; so is a failure after a part.
            const int e = written.error;
            const bool out_of_room = e == ENOSPC || e == EDQUOT || e == EFBIG;
            if (!out_of_room && written.done == 0) return {dos_error::kAccessDenied, {}};
        }
        return {dos_error::kNone, static_cast<uint16_t>(written.done)};
    }

  private:
    int fd_;
    bool writable_;
};

OpenedFile refuse(uint16_t error) {
    OpenedFile refused;
    refused.error = error;
    return refused;
}

OpenedFile opened(int fd, bool writable) {
    OpenedFile result;
    result.file = std::make_unique<HostFile>(fd, writable);
    return result;
}

// Makes an fd opened with O_NONBLOCK (so that a FIFO or device could not stall the
// open) block again like an ordinary file.
void clear_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Whether `relative` is "" or names joined by single "/"s, none of them "." or "..": a path
// that cannot climb out of the directory it starts from.
bool is_plain_relative(const std::string& relative) {
    if (relative.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const size_t length = slash == std::string::npos ? relative.size() - start : slash - start;
        const std::string_view name(relative.data() + start, length);
        if (name.empty() || name == "." || name == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

// One name in `directory_fd`, opened with `flags` only if it is not a symbolic link;
// ELOOP if it is one, whatever the flags would have made the kernel answer.
int open_no_link(int directory_fd, const char* name, int flags, unsigned mode) {
    int fd;
    do {
        fd = ::openat(directory_fd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    struct stat status {};
    if (fd < 0) {
        // With O_DIRECTORY a link is "not a directory"; the caller is told it was a link.
        if (errno == ENOTDIR && ::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(status.st_mode)) {
            errno = ELOOP;
        }
        return -1;
    }
    // O_PATH with O_NOFOLLOW gives the link itself rather than refusing it.
    if ((flags & O_PATH) && ::fstat(fd, &status) == 0 && S_ISLNK(status.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

// A link met while opening (swapped in since the path was found) or a path that would
// leave the root: either way the path leads nowhere inside the drive.
bool left_the_root(int error) {
    return error == ELOOP || error == EXDEV;
}

}  // namespace

struct DirectoryDrive::Lookup {
    uint16_t error = dos_error::kNone;
    std::string relative;  // canonical, "" for the root
};

struct DirectoryDrive::Entry {
    uint16_t error = dos_error::kNone;
    std::string directory;            // canonical, "" for the root
    std::optional<std::string> name;  // none when nothing there matches
};

DirectoryDrive::DirectoryDrive(int root_fd, std::string root_real_path, Openat2 openat2)
    : root_fd_(root_fd), root_real_path_(std::move(root_real_path)), openat2_(openat2) {}

DirectoryDrive::~DirectoryDrive() {
    ::close(root_fd_);
}

long DirectoryDrive::kernel_openat2(int directory_fd, const char* path, open_how* how,
                                    size_t size) {
    return ::syscall(SYS_openat2, directory_fd, path, how, size);
}

int DirectoryDrive::open_beneath(const std::string& relative, int flags, unsigned mode) const {
    // canonical() gives plain names only; anything else would be a fault to stop here,
    // not a path to open.
    if (!is_plain_relative(relative)) {
        errno = EXDEV;
        return -1;
    }
    const char* target = relative.empty() ? "." : relative.c_str();
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN means a rename raced the walk; a few retries settle it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const long fd = openat2_(root_fd_, target, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || errno == EAGAIN) continue;
        // Old kernels lack openat2, and some container filters refuse it with EPERM.
        if (errno != ENOSYS && errno != EPERM) return -1;
        break;
    }
    return walk_beneath(relative, flags, mode);
}

int DirectoryDrive::walk_beneath(const std::string& relative, int flags, unsigned mode) const {
    if (relative.empty()) return open_no_link(root_fd_, ".", flags, mode);
    // Each name is looked up in the directory that the step before opened, never again by
    // a path from the root, so a directory swapped for a link stops the walk where it is.
    int directory = root_fd_;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string name = relative.substr(start, last ? std::string::npos : slash - start);
        const int fd = last ? open_no_link(directory, name.c_str(), flags, mode)
                            : open_no_link(directory, name.c_str(), O_PATH | O_DIRECTORY, 0);
        const int error = errno;
        if (directory != root_fd_) ::close(directory);
        if (fd < 0 || last) {
            errno = error;
            return fd;
        }
        directory = fd;
        start = slash + 1;
    }
}

int DirectoryDrive::stat_beneath(const std::string& relative, struct stat& status) const {
    const int fd = open_beneath(relative, O_PATH);
    if (fd < 0) return -1;
    const int result = ::fstat(fd, &status);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

DirectoryDrive::Lookup DirectoryDrive::canonical(const std::string& relative) const {
    const std::string base = root_real_path_ == "/" ? "" : root_real_path_;
    const std::string host_path = base + "/" + relative;
    char resolved[PATH_MAX];
    if (::realpath(host_path.c_str(), resolved) == nullptr) {
        return {errno == ENOENT ? dos_error::kFileNotFound : dos_error::kPathNotFound, {}};
    }
    const std::string real = resolved;
    if (real == root_real_path_) return {};
    if (real.size() <= base.size() + 1 || real.compare(0, base.size(), base) != 0 ||
        real[base.size()] != '/') {
        return {dos_error::kPathNotFound, {}};
    }
    return {dos_error::kNone, real.substr(base.size() + 1)};
}

DirectoryDrive::Lookup DirectoryDrive::find_directory(const DosPath& path, size_t count) const {
    Lookup place;
    for (size_t i = 0; i < count; ++i) {
        const int fd = open_beneath(place.relative, O_RDONLY | O_DIRECTORY);
        if (fd < 0) return {dos_error::kPathNotFound, {}};
        const auto name = match_host_name(fd, path[i]);
        ::close(fd);
        if (!name) return {dos_error::kPathNotFound, {}};
        place = canonical(join_relative(place.relative, *name));
        if (place.error != dos_error::kNone) return {dos_error::kPathNotFound, {}};
    }
    return place;
}

DirectoryDrive::Entry DirectoryDrive::find_entry(const DosPath& file) const {
    if (file.empty()) return {dos_error::kAccessDenied, {}, {}};
    const auto parent = find_directory(file, file.size() - 1);
    if (parent.error != dos_error::kNone) return {dos_error::kPathNotFound, {}, {}};
    const int parent_fd = open_beneath(parent.relative, O_RDONLY | O_DIRECTORY);
    if (parent_fd < 0) return {dos_error::kPathNotFound, {}, {}};
    auto name = match_host_name(parent_fd, file.back());
    ::close(parent_fd);
    return {dos_error::kNone, parent.relative, std::move(name)};
}

bool DirectoryDrive::is_protected(uint64_t device, uint64_t inode) const {
    const FileIdentity identity{device, inode};
    return std::find(protected_files_.begin(), protected_files_.end(), identity) !=
           protected_files_.end();
}

uint16_t DirectoryDrive::check_directory(const DosPath& directory) {
    const auto place = find_directory(directory, directory.size());
    if (place.error != dos_error::kNone) return dos_error::kPathNotFound;
    const int fd = open_beneath(place.relative, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return dos_error::kPathNotFound;
    ::close(fd);
    return dos_error::kNone;
}

OpenedFile DirectoryDrive::open(const DosPath& file) {
    const auto entry = find_entry(file);
    if (entry.error != dos_error::kNone) return refuse(entry.error);
    if (!entry.name) return refuse(dos_error::kFileNotFound);

    const auto target = canonical(join_relative(entry.directory, *entry.name));
    if (target.error != dos_error::kNone) return refuse(target.error);
    // Looked at before opening, since merely opening a device can act on it.
    struct stat status {};
    if (stat_beneath(target.relative, status) != 0) {
        return refuse(left_the_root(errno) ? dos_error::kPathNotFound : dos_error::kFileNotFound);
    }
    if (!S_ISREG(status.st_mode)) return refuse(dos_error::kAccessDenied);

    const int fd = open_beneath(target.relative, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (left_the_root(errno)) return refuse(dos_error::kPathNotFound);
        return refuse(errno == ENOENT ? dos_error::kFileNotFound : dos_error::kAccessDenied);
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return refuse(dos_error::kAccessDenied);
    }
    clear_nonblocking(fd);
    return opened(fd, false);
}

OpenedFile DirectoryDrive::create(const DosPath& file) {
    const auto entry = find_entry(file);
    if (entry.error != dos_error::kNone) return refuse(entry.error);

    std::string target;
    if (entry.name) {
        // An existing name is replaced where it really lives, never through a link that
        // dangles or leaves the root.
        const auto existing = canonical(join_relative(entry.directory, *entry.name));
        if (existing.error == dos_error::kFileNotFound) return refuse(dos_error::kAccessDenied);
        if (existing.error != dos_error::kNone) return refuse(existing.error);
        target = existing.relative;
        // Not even opened unless it is an ordinary file: opening a device can act on it.
        struct stat status {};
        if (stat_beneath(target, status) != 0) {
            return refuse(left_the_root(errno) ? dos_error::kPathNotFound
                                               : dos_error::kAccessDenied);
        }
        if (!S_ISREG(status.st_mode)) return refuse(dos_error::kAccessDenied);
    } else {
        target = join_relative(entry.directory, cp437_to_utf8(file.back()));
    }

    // Opened without O_TRUNC: the file is looked at first, and only emptied once it is
    // known to be an ordinary file that no drive maps.
    const int fd = open_beneath(target, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ENOTDIR || left_the_root(errno);
        return refuse(missing ? dos_error::kPathNotFound : dos_error::kAccessDenied);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        is_protected(status.st_dev, status.st_ino) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return refuse(dos_error::kAccessDenied);
    }
    clear_nonblocking(fd);
    return opened(fd, true);
}

uint8_t DirectoryDrive::find_first(const DosPath&, const std::array<uint8_t, 11>&,
                                   std::array<uint8_t, 32>&) {
    return static_cast<uint8_t>(dos_error::kNoMoreFiles);
}

uint16_t DirectoryDrive::device_parameters(DeviceParameterBlock&) {
    return dos_error::kInvalidDrive;
}

uint16_t DirectoryDrive::read_sectors(uint32_t, uint16_t, std::span<uint8_t>) {
    return dos_error::kInvalidDrive;
}

void DirectoryDrive::protect_files(std::vector<FileIdentity> identities) {
    protected_files_ = std::move(identities);
}

std::optional<std::string> match_host_name(int directory_fd, const std::string& dos_name) {
    const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string host_name = entry->d_name;
        if (host_name == "." || host_name == "..") continue;
        // A name that is not UTF-8, or that code page 437 cannot spell, has no DOS name.
        const auto as_dos = utf8_to_cp437(host_name);
        if (!as_dos) continue;
        if (*as_dos == dos_name) {
            best = host_name;
            break;
        }
        // std::string orders by unsigned bytes.
        if (same_dos_name(*as_dos, dos_name) && (!best || host_name < *best)) best = host_name;
    }
    ::closedir(listing);
    return best;
}

MountResult mount_directory(const std::string& path) {
    MountResult result;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        result.error = error == ENOTDIR
                           ? std::string("not a directory")
                           : std::string("cannot open directory: ") + std::strerror(error);
        return result;
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        result.error = std::string("cannot resolve directory: ") + std::strerror(errno);
        ::close(fd);
        return result;
    }
    result.drive = std::make_unique<DirectoryDrive>(fd, resolved);
    return result;
}

}  // namespace zv::host

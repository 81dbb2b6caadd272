#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/files/image_signature.h"
#include "host/files/whole_io.h"

namespace zv::host {

namespace {

std::optional<std::string> refusal_for(const struct stat& status,
                                       std::span<const FileIdentity> images) {
    if (std::find(images.begin(), images.end(), identity_of(status)) != images.end()) {
        return "is a mounted image";
    }
    if (S_ISBLK(status.st_mode)) return "is a block device";
    if (S_ISFIFO(status.st_mode)) return "is a FIFO";
    if (S_ISCHR(status.st_mode)) return "is a device";
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    return std::nullopt;
}

std::string write_content(int fd, std::span<const uint8_t> content) {
    const Transfer written = write_all(fd, content);
    return written.ok() ? std::string() : std::strerror(written.error);
}

// The second look, on what the name leads to now. O_PATH opens nothing for reading or
// writing, so not even a device that acts on being opened notices it; O_NONBLOCK besides,
// so that nothing can hold the open.
std::optional<std::string> refusal_after_open(const std::string& path,
                                              std::span<const FileIdentity> images) {
    const int fd = ::open(path.c_str(), O_PATH | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    struct stat status {};
    std::optional<std::string> refused;
    if (::fstat(fd, &status) != 0) {
        refused = std::strerror(errno);
    } else {
        refused = refusal_for(status, images);
    }
    ::close(fd);
    return refused;
}

// A regular file at `path`, already resolved, that holds a disk or volume image. Opened
// without following a link, which the name could have become since, and without blocking.
// A file that this user may write but not read cannot be told, and is not refused.
std::optional<std::string> image_refusal(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == EACCES) return std::nullopt;
        return std::string(std::strerror(errno));
    }
    struct stat status {};
    const bool image = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && holds_disk_image(fd);
    ::close(fd);
    if (!image) return std::nullopt;
    return "holds a disk or volume image, which is never replaced: remove it first";
}

bool is_symbolic_link(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::optional<std::string> output_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        // A link to nothing would have its write create a file wherever the link points.
        if (!is_symbolic_link(path)) return std::nullopt;  // a new file, or the write says why
        if (error == ENOENT) return "is a dangling symbolic link";
        return std::string(std::strerror(error));
    }
    return refusal_for(status, images);
}

std::string write_file_in_place(const std::string& path, std::span<const uint8_t> content,
                                std::span<const FileIdentity> images) {
    // Looked at before opening: merely opening some devices acts on them.
    if (auto refused = output_file_refusal(path, images)) return *refused;
    // No O_TRUNC: what the name leads to is checked once more on the open file, in case
    // it changed since, and only an ordinary file is emptied. O_NONBLOCK, so that a FIFO
    // swapped in since the check cannot hold the open.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return std::strerror(errno);
    struct stat status {};
    std::string problem;
    if (::fstat(fd, &status) != 0) {
        problem = std::strerror(errno);
    } else if (auto refused = refusal_for(status, images)) {
        problem = *refused;
    } else if (::ftruncate(fd, 0) != 0) {
        problem = std::strerror(errno);
    }
    if (problem.empty()) problem = write_content(fd, content);
    if (::close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
    return problem;
}

std::string replace_file_whole(const std::string& path, std::span<const uint8_t> content,
                               std::span<const FileIdentity> images) {
    return replace_file_whole(
        path, [&](const PieceWriter& write) { return write(content); }, images);
}

std::string replace_file_whole(const std::string& path, const ContentProducer& produce,
                               std::span<const FileIdentity> images) {
    if (auto refused = output_file_refusal(path, images)) return *refused;
    std::string target = path;
    mode_t mode = new_file_mode();
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        // Renaming over a symbolic link would replace the link, not the file it names. The
        // link is resolved here, once: every later look is at the target.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) return std::strerror(errno);
        target = resolved;
        mode = status.st_mode & 07777;
        if (auto held = image_refusal(target)) return *held;
    } else if (is_symbolic_link(path)) {
        return "is a dangling symbolic link";  // it was not when the options were read
    }
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Beside the target, so that the rename stays within one file system.
    std::string temporary = folder + "." + name + ".XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    temporary = pattern.data();

    std::string problem =
        produce([fd](std::span<const uint8_t> piece) { return write_content(fd, piece); });
    if (problem.empty() && ::fchmod(fd, mode) != 0) problem = std::strerror(errno);
    if (::close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
    if (problem.empty()) {
        if (auto refused = refusal_after_open(target, images)) problem = *refused;
    }
    if (problem.empty()) {
        if (auto held = image_refusal(target)) problem = *held;
    }
    if (problem.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
        problem = std::strerror(errno);
    }
    if (!problem.empty()) ::unlink(temporary.c_str());
    return problem;
}

}  // namespace zv::host

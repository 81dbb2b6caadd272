#include "host/linux/screen_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zv::host {

namespace {

// Only an ordinary file is written: a FIFO would hold the end of the run until someone
// reads it, and a device could act on what it is sent.
std::optional<std::string> refusal_for(const struct stat& status,
                                       std::span<const FileIdentity> images) {
    const FileIdentity identity{static_cast<uint64_t>(status.st_dev),
                                static_cast<uint64_t>(status.st_ino)};
    if (std::find(images.begin(), images.end(), identity) != images.end()) {
        return "is a mounted image";
    }
    if (S_ISBLK(status.st_mode)) return "is a block device";
    if (S_ISFIFO(status.st_mode)) return "is a FIFO";
    if (S_ISCHR(status.st_mode)) return "is a device";
    if (S_ISDIR(status.st_mode)) return "is a directory";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> screen_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return refusal_for(status, images);
}

std::string write_screen_file(const std::string& path, const std::string& content,
                              std::span<const FileIdentity> images) {
    // Looked at before opening: merely opening some devices acts on them.
    if (auto refused = screen_file_refusal(path, images)) return *refused;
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
    for (size_t done = 0; problem.empty() && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            problem = n < 0 ? std::strerror(errno) : "cannot write the file";
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
    return problem;
}

}  // namespace zv::host

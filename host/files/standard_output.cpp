/*
 * Judges an already open descriptor by its status and open flags alone, and writes nothing to it.
 */
#include "host/files/standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zv::host {

std::optional<std::string> standard_output_refusal(int fd, std::span<const FileIdentity> inputs,
                                                   bool refuse_terminal) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    if (std::find(inputs.begin(), inputs.end(), identity_of(status)) != inputs.end()) {
        return "is a file that the run reads";
    }
    if (S_ISBLK(status.st_mode)) return "is a block device";
    if (refuse_terminal && ::isatty(fd)) return "is a terminal: redirect it to a file or a pipe";
    return std::nullopt;
}

int standard_output_write_error(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return errno;
    // The access mode is a field to mask out, not a bit to test, since O_RDONLY is 0 on Linux.
    // O_WRONLY and O_RDWR both give 0 here.
    return (flags & O_ACCMODE) == O_RDONLY ? EBADF : 0;
}

}  // namespace zv::host

/*
 * Loops over read and write until the bytes are moved, the file ends or a call fails. On the
 * reading side read_whole_file opens a path for read_to_end, which fills one piece after another
 * through read_up_to. Errors come back as errno values beside the bytes already moved.
 */
#include "host/files/whole_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zv::host {

Transfer write_all(int fd, std::span<const uint8_t> bytes) {
    Transfer result;
    while (result.done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + result.done, bytes.size() - result.done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result.error = n < 0 ? errno : EIO;
            break;
        }
        result.done += static_cast<size_t>(n);
    }
    return result;
}

Transfer read_up_to(int fd, std::span<uint8_t> buffer) {
    Transfer result;
    while (result.done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + result.done, buffer.size() - result.done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result.error = errno;
            break;
        }
        if (n == 0) break;
        result.done += static_cast<size_t>(n);
    }
    return result;
}

WholeFile read_to_end(int fd) {
    WholeFile whole;
    std::vector<uint8_t> piece(65536);
    for (;;) {
        const Transfer read = read_up_to(fd, piece);
        // Appended before the error is looked at, so that bytes read ahead of a failure are kept.
        whole.bytes.insert(whole.bytes.end(), piece.begin(), piece.begin() + read.done);
        if (!read.ok()) {
            whole.error = read.error;
            break;
        }
        // A file of exactly 65536 bytes fills the first piece, so a second pass, which reads 0
        // bytes, ends the loop.
        if (read.done < piece.size()) break;
    }
    return whole;
}

WholeFile read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {{}, errno};
    WholeFile whole = read_to_end(fd);
    ::close(fd);
    return whole;
}

}  // namespace zv::host

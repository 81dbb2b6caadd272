#include "host/files/image_signature.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

namespace zv::host {

namespace {

// Whether the bytes at `offset` are `mark`; pread leaves the file's offset alone.
bool holds_at(int fd, off_t offset, std::string_view mark) {
    std::array<char, 8> bytes{};
    const size_t length = std::min(mark.size(), bytes.size());
    size_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, bytes.data() + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return std::string_view(bytes.data(), length) == mark;
}

}  // namespace

bool holds_disk_image(int fd) {
    // One compressed picture in 65,536 has 55h AAh at byte 510 by chance, and a picture
    // written before must not block the next.
    if (holds_at(fd, 0, "\x89PNG\r\n\x1a\n")) return false;
    return holds_at(fd, 510, "\x55\xAA") || holds_at(fd, 512, "EFI PART") ||
           holds_at(fd, 4096, "EFI PART");
}

}  // namespace zv::host

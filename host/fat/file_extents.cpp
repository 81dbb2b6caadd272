#include "host/fat/file_extents.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zv::host {

std::optional<FileExtent> FileExtents::extent_at(uint64_t at) const {
    if (at >= size_) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (unsupported_) return std::nullopt;
    auto holds = [at](const FileExtent& run) { return run.start <= at && at < run.end; };
    if (holds(kept_[0])) return kept_[0];
    if (holds(kept_[1])) {
        std::swap(kept_[0], kept_[1]);  // the one used last goes out last
        return kept_[0];
    }
    const std::optional<FileExtent> found = look_up(at);
    if (found) {
        kept_[1] = kept_[0];
        kept_[0] = *found;
    }
    return found;
}

std::optional<FileExtent> FileExtents::look_up(uint64_t at) const {
    // The descriptor's own offset moves, which no positioned read minds.
    const off_t data = ::lseek(fd_, static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
        // ENXIO: no data from `at` to the end of the file.
        if (errno == ENXIO) return FileExtent{at, size_, true};
        unsupported_ = true;
        return std::nullopt;
    }
    if (static_cast<uint64_t>(data) > at) {
        return FileExtent{at, std::min(static_cast<uint64_t>(data), size_), true};
    }
    const off_t hole = ::lseek(fd_, static_cast<off_t>(at), SEEK_HOLE);
    if (static_cast<uint64_t>(data) < at || hole < 0 || static_cast<uint64_t>(hole) <= at) {
        // An answer that does not hold together: trust plain reads from now on.
        unsupported_ = true;
        return std::nullopt;
    }
    return FileExtent{at, std::min(static_cast<uint64_t>(hole), size_), false};
}

}  // namespace zv::host

// Where a regular file's data and holes lie, asked of the file system through lseek's
// SEEK_DATA and SEEK_HOLE, so that a read of a sparse image fills its holes with zeros
// instead of having the kernel copy zeros out page by page.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

namespace zv::host {

// A run of the file that is all data or all hole.
struct FileExtent {
    uint64_t start = 0;
    uint64_t end = 0;  // one past the last byte
    bool hole = false;
    bool operator==(const FileExtent&) const = default;
};

class FileExtents {
  public:
    // `fd` is a regular file open for reading, kept by the caller for as long as this
    // lives; `size` is its length as the caller knows it, beyond which nothing is said.
    FileExtents(int fd, uint64_t size) : fd_(fd), size_(size) {}

    // The run that holds byte `at`, cut at `size`: it starts at `at` or before and ends
    // after it. Nothing when `at` is at or past `size`, or when the file system cannot say
    // (lseek SEEK_DATA failed other than with ENXIO); from then on it is never asked
    // again. The last two runs found are kept, so a series of reads within one run asks
    // once, and so do two series that take turns (a FAT and its copy). Safe to call from
    // several threads.
    std::optional<FileExtent> extent_at(uint64_t at) const;

  private:
    std::optional<FileExtent> look_up(uint64_t at) const;

    int fd_;
    uint64_t size_;
    mutable std::mutex mutex_;
    mutable bool unsupported_ = false;
    mutable FileExtent kept_[2]{};  // the one used last first; empty (start == end) until found
};

}  // namespace zv::host

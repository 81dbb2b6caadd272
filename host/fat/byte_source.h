// Byte access beneath the FAT logic: one read_at seam over an image file, a block device,
// a window of either (a partition) or memory. The FAT code never calls read() itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/files/file_identity.h"

namespace zv::host {

enum class ReadStatus {
    Complete,  // every byte asked for was read
    Short,     // the source ended first; `bytes` says how many were read
    IoError,   // the host reported an error; what was read before it is not to be used
};

struct ReadOutcome {
    ReadStatus status = ReadStatus::Complete;
    size_t bytes = 0;
    bool complete() const { return status == ReadStatus::Complete; }
};

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // The number of bytes the source holds, as known when it was opened.
    virtual uint64_t size() const = 0;
    // Reads `buffer.size()` bytes from `offset`. Never writes past `buffer`; an offset at or
    // beyond the end reads nothing and reports Short.
    virtual ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const = 0;
    // True when the `length` bytes from `offset` all lie within the source and in a hole of
    // it, so that they read as zeros and need not be read; false where that is not known
    // cheaply. A caller that compares two sources may skip a range that both call a hole.
    virtual bool is_hole(uint64_t offset, uint64_t length) const {
        (void)offset;
        (void)length;
        return false;
    }
    // The host file behind the source, when there is one.
    virtual std::optional<FileIdentity> identity() const { return std::nullopt; }
};

struct OpenedSource {
    std::shared_ptr<const ByteSource> source;  // set on success
    std::string error;                         // one line naming the problem
};

// Opens `path` read-only: a regular file sized by fstat, a block device sized by
// ioctl(BLKGETSIZE64) or lseek. Directories and other kinds are refused. A regular file's
// holes read as zeros without being read, where its file system says where they lie.
OpenedSource open_file_source(const std::string& path);

// `bytes` held in memory.
std::shared_ptr<const ByteSource> memory_source(std::vector<uint8_t> bytes);

// The `length` bytes of `base` from `start` on, cut short where `base` ends: reads beyond
// the cut report Short, so a partial copy of a disk keeps its shape.
std::shared_ptr<const ByteSource> window_source(std::shared_ptr<const ByteSource> base,
                                                uint64_t start, uint64_t length);

}  // namespace zv::host

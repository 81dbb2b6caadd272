/*
 * Serves positioned reads from an open descriptor, a byte vector or a slice of another source
 * behind one interface. open_file_source finds the size and passes the descriptor to a FileSource,
 * which closes it when destroyed. A WindowSource adds its start to an offset and forwards to its
 * base, which it keeps alive through a shared_ptr, so windows can be stacked. No read depends on a
 * file position left by an earlier one.
 */
#include "host/fat/byte_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/fat/file_extents.h"

namespace zv::host {
namespace {

class FileSource : public ByteSource {
  public:
    // `holes_known` for a regular file: a block device has none to tell.
    FileSource(int fd, uint64_t size, FileIdentity identity, bool holes_known)
        : fd_(fd), size_(size), identity_(identity) {
        // Without this, extents_ stays empty, extent_at gives nullopt, and read_at sends the whole
        // request to pread.
        if (holes_known) extents_.emplace(fd, size);
    }
    ~FileSource() override { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    std::optional<FileIdentity> identity() const override { return identity_; }

    ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        size_t done = 0;
        while (done < buffer.size()) {
            const uint64_t at = offset + done;
            // pread takes a signed offset, so a larger value would turn negative in the cast
            // below. The read ends as Short instead.
            if (at > static_cast<uint64_t>(INT64_MAX)) break;
            size_t want = buffer.size() - done;
            if (const std::optional<FileExtent> extent = extent_at(at)) {
                // Stops at the extent's end, so that one pass is all hole or all data. For 4096
                // bytes at 1000 with a hole that ends at 3000, this pass clears 2000 bytes and the
                // next starts at 3000.
                want = static_cast<size_t>(std::min<uint64_t>(want, extent->end - at));
                if (extent->hole) {
                    std::memset(buffer.data() + done, 0, want);
                    done += want;
                    continue;
                }
            }
            const ssize_t got = ::pread(fd_, buffer.data() + done, want, static_cast<off_t>(at));
            if (got < 0) {
                // A signal came before any byte was read, so the same range is tried again.
                if (errno == EINTR) continue;
                return {ReadStatus::IoError, done};
            }
            // The end of the file, perhaps because it shrank after it was opened. Without the
            // break the loop would never finish.
            if (got == 0) break;
            // pread may return fewer bytes than asked for; the loop goes on from there.
            done += static_cast<size_t>(got);
        }
        return {done == buffer.size() ? ReadStatus::Complete : ReadStatus::Short, done};
    }

    bool is_hole(uint64_t offset, uint64_t length) const override {
        // The length is compared with what remains after `offset`, because offset + length could
        // wrap. The offset test comes first to keep that subtraction from going below zero.
        if (length == 0 || offset >= size_ || length > size_ - offset) return false;
        const std::optional<FileExtent> extent = extent_at(offset);
        // Only the extent at `offset` is looked up, so a range that runs past its end gives false
        // whatever follows.
        return extent && extent->hole && extent->end - offset >= length;
    }

  private:
    std::optional<FileExtent> extent_at(uint64_t at) const {
        return extents_ ? extents_->extent_at(at) : std::nullopt;
    }

    int fd_;
    uint64_t size_;
    FileIdentity identity_;
    std::optional<FileExtents> extents_;  // none for a block device
};

class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        // Returns before the subtraction below could wrap. An empty buffer counts as Complete even
        // here, since nothing was asked for.
        if (offset >= bytes_.size())
            return {buffer.empty() ? ReadStatus::Complete : ReadStatus::Short, 0};
        const size_t available = bytes_.size() - static_cast<size_t>(offset);
        const size_t n = std::min(available, buffer.size());
        // An empty span may carry no pointer at all, which memcpy must not be given.
        if (n > 0) std::memcpy(buffer.data(), bytes_.data() + offset, n);
        return {n == buffer.size() ? ReadStatus::Complete : ReadStatus::Short, n};
    }

  private:
    std::vector<uint8_t> bytes_;
};

class WindowSource : public ByteSource {
  public:
    WindowSource(std::shared_ptr<const ByteSource> base, uint64_t start, uint64_t length)
        : base_(std::move(base)), start_(start) {
        // Reads through base_ because `base` has been moved from; it must not be null. With a base
        // of 1000 bytes, start 900 and length 300 give a size of 100, and start 1200 gives 0.
        const uint64_t base_size = base_->size();
        const uint64_t room = start >= base_size ? 0 : base_size - start;
        size_ = std::min(length, room);
    }
    uint64_t size() const override { return size_; }
    std::optional<FileIdentity> identity() const override { return base_->identity(); }
    ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        if (offset >= size_) {
            return {buffer.empty() ? ReadStatus::Complete : ReadStatus::Short, 0};
        }
        const uint64_t room = size_ - offset;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(room, buffer.size()));
        ReadOutcome outcome = base_->read_at(start_ + offset, buffer.first(n));
        // The base saw only the clipped request and may call it Complete, though the caller wanted
        // more. A Short or IoError from the base passes through unchanged.
        if (outcome.complete() && n < buffer.size()) outcome.status = ReadStatus::Short;
        return outcome;
    }
    bool is_hole(uint64_t offset, uint64_t length) const override {
        // The window's own bounds are tested first, as a hole in the base may run on past the
        // window's end.
        return offset < size_ && length <= size_ - offset &&
               base_->is_hole(start_ + offset, length);
    }

  private:
    std::shared_ptr<const ByteSource> base_;
    uint64_t start_;
    uint64_t size_ = 0;
};

}  // namespace

OpenedSource open_file_source(const std::string& path) {
    // O_NONBLOCK keeps a FIFO or a tape from blocking the open; it is harmless for files.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {nullptr, std::string("cannot open: ") + std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close() may overwrite errno, so it is kept for the message.
        const int saved = errno;
        ::close(fd);
        return {nullptr, std::string("cannot examine: ") + std::strerror(saved)};
    }
    uint64_t size = 0;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<uint64_t>(st.st_size);
    } else if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
            size = bytes;
        } else {
            // This moves the file position, which does not matter because pread ignores it.
            const off_t end = ::lseek(fd, 0, SEEK_END);
            if (end < 0) {
                const int saved = errno;
                ::close(fd);
                return {nullptr, std::string("cannot size the device: ") + std::strerror(saved)};
            }
            size = static_cast<uint64_t>(end);
        }
    } else {
        ::close(fd);
        return {nullptr, S_ISDIR(st.st_mode) ? "is a directory, not an image"
                                             : "is neither an image file nor a block device"};
    }
    // Reads are positioned, so the descriptor may block again like any disk file.
    const int flags = ::fcntl(fd, F_GETFL);
    // If F_GETFL failed, flags is -1 and must not be written back as a set of flags; the
    // descriptor then stays as it was opened.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return {std::make_shared<FileSource>(fd, size, identity_of(st), S_ISREG(st.st_mode)), {}};
}

std::shared_ptr<const ByteSource> memory_source(std::vector<uint8_t> bytes) {
    return std::make_shared<MemorySource>(std::move(bytes));
}

std::shared_ptr<const ByteSource> window_source(std::shared_ptr<const ByteSource> base,
                                                uint64_t start, uint64_t length) {
    return std::make_shared<WindowSource>(std::move(base), start, length);
}

}  // namespace zv::host

// Reads and writes that move every byte they are asked to. The kernel may move fewer
// bytes than asked, or stop for a signal (EINTR), and every caller here wants all of them
// or to know why not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::host {

struct Transfer {
    size_t done = 0;  // the bytes moved before the end, or before the failure
    int error = 0;    // errno of the call that failed; 0 when none did
    bool ok() const { return error == 0; }
};

// Writes every byte of `bytes` to `fd`, going on after a partial write or EINTR. A write
// that takes no byte at all fails with EIO, so that the loop cannot spin.
Transfer write_all(int fd, std::span<const uint8_t> bytes);

// Reads into `buffer` until it is full or the file ends, going on after a partial read or
// EINTR. `done` short of the buffer's size without an error is the end of the file.
Transfer read_up_to(int fd, std::span<uint8_t> buffer);

struct WholeFile {
    std::vector<uint8_t> bytes;  // what was read, up to the failure if there was one
    int error = 0;               // errno of the call that failed; 0 when none did
};

// Every byte from `fd` to the end of the file; a pipe's too, whose size nobody knows.
WholeFile read_to_end(int fd);

// Every byte of the file at `path`, opened read-only for this alone.
WholeFile read_whole_file(const std::string& path);

}  // namespace zv::host

// Standard output as a batch run's output. The shell opens it before the tool starts, so
// the tool can only look at what it was given, and refuse it before writing anything.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "host/files/file_identity.h"

namespace zv::host {

// Why nothing may be written to the open descriptor `fd`, or nothing when it may: it is
// one of `inputs` (device and inode), the files that the run reads, such as `>>disk.img`
// beside `disk.img`; or a block device; or, with `refuse_terminal`, a terminal, which
// binary output would garble. A descriptor that is not open is left to the write, which
// reports it.
std::optional<std::string> standard_output_refusal(int fd, std::span<const FileIdentity> inputs,
                                                   bool refuse_terminal);

// 0 when `fd` is open for writing, else the error that a write to it would give (EBADF):
// a closed descriptor, or one open for reading only. Asked before the run opens any file,
// since a file opened then could take a closed descriptor's number.
int standard_output_write_error(int fd);

}  // namespace zv::host

// Where the --screen file of a headless run may go: anywhere but onto a volume that the
// run maps, since a screen written over an image or a disk would destroy it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/dos/dos_services.h"

namespace zv::host {

// Why the screen must not be written to `path`, or nothing when it may: `path` is the
// same file (device and inode) as one of `images`, or anything but a regular file (a
// block device, a FIFO, a device, a directory). A path that does not exist yet may be
// written.
std::optional<std::string> screen_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images);

// Writes `content` to `path`, replacing an ordinary file, unless screen_file_refusal()
// objects, before the open or on the open file; nothing is written then. Empty on
// success, else the problem.
std::string write_screen_file(const std::string& path, const std::string& content,
                              std::span<const FileIdentity> images);

}  // namespace zv::host

// Where the --screen file of a headless run may go: anywhere but onto a volume that the
// run maps, since a screen written over an image or a disk would destroy it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/dos/dos_services.h"

namespace zv::host {

// Why the screen must not be written to `path`, or nothing when it may: `path` is a
// block device, or the same file (device and inode) as one of `images`. A path that
// does not exist yet may be written.
std::optional<std::string> screen_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images);

// Writes `content` to `path`, replacing an ordinary file or writing through a terminal
// or pipe, unless screen_file_refusal() objects; nothing is opened or written then.
// Empty on success, else the problem.
std::string write_screen_file(const std::string& path, const std::string& content,
                              std::span<const FileIdentity> images);

}  // namespace zv::host

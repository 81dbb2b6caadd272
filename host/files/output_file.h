// Files that the tool writes besides maps on a directory drive: the --screen file of a
// headless run, and the batch outputs. They share one rule: only a regular file or a new
// one, never a volume that the run reads, since writing over an image or a disk would
// destroy it, a FIFO would hold the run until someone reads it, and a device could act on
// what it is sent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/files/file_identity.h"

namespace zv::host {

// Why nothing may be written to `path`, or nothing when it may: `path` is the same file
// (device and inode) as one of `images`, or anything but a regular file (a block device,
// a FIFO, a device, a directory), or a symbolic link that leads nowhere (dangling, or in
// a loop). A path that does not exist yet may be written.
std::optional<std::string> output_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images);

// Writes `content` into the file at `path`, emptying an ordinary file in place (so that
// its links and its mode stay), unless output_file_refusal() objects, before the open or
// on the file opened without blocking; nothing is written then. Empty on success, else the
// problem.
std::string write_file_in_place(const std::string& path, std::span<const uint8_t> content,
                                std::span<const FileIdentity> images);

// Writes `content` as the file at `path` whole or not at all: into a new file beside it,
// renamed over `path` once every byte is written and the new file is closed. An existing
// file is replaced (through a symbolic link, the file it leads to: the link is resolved
// once, and the new file made in the target's folder), keeping its mode; a new one gets
// the umask's. An existing file that holds a disk or volume image (holds_disk_image()) is
// never replaced. The refusals are checked before anything is written and again, on the
// file opened without blocking, just before the rename. Empty on success, else the
// problem; the new file is removed then and `path` is as it was.
std::string replace_file_whole(const std::string& path, std::span<const uint8_t> content,
                               std::span<const FileIdentity> images);

}  // namespace zv::host

// Files that the tool writes besides maps on a directory drive: the --screen file of a
// headless run, and the batch outputs. They share one rule: only a regular file or a new
// one, never a volume that the run reads, since writing over an image or a disk would
// destroy it, a FIFO would hold the run until someone reads it, and a device could act on
// what it is sent.
#pragma once

#include <cstdint>
#include <functional>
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

// Writes one piece of the content: empty, or the problem that stopped the write.
using PieceWriter = std::function<std::string(std::span<const uint8_t>)>;
// Gives the content to `write` a piece at a time, and the first problem that stopped it,
// whether the writer's or its own: empty when the content is whole.
using ContentProducer = std::function<std::string(const PieceWriter& write)>;

// The same for content made as it is written, so that a file of any size needs no buffer
// of its size: the file is replaced only when `produce` gives no problem, else the problem
// is given back and `path` is as it was.
std::string replace_file_whole(const std::string& path, const ContentProducer& produce,
                               std::span<const FileIdentity> images);

}  // namespace zv::host

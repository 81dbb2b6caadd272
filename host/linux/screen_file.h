// Where the --screen file of a headless run may go: the rule that every file the tool
// writes outside a directory drive follows (host/files), here for the screen.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "host/files/file_identity.h"

namespace zv::host {

// Why the screen must not be written to `path`, or nothing when it may: as
// output_file_refusal().
std::optional<std::string> screen_file_refusal(const std::string& path,
                                               std::span<const FileIdentity> images);

// Writes `content` to `path`, replacing an ordinary file in place, unless the refusal
// objects, before the open or on the open file; nothing is written then. Empty on
// success, else the problem.
std::string write_screen_file(const std::string& path, const std::string& content,
                              std::span<const FileIdentity> images);

}  // namespace zv::host

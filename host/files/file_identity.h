// A host file as the kernel knows it, whatever path or hard link leads to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct stat;

namespace zv::host {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity that `status`, from stat() or fstat(), records.
FileIdentity identity_of(const struct stat& status);

// The identity of the file that `path` leads to, or nothing when it cannot be looked at.
std::optional<FileIdentity> identity_of(const std::string& path);

}  // namespace zv::host

/*
 * Takes a file's identity from its device and inode numbers; stat() follows symbolic links, so a
 * link and its target compare equal.
 */
#include "host/files/file_identity.h"

#include <sys/stat.h>

namespace zv::host {

FileIdentity identity_of(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return identity_of(status);
}

}  // namespace zv::host

// A host file as the kernel knows it, whatever path or hard link leads to it.
#pragma once

#include <cstdint>

namespace zv::host {

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

}  // namespace zv::host

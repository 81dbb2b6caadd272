// The ways a directory drive can open host paths, for tests that must hold in each: the
// kernel's openat2, and the name-by-name walk that takes over where openat2 fails as an
// old kernel (ENOSYS) or a container filter (EPERM) makes it fail.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "host/dos/directory_drive.h"
#include "host/dos/mounts.h"

namespace zv::test {

struct Openat2Mode {
    const char* name;
    zv::host::DirectoryDrive::Openat2 openat2;
};

inline void PrintTo(const Openat2Mode& mode, std::ostream* out) {
    *out << mode.name;
}

inline long openat2_missing(int, const char*, open_how*, size_t) {
    errno = ENOSYS;
    return -1;
}

inline long openat2_filtered(int, const char*, open_how*, size_t) {
    errno = EPERM;
    return -1;
}

inline constexpr Openat2Mode kOpenat2Modes[] = {
    {"Openat2", &zv::host::DirectoryDrive::kernel_openat2},
    {"NoOpenat2", &openat2_missing},
    {"Openat2Filtered", &openat2_filtered},
};

inline std::string openat2_mode_name(const ::testing::TestParamInfo<Openat2Mode>& info) {
    return info.param.name;
}

// The directory `path` as a drive that opens through `mode`; with the kernel's openat2,
// mounted as the tool mounts it.
inline std::unique_ptr<zv::host::Drive> mount_with(const std::filesystem::path& path,
                                                   const Openat2Mode& mode) {
    if (mode.openat2 == &zv::host::DirectoryDrive::kernel_openat2) {
        auto mounted = zv::host::mount_directory(path.string());
        EXPECT_TRUE(mounted.drive) << mounted.error;
        return std::move(mounted.drive);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    return std::make_unique<zv::host::DirectoryDrive>(fd, std::filesystem::canonical(path).string(),
                                                      mode.openat2);
}

}  // namespace zv::test

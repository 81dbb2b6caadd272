// A drive whose root is a host directory, readable and writable, from which no path
// reaches outside (neither by ".." nor by a symbolic link).
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "host/dos/drive.h"

struct open_how;

namespace zv::host {

class DirectoryDrive : public Drive {
  public:
    // The openat2(2) system call, answering as it does: a descriptor, or -1 with errno set.
    using Openat2 = long (*)(int directory_fd, const char* path, open_how* how, size_t size);
    static long kernel_openat2(int directory_fd, const char* path, open_how* how, size_t size);

    // Takes ownership of `root_fd`, an open descriptor of the directory whose canonical
    // path (no symbolic links, no trailing "/" except for "/" itself) is `root_real_path`.
    // `openat2` is the tests' seam: one that fails with ENOSYS or EPERM, as an old kernel or
    // a container filter does, makes the drive walk paths one name at a time instead.
    DirectoryDrive(int root_fd, std::string root_real_path, Openat2 openat2 = kernel_openat2);
    ~DirectoryDrive() override;
    DirectoryDrive(const DirectoryDrive&) = delete;
    DirectoryDrive& operator=(const DirectoryDrive&) = delete;

    uint16_t check_directory(const DosPath& directory) override;
    OpenedFile open(const DosPath& file) override;
    OpenedFile create(const DosPath& file) override;
    // Always 12h: a host directory has no directory entries with clusters to give.
    uint8_t find_first(const DosPath& directory, const std::array<uint8_t, 11>& pattern,
                       std::array<uint8_t, 32>& entry) override;
    // Always 0Fh: there is no volume behind a host directory.
    uint16_t device_parameters(DeviceParameterBlock& block) override;
    uint16_t read_sectors(uint32_t first_sector, uint16_t count,
                          std::span<uint8_t> buffer) override;
    void protect_files(std::vector<FileIdentity> identities) override;

  private:
    struct Lookup;
    struct Entry;
    // The canonical host path, relative to the root, of the directory that the first
    // `count` names of `path` lead to; 3 when there is none inside the root.
    Lookup find_directory(const DosPath& path, size_t count) const;
    // Where `file` lives or would be made: its directory, and the host name in it that its
    // last name matches, if one does. 5 for the root, which is no file; 3 when the directory
    // is not there.
    Entry find_entry(const DosPath& file) const;
    // The canonical relative path that `relative` (a host path below the root) resolves
    // to: 2 when it leads nowhere, 3 when it leads out of the root.
    Lookup canonical(const std::string& relative) const;
    // Opens a canonical relative path ("" for the root), following no symbolic link on the
    // way. -1 with errno set on failure: ELOOP for a link met on the way (one swapped in
    // since `relative` was found), EXDEV for a path that is not plain names joined by "/".
    int open_beneath(const std::string& relative, int flags, unsigned mode = 0) const;
    // open_beneath where openat2 is missing: from the root, each name is opened on its own
    // with O_NOFOLLOW, so that no link anywhere on the path is followed.
    int walk_beneath(const std::string& relative, int flags, unsigned mode) const;
    // The status of what `relative` names, found as open_beneath finds it (never through a
    // link); -1 with errno set as open_beneath sets it.
    int stat_beneath(const std::string& relative, struct stat& status) const;
    bool is_protected(uint64_t device, uint64_t inode) const;

    int root_fd_;
    std::string root_real_path_;
    Openat2 openat2_;
    std::vector<FileIdentity> protected_files_;
};

// The host name in the open directory `directory_fd` that `dos_name` (CP437, either case)
// stands for: an exact match first, then the first case-insensitive match in byte order.
// The descriptor stays open and its read position is not used.
std::optional<std::string> match_host_name(int directory_fd, const std::string& dos_name);

}  // namespace zv::host

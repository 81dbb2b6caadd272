// Holds the process's address space to what it has now plus `extra` bytes, so that a test
// can show that some work does not make room for what a damaged input only claims.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>

namespace zv::test {

// False when the limit could not be set. Meant for the child of a death test: the limit
// stays for the rest of the process.
inline bool hold_address_space(size_t extra) {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    const bool read = statm != nullptr && std::fscanf(statm, "%lu", &pages) == 1;
    if (statm != nullptr) std::fclose(statm);
    if (!read) return false;
    const rlim_t limit = rlim_t{pages} * 4096 + extra;
    const rlimit held{limit, limit};
    return setrlimit(RLIMIT_AS, &held) == 0;
}

}  // namespace zv::test

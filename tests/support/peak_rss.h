// What peak_rss (tests/support/peak_rss.c) reports: the peak resident memory of the one
// program it ran, not counting the pages of the test process that started it.
#pragma once

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

namespace zv::test {

// The peak in KiB that peak_rss wrote to `report`, which is then removed so that a later
// run cannot pass on this one's figure; LONG_MAX when there is none, so that a run that
// was never measured fails every bound.
inline long take_peak_kib(const std::string& report) {
    long kib = LONG_MAX;
    {
        std::ifstream in(report);
        if (!(in >> kib)) kib = LONG_MAX;
    }
    std::filesystem::remove(report);
    return kib;
}

}  // namespace zv::test

// A fixture's bytes opened by the exFAT reader, a failure to open failing the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/exfat/exfat_volume.h"
#include "tests/support/exfat_fixture.h"

namespace zv::test {

inline std::unique_ptr<host::ExfatVolume> open_exfat(const ExfatImage& image) {
    host::ExfatVolume::Opened opened = host::ExfatVolume::open(host::memory_source(image.bytes));
    EXPECT_TRUE(opened.volume) << opened.error;
    return std::move(opened.volume);
}

}  // namespace zv::test

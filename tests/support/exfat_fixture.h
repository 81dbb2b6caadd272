// The committed exFAT fixtures (scripts/exfat_fixtures.sh), unpacked into a temporary
// folder.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::test {

// One fixture unpacked: its image file and its bytes, which a test may patch and write
// back as a damaged copy.
class ExfatImage {
  public:
    explicit ExfatImage(const std::string& fixture) : tree_("exfat-" + fixture) {
        path_ = tree_.path(fixture + ".img").string();
        run_ok("xz -dc '" + std::string(ZV_SOURCE_DIR) + "/tests/host/exfat/fixtures/" + fixture +
               ".img.xz' > '" + path_ + "'");
        bytes = read_bytes(path_);
    }
    const std::string& path() const { return path_; }
    // Writes `bytes` back to the image file.
    void save() const { write_bytes(path_, bytes); }

    std::vector<uint8_t> bytes;

  private:
    TempTree tree_;
    std::string path_;
};

}  // namespace zv::test

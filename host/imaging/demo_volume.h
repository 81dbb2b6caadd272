// The built-in demo volume: a small FAT16 volume with something of every kind to map.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/fat/byte_source.h"
#include "host/fat/sparse_source.h"

namespace zv::host {

// What the demo volume holds, for the help text and the tests.
namespace demo {
inline constexpr uint32_t kTotalSectors = 34000;  // 8,474 clusters of 2 KiB: 136 map lines
inline constexpr const char* kReadme = "README.TXT";
inline constexpr const char* kContiguous = "BIGFILE.DAT";
inline constexpr const char* kFragmented = "FRAGMENT.DAT";  // four fragments
inline constexpr const char* kBackward = "BACKWARD.DAT";    // its chain turns back
inline constexpr const char* kSavedFat = "DEMOFAT.SAV";     // a FAT16 copy for V
inline constexpr const char* kDirectory = "DOCS";
inline constexpr const char* kNestedFile = "DOCS\\NOTES.TXT";
inline constexpr const char* kDeleted = "OLDLOG.TXT";  // deleted: a hole in the map
inline constexpr uint32_t kBadClusters[] = {1000, 1001, 2500};
}  // namespace demo

// The demo volume's bytes, the same every time, in a sparse store: of its 17 MB only the
// few hundred kilobytes that are not zero take memory.
SparseBytes make_sparse_demo_volume();
// The same bytes, all of them in one vector.
std::vector<uint8_t> make_demo_volume();
// A source that reads the demo volume, for the drive and the batch commands of --demo.
std::shared_ptr<const ByteSource> demo_volume_source();

}  // namespace zv::host

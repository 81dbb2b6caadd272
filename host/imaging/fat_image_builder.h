// Builds FAT12, FAT16 and FAT32 volumes in memory: the demo volume, the tests' fixtures
// and the make-image tool. It keeps the directories, the chains and the file data, and
// lays them over a system area from volume_format.h; the volume reader reads it all back.
//
//   FatImageBuilder builder(Geometry::fat16(34000));
//   builder.add_directory("DOCS");
//   builder.add_file("DOCS\\NOTES.TXT", "hello");
//   builder.add_file("SPLIT.DAT", bytes, {40, 41, 90, 12});  // a chain in that order
//   builder.mark_bad(100);
//   builder.set_fat_entry(41, 0);                             // break the chain
//   std::vector<uint8_t> image = builder.image();
//
// Names are 8.3 DOS names, upper case; paths separate with "\" or "/". Misuse (a name that
// exists, a parent that does not, a cluster that is taken) throws std::invalid_argument.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/fat/fat_layout.h"
#include "host/fat/fat_volume.h"
#include "host/fat/sparse_source.h"
#include "host/imaging/volume_format.h"

namespace zv::host {

class FatImageBuilder {
  public:
    // Formats an empty volume. Throws std::invalid_argument when the geometry fails the
    // reader's boot sector checks or gives a cluster count of another FAT type.
    explicit FatImageBuilder(const Geometry& geometry);

    const FatLayout& layout() const { return layout_; }

    // Writes a file of `bytes`. Its chain is `clusters` in that order when given (free
    // data clusters, exactly as many as the size needs), else the lowest free clusters.
    // Gives the chain; an empty file has none and records cluster 0.
    std::vector<uint32_t> add_file(std::string_view path, std::span<const uint8_t> bytes,
                                   std::vector<uint32_t> clusters = {},
                                   uint8_t attributes = dir_entry::kArchive);
    std::vector<uint32_t> add_file(std::string_view path, std::string_view text,
                                   std::vector<uint32_t> clusters = {},
                                   uint8_t attributes = dir_entry::kArchive);
    // Makes an empty directory with its "." and ".." entries; gives its first cluster.
    uint32_t add_directory(std::string_view path);
    // Puts a volume label entry in the root and in the boot sector (at most 11 bytes).
    void add_volume_label(std::string_view label);
    // Deletes a file or an empty directory as DOS does: the entry's first byte becomes E5h
    // and its chain is freed; the data stays in the clusters.
    void delete_file(std::string_view path);
    // Lets a test change the directory entry of `path` as it stands on the volume, e.g.
    // its starting cluster or size. The FAT is not touched.
    void patch_entry(std::string_view path, const std::function<void(RawDirectoryEntry&)>& patch);

    void mark_bad(uint32_t cluster);
    // Any value in any entry, 0 and 1 included; for FAT32 the whole 32 bits are stored.
    void set_fat_entry(uint32_t cluster, uint32_t value);
    uint32_t fat_entry(uint32_t cluster) const;
    // The value that ends a chain (FFFh, FFFFh, 0FFFFFFFh) and that marks a bad cluster.
    uint32_t end_of_chain() const;
    uint32_t bad_cluster() const;

    // The volume as bytes, or written to `path` (throws std::runtime_error on failure).
    std::vector<uint8_t> image() const&;
    std::vector<uint8_t> image() &&;
    void write_to(const std::string& path) const;
    // The same bytes in a sparse store, where only the pages that are not zero take memory.
    // On a builder that is done with, std::move(builder).sparse_image() hands over its own
    // store instead of a copy; the builder is then empty, and image() or sparse_image()
    // again throws std::invalid_argument.
    SparseBytes sparse_image() const&;
    SparseBytes sparse_image() &&;

  private:
    struct Directory {
        std::vector<RawDirectoryEntry> entries;
        std::vector<uint32_t> clusters;  // empty for the fixed root of FAT12 and FAT16
        std::set<ShortName> names;       // live entries, so lookups stay fast in big ones
    };
    struct Place {
        size_t directory = 0;
        size_t entry = 0;
    };

    size_t directory_at(const std::vector<std::string>& parts) const;
    Place find(std::string_view path) const;
    RawDirectoryEntry& add_entry(size_t directory, const ShortName& name);
    std::vector<uint32_t> allocate(size_t count);
    void link(const std::vector<uint32_t>& chain);
    void write_cluster_data(const std::vector<uint32_t>& chain, std::span<const uint8_t> bytes);
    // Writes the boot sector, the FATs and every directory entry as they stand now into
    // `image`, a copy of image_ or image_ itself.
    void lay_out_tables(SparseBytes& image) const;

    Geometry geometry_;
    FatLayout layout_;
    // The whole volume. Cluster data is written into it as files are added; the boot
    // sector, FATs and directory entries, which change until the end, only by image().
    SparseBytes image_;
    std::vector<uint32_t> fat_;           // every entry, 0 to last cluster
    std::vector<Directory> directories_;  // the root first
    std::map<uint32_t, size_t> directory_by_cluster_;
    std::string label_ = "NO NAME    ";
};

}  // namespace zv::host

// A read-only exFAT volume: its boot region, the active FAT, the allocation bitmap, the
// up-case table and its directories' entry sets, each checked as it is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/exfat/entry_set.h"
#include "host/exfat/exfat_boot.h"
#include "host/exfat/exfat_fault.h"
#include "host/exfat/up_case.h"
#include "host/fat/byte_source.h"

namespace zv::host {

struct ClusterRun {
    uint32_t first = 0;
    uint32_t count = 0;
    bool operator==(const ClusterRun&) const = default;
};

// The clusters of one chain or contiguous run, in file order, as far as they could be
// followed, and what stopped them short.
struct ClusterWalk {
    std::vector<ClusterRun> runs;
    std::vector<ExfatFault> faults;
    uint64_t cluster_total() const;
};

// Where a directory's entries lie: the root has no stream extension, so its length is
// its chain's.
struct ExfatDirectory {
    uint32_t first_cluster = 0;
    std::optional<uint64_t> data_length;  // none for the root
    bool no_fat_chain = false;
};

struct ExfatListing {
    std::vector<ExfatEntry> entries;  // every file and directory, deleted ones included
    std::vector<ExfatFault> faults;   // of the directory's chain and its entry sets
};

struct ExfatFound {
    std::optional<ExfatEntry> entry;  // set when found; the root itself has none
    bool is_root = false;
    std::string error;  // which part of the path was not found
};

class ExfatVolume {
  public:
    struct Opened {
        std::unique_ptr<ExfatVolume> volume;  // set on success
        std::string error;                    // one line naming the problem
    };

    // Opens the exFAT volume that `source` holds from its byte 0. Fails when neither boot
    // region is good or the root directory cannot be read; other damage is kept as
    // faults() and the volume is still read.
    static Opened open(std::shared_ptr<const ByteSource> source);

    const ExfatGeometry& geometry() const { return geometry_; }
    // The bytes the volume was opened from: geometry()'s offsets count from its byte 0.
    const ByteSource& source() const { return *source_; }
    // True when the main boot region was bad and its backup gave the geometry.
    bool uses_backup_boot() const { return uses_backup_; }
    // The volume label, UTF-8; empty when there is none.
    const std::string& label() const { return label_; }
    // What open() found wrong with the boot region, the FAT's first entries, the bitmap
    // and the up-case table.
    const std::vector<ExfatFault>& faults() const { return faults_; }
    const UpCaseTable& up_case() const { return up_case_; }
    // The bitmap's and the up-case table's clusters, as their root entries give them.
    const ClusterWalk& bitmap_clusters() const { return bitmap_walk_; }
    const ClusterWalk& up_case_clusters() const { return up_case_walk_; }

    // The active FAT's value for `cluster` (0 to the last cluster); nothing when the
    // image cannot give it.
    std::optional<uint32_t> fat_entry(uint32_t cluster) const;
    // The active FAT's values from entry `first` on, as many as `values` holds; false when
    // the image cannot give them all.
    bool read_fat(uint32_t first, std::span<uint32_t> values) const;
    // Whether the bitmap marks heap cluster `cluster` used; false outside the heap, and
    // where the bitmap cannot be read.
    bool is_allocated(uint32_t cluster) const;
    // Heap clusters that the bitmap marks free.
    uint32_t free_count() const;
    // The allocation bitmap's bytes from byte `first_byte` on, as many as `bytes` holds:
    // bit k of byte n stands for cluster 2 + 8n + k. The bitmap is read where it lies,
    // never held whole. False when the volume has no bitmap that open() could use, or the
    // image cannot give the bytes.
    bool read_bitmap(uint64_t first_byte, std::span<uint8_t> bytes) const;

    // The clusters of a chain from `first_cluster` that DataLength `data_length` needs
    // (`no_fat_chain`: that many from `first_cluster` on); none of a known length ends
    // at the FAT's end-of-chain value. Every walk ends within the cluster count.
    ClusterWalk clusters_of(uint32_t first_cluster, std::optional<uint64_t> data_length,
                            bool no_fat_chain) const;
    // The clusters of `entry`; for one in use, a cluster that the bitmap marks free is a
    // fault too.
    ClusterWalk clusters_of(const ExfatEntry& entry) const;

    // Hears the runs of a walk one at a time, in file order.
    using RunSink = std::function<void(const ClusterRun& run)>;
    // The walk of clusters_of(first_cluster, data_length, no_fat_chain), handed to `take` a
    // run at a time (a chain's consecutive clusters make one run), so that a file of
    // millions of fragments costs no memory; gives the walk's faults.
    std::vector<ExfatFault> walk_runs(uint32_t first_cluster, std::optional<uint64_t> data_length,
                                      bool no_fat_chain, const RunSink& take) const;
    // The clusters of `run` (heap clusters) that the bitmap marks free, as runs in order.
    void free_in_bitmap(const ClusterRun& run, const RunSink& take) const;

    ExfatDirectory root() const { return {geometry_.root_cluster, std::nullopt, false}; }
    static ExfatDirectory directory_of(const ExfatEntry& entry) {
        return {entry.first_cluster, entry.data_length, entry.no_fat_chain};
    }
    // Every entry set of `directory`, checked: SetChecksum, NameHash, ValidDataLength.
    ExfatListing list(const ExfatDirectory& directory) const;

    // The entry in use that `path` names ("/" or "\" between names, any case as the
    // volume's up-case table folds it; empty or "/" is the root).
    ExfatFound find(const std::string& path) const;

  private:
    ExfatVolume(std::shared_ptr<const ByteSource> source, ExfatGeometry geometry)
        : source_(std::move(source)), geometry_(geometry) {}
    // Whether the first `length` bytes of a walk's clusters lie within the image.
    bool lies_within_image(const ClusterWalk& walk, uint64_t length) const;
    // The bytes of a walk's clusters, cut to `length` bytes when it is given; for a
    // directory (`to_end_of_directory`), cut again a set's longest after the first
    // end-of-directory entry.
    std::optional<std::vector<uint8_t>> read_walk(const ClusterWalk& walk,
                                                  std::optional<uint64_t> length,
                                                  bool to_end_of_directory = false) const;
    ExfatListing list_with(const ExfatDirectory& directory, const UpCaseTable& table,
                           std::vector<uint8_t>* system_entries) const;
    void read_system_files(const std::vector<uint8_t>& system_entries);

    std::shared_ptr<const ByteSource> source_;
    ExfatGeometry geometry_;
    bool uses_backup_ = false;
    std::string label_;
    std::vector<ExfatFault> faults_;
    UpCaseTable up_case_;
    bool has_bitmap_ = false;  // the bitmap's clusters lie whole within the image
    ClusterWalk bitmap_walk_;
    ClusterWalk up_case_walk_;
    // One piece of the FAT, read on demand: a FAT of millions of entries is never held.
    mutable uint64_t fat_block_index_ = UINT64_MAX;
    mutable std::vector<uint8_t> fat_block_;
    // The same for the bitmap, which is a bit a cluster: 32 MiB on the largest volumes.
    mutable uint64_t bitmap_block_index_ = UINT64_MAX;
    mutable std::vector<uint8_t> bitmap_block_;
};

}  // namespace zv::host

// The runs of free clusters, told apart as a pass over the FAT meets the free entries in
// ascending order: how many there are, and the largest.
#pragma once

#include <cstdint>

namespace zv::batch {

struct FreeRuns {
    uint64_t runs = 0;
    uint64_t largest = 0;        // its clusters; 0 when no cluster is free
    uint32_t largest_first = 0;  // its first cluster; the lowest of runs of equal length
};

class FreeRunTally {
  public:
    // Counts `count` clusters from `first` on as free. Clusters come in ascending order,
    // each once; a run that goes on from the last one lengthens it.
    void add(uint32_t first, uint32_t count) {
        if (first != next_ || !open_) {
            close();
            first_ = first;
            open_ = true;
        }
        next_ = uint64_t{first} + count;
    }

    // The runs counted so far, the one still open among them.
    FreeRuns finish() {
        close();
        return runs_;
    }

  private:
    void close() {
        if (!open_) return;
        open_ = false;
        ++runs_.runs;
        const uint64_t length = next_ - first_;
        if (length > runs_.largest) {
            runs_.largest = length;
            runs_.largest_first = first_;
        }
    }

    FreeRuns runs_;
    uint32_t first_ = 0;
    uint64_t next_ = 0;  // one past the open run's last cluster
    bool open_ = false;
};

}  // namespace zv::batch

// A volume held in memory a page at a time: only the pages that hold something other than
// zeros take memory. A FAT volume is mostly free space, so a volume of many megabytes that
// a builder makes (the demo volume) lives in the few hundred kilobytes it really holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "host/fat/byte_source.h"

namespace zv::host {

class SparseBytes {
  public:
    static constexpr size_t kPageSize = 4096;

    // `size` bytes, all zero, none of them held.
    explicit SparseBytes(uint64_t size = 0);
    SparseBytes(const SparseBytes& other);
    SparseBytes& operator=(const SparseBytes& other);
    // The moved-from store is empty (size 0).
    SparseBytes(SparseBytes&& other) noexcept;
    SparseBytes& operator=(SparseBytes&& other) noexcept;
    ~SparseBytes();

    uint64_t size() const { return size_; }
    // Pages that take memory now; for the tests and the benchmarks.
    size_t pages_held() const;

    // Each of these needs `offset` plus the length within size(), else throws
    // std::out_of_range and changes nothing.
    //
    // Writes `bytes` at `offset`. A page that is not held stays so when all that would be
    // written into it is zeros.
    void write(uint64_t offset, std::span<const uint8_t> bytes);
    // Makes `length` bytes from `offset` zero, giving back the pages that it covers whole.
    void zero(uint64_t offset, uint64_t length);
    // Copies the bytes from `offset` into `buffer`; pages not held read as zeros.
    void read(uint64_t offset, std::span<uint8_t> buffer) const;

    // Every byte, in one vector of size().
    std::vector<uint8_t> to_vector() const;

  private:
    using Page = std::array<uint8_t, kPageSize>;
    void check_range(uint64_t offset, uint64_t length) const;

    uint64_t size_ = 0;
    std::vector<std::unique_ptr<Page>> pages_;  // one slot per page, null while not held
};

// A read-only source over `bytes`, which it keeps; it reads as memory_source would read
// the same bytes.
std::shared_ptr<const ByteSource> sparse_source(SparseBytes bytes);

}  // namespace zv::host

// The check's tables of one slot per cluster. They start all zero and take memory only
// where they are written: a large table comes from calloc, whose fresh pages stay
// unmapped until first touched, so the clusters of a mostly free volume cost next to
// nothing. A table that cannot be had throws std::bad_alloc, which the check reports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace zv::batch {

// `size` slots of T, every one zero at first. T must be an integer type.
template <typename T>
class ZeroedTable {
  public:
    ZeroedTable() = default;
    explicit ZeroedTable(size_t size)
        : slots_(static_cast<T*>(std::calloc(size == 0 ? 1 : size, sizeof(T)))), size_(size) {
        if (!slots_) throw std::bad_alloc();
    }

    size_t size() const { return size_; }
    T& operator[](size_t i) { return slots_.get()[i]; }
    const T& operator[](size_t i) const { return slots_.get()[i]; }

  private:
    struct Free {
        void operator()(T* slots) const { std::free(slots); }
    };
    std::unique_ptr<T[], Free> slots_;
    size_t size_ = 0;
};

// One bit per cluster, every one clear at first.
class ClusterBits {
  public:
    ClusterBits() = default;
    explicit ClusterBits(size_t size) : words_((size + 63) / 64) {}

    bool test(uint32_t cluster) const { return (words_[cluster >> 6] >> (cluster & 63)) & 1; }
    void set(uint32_t cluster) { words_[cluster >> 6] |= uint64_t{1} << (cluster & 63); }

  private:
    ZeroedTable<uint64_t> words_;
};

}  // namespace zv::batch

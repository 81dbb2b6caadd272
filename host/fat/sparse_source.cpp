/*
 * Keeps a byte store as a table of page slots, where a null slot stands for a page of zeros.
 * Writing, zeroing and reading all check their range first, then walk it one page piece at a time
 * through the same helper, so the page arithmetic is in one place. Pages are allocated by the
 * first write that brings a nonzero byte and given back by zeroing. The source adapter at the end
 * owns its store and turns reads beyond the end into short reads, where the store itself would
 * throw.
 */
#include "host/fat/sparse_source.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace zv::host {
namespace {

bool all_zero(std::span<const uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Calls `piece(page, at, done, length)` for each page that [offset, offset + length)
// touches: `at` is the offset within the page, `done` the bytes of the range before it.
template <typename Piece>
void for_each_piece(uint64_t offset, uint64_t length, Piece piece) {
    uint64_t done = 0;
    while (done < length) {
        const uint64_t here = offset + done;
        const size_t page = static_cast<size_t>(here / SparseBytes::kPageSize);
        const size_t at = static_cast<size_t>(here % SparseBytes::kPageSize);
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(SparseBytes::kPageSize - at, length - done));
        piece(page, at, static_cast<size_t>(done), n);
        done += n;
    }
}

class SparseSource : public ByteSource {
  public:
    explicit SparseSource(SparseBytes bytes) : bytes_(std::move(bytes)) {}
    uint64_t size() const override { return bytes_.size(); }
    ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        // The length is cut to what is left, so the store's range check cannot throw here. With
        // 5000 bytes, a 512-byte read at 4990 gives 10 bytes and Short.
        if (offset >= bytes_.size())
            return {buffer.empty() ? ReadStatus::Complete : ReadStatus::Short, 0};
        const size_t n =
            static_cast<size_t>(std::min<uint64_t>(bytes_.size() - offset, buffer.size()));
        bytes_.read(offset, buffer.first(n));
        return {n == buffer.size() ? ReadStatus::Complete : ReadStatus::Short, n};
    }

  private:
    SparseBytes bytes_;
};

}  // namespace

SparseBytes::SparseBytes(uint64_t size)
    : size_(size), pages_(static_cast<size_t>((size + kPageSize - 1) / kPageSize)) {}

SparseBytes::SparseBytes(const SparseBytes& other) : size_(other.size_) {
    pages_.reserve(other.pages_.size());
    for (const auto& page : other.pages_) {
        pages_.push_back(page ? std::make_unique<Page>(*page) : nullptr);
    }
}

SparseBytes& SparseBytes::operator=(const SparseBytes& other) {
    // The copy is complete before it is moved in, so an allocation that throws leaves this store
    // as it was.
    if (this != &other) *this = SparseBytes(other);
    return *this;
}

SparseBytes::SparseBytes(SparseBytes&& other) noexcept
    : size_(std::exchange(other.size_, 0)), pages_(std::move(other.pages_)) {
    // Size and slots go to nothing together, since the range check relies on size_ matching the
    // slots.
    other.pages_.clear();
}

SparseBytes& SparseBytes::operator=(SparseBytes&& other) noexcept {
    size_ = std::exchange(other.size_, 0);
    pages_ = std::move(other.pages_);
    other.pages_.clear();
    return *this;
}

SparseBytes::~SparseBytes() = default;

size_t SparseBytes::pages_held() const {
    return static_cast<size_t>(std::count_if(pages_.begin(), pages_.end(),
                                             [](const auto& page) { return page != nullptr; }));
}

void SparseBytes::check_range(uint64_t offset, uint64_t length) const {
    // Subtracting, rather than adding offset and length, keeps a huge length from wrapping past
    // the test. An empty range at exactly size_ passes.
    if (offset > size_ || length > size_ - offset) {
        throw std::out_of_range("bytes " + std::to_string(offset) + " to " +
                                std::to_string(offset + length) + " of a store of " +
                                std::to_string(size_));
    }
}

void SparseBytes::write(uint64_t offset, std::span<const uint8_t> bytes) {
    // Must come before the walk, which indexes pages_ unchecked.
    check_range(offset, bytes.size());
    for_each_piece(offset, bytes.size(), [&](size_t page, size_t at, size_t done, size_t n) {
        const std::span<const uint8_t> piece = bytes.subspan(done, n);
        if (!pages_[page]) {
            // Only a page not yet held can skip zeros; on a held page they must overwrite the old
            // bytes.
            if (all_zero(piece)) return;
            pages_[page] = std::make_unique<Page>();  // value-initialised: zeros
        }
        std::memcpy(pages_[page]->data() + at, piece.data(), n);
    });
}

void SparseBytes::zero(uint64_t offset, uint64_t length) {
    check_range(offset, length);
    for_each_piece(offset, length, [&](size_t page, size_t at, size_t, size_t n) {
        if (!pages_[page]) return;
        // A piece of full page size starts at 0 within its page, so nothing else is lost with it.
        // A page covered in part stays held, even if only zeros remain.
        if (n == kPageSize) {
            pages_[page].reset();
        } else {
            std::memset(pages_[page]->data() + at, 0, n);
        }
    });
}

void SparseBytes::read(uint64_t offset, std::span<uint8_t> buffer) const {
    check_range(offset, buffer.size());
    for_each_piece(offset, buffer.size(), [&](size_t page, size_t at, size_t done, size_t n) {
        uint8_t* out = buffer.data() + done;
        if (pages_[page]) {
            std::memcpy(out, pages_[page]->data() + at, n);
        } else {
            std::memset(out, 0, n);
        }
    });
}

std::vector<uint8_t> SparseBytes::to_vector() const {
    std::vector<uint8_t> bytes(static_cast<size_t>(size_));
    read(0, bytes);
    return bytes;
}

std::shared_ptr<const ByteSource> sparse_source(SparseBytes bytes) {
    return std::make_shared<SparseSource>(std::move(bytes));
}

}  // namespace zv::host

// The sparse store: the bytes of a plain vector after the same writes, in as few pages as
// hold something; and the source over it, which reads as a memory source does.
#include "host/fat/sparse_source.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zv::host {
namespace {

constexpr uint64_t kPage = SparseBytes::kPageSize;

struct Step {
    enum Kind { Write, Zero } kind;
    uint64_t offset;
    uint64_t length;
    uint8_t value;  // the byte written, for Write
};

struct StoreCase {
    const char* name;
    uint64_t size;
    std::vector<Step> steps;
    size_t pages_held;
};

TEST(SparseBytes, ReadsAsAPlainVectorAfterTheSameWritesAndHoldsOnlyWhatIsNotZero) {
    const StoreCase cases[] = {
        {"nothing_written", 3 * kPage, {}, 0},
        {"zeros_into_pages_not_held", 3 * kPage, {{Step::Write, 10, 2 * kPage, 0}}, 0},
        {"one_byte", 3 * kPage, {{Step::Write, kPage + 5, 1, 0xAB}}, 1},
        {"across_a_page_edge", 3 * kPage, {{Step::Write, kPage - 3, 6, 0x11}}, 2},
        {"zeros_over_held_bytes",
         2 * kPage,
         {{Step::Write, 100, 50, 0x22}, {Step::Write, 120, 10, 0}},
         1},
        {"zero_part_of_a_page_keeps_it",
         2 * kPage,
         {{Step::Write, 0, 200, 0x33}, {Step::Zero, 50, 100, 0}},
         1},
        {"zero_a_whole_page_gives_it_back",
         3 * kPage,
         {{Step::Write, 0, 3 * kPage, 0x44}, {Step::Zero, 10, 2 * kPage, 0}},
         2},
        {"zero_where_nothing_is_held", 2 * kPage, {{Step::Zero, 0, 2 * kPage, 0}}, 0},
        {"the_last_page_in_part",
         2 * kPage + 7,
         {{Step::Write, 2 * kPage, 7, 0x55}, {Step::Write, kPage - 1, 1, 0x66}},
         2},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        SparseBytes store(c.size);
        std::vector<uint8_t> plain(c.size, 0);
        for (const Step& step : c.steps) {
            if (step.kind == Step::Write) {
                // Bytes that differ along the run, so a piece put at the wrong place shows;
                // a value of 0 writes zeros throughout.
                std::vector<uint8_t> bytes(step.length);
                for (size_t i = 0; i < bytes.size(); ++i)
                    bytes[i] = step.value == 0 ? 0 : static_cast<uint8_t>(step.value + i % 251);
                store.write(step.offset, bytes);
                std::memcpy(plain.data() + step.offset, bytes.data(), bytes.size());
            } else {
                store.zero(step.offset, step.length);
                std::memset(plain.data() + step.offset, 0, step.length);
            }
        }
        EXPECT_EQ(store.size(), c.size);
        EXPECT_EQ(store.to_vector(), plain);
        EXPECT_EQ(store.pages_held(), c.pages_held);
        // A read that starts and ends inside pages, held or not.
        if (c.size > kPage + 20) {
            std::vector<uint8_t> middle(kPage + 10, 0xEE);
            store.read(10, middle);
            EXPECT_EQ(middle, std::vector<uint8_t>(plain.begin() + 10, plain.begin() + 20 + kPage));
        }
        // A copy is a store of its own.
        SparseBytes copy = store;
        copy.write(0, std::vector<uint8_t>{0x77});
        EXPECT_EQ(store.to_vector(), plain);
    }
}

TEST(SparseBytes, RefusesRangesBeyondItsEndAndChangesNothing) {
    SparseBytes store(kPage + 10);
    const std::vector<uint8_t> two{1, 2};
    EXPECT_THROW(store.write(kPage + 9, two), std::out_of_range);
    EXPECT_THROW(store.write(UINT64_MAX, two), std::out_of_range);
    EXPECT_THROW(store.zero(5, UINT64_MAX), std::out_of_range);
    std::vector<uint8_t> eleven(11);
    EXPECT_THROW(store.read(kPage, eleven), std::out_of_range);
    EXPECT_EQ(store.pages_held(), 0u);
    store.write(kPage + 8, two);  // the last two bytes
    EXPECT_EQ(store.to_vector().back(), 2);
}

TEST(SparseBytes, MovingHandsOverThePagesAndLeavesAnEmptyStore) {
    SparseBytes store(2 * kPage);
    store.write(kPage, std::vector<uint8_t>{9});
    SparseBytes moved = std::move(store);
    EXPECT_EQ(moved.pages_held(), 1u);
    EXPECT_EQ(moved.to_vector()[kPage], 9);
    EXPECT_EQ(store.size(), 0u);  // NOLINT(bugprone-use-after-move): the promise under test
    EXPECT_EQ(store.pages_held(), 0u);
}

TEST(SparseSource, ReadsAsAMemorySourceOfTheSameBytes) {
    SparseBytes store(kPage + 100);
    std::vector<uint8_t> plain(kPage + 100, 0);
    for (uint64_t at : {uint64_t{0}, kPage - 1, kPage + 99}) {
        store.write(at, std::vector<uint8_t>{static_cast<uint8_t>(at + 1)});
        plain[at] = static_cast<uint8_t>(at + 1);
    }
    const auto sparse = sparse_source(store);
    const auto memory = memory_source(plain);
    ASSERT_EQ(sparse->size(), memory->size());
    struct Read {
        const char* name;
        uint64_t offset;
        size_t length;
    };
    const Read reads[] = {
        {"whole", 0, kPage + 100},
        {"across_the_page_edge", kPage - 2, 4},
        {"running_past_the_end", kPage + 90, 20},
        {"at_the_end", kPage + 100, 1},
        {"nothing_at_the_end", kPage + 100, 0},
        // An empty buffer has no storage at all: nothing may be copied into it.
        {"nothing_inside", 5, 0},
        {"far_beyond", UINT64_MAX, 3},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> a(r.length, 0xCC);
        std::vector<uint8_t> b(r.length, 0xCC);
        const ReadOutcome got = sparse->read_at(r.offset, a);
        const ReadOutcome want = memory->read_at(r.offset, b);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.bytes, want.bytes);
        EXPECT_EQ(a, b);
        if (r.length == 0 && r.offset <= memory->size()) {
            EXPECT_EQ(want.status, ReadStatus::Complete);
        }
    }
}

}  // namespace
}  // namespace zv::host

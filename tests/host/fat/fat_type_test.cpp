// The per-type FAT tables: where each type draws its lines between a link, a bad cluster
// and the end of a chain, which cluster count makes which type, and how an entry sits in
// the FAT's bytes.
#include "host/fat/fat_type.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace zv::host {
namespace {

enum class Kind { Free, Link, Bad, End };

Kind kind_of(const FatTypeTraits& traits, uint32_t entry) {
    if (traits.is_free(entry)) return Kind::Free;
    if (traits.is_bad(entry)) return Kind::Bad;
    if (traits.is_end_of_chain(entry)) return Kind::End;
    return Kind::Link;
}

TEST(FatTypeTraits, EachTypeSortsItsEntriesAtItsOwnLimits) {
    struct Case {
        const char* name;
        FatType type;
        uint32_t entry;
        Kind kind;
    };
    const Case cases[] = {
        {"fat12_free", FatType::Fat12, 0x000, Kind::Free},
        {"fat12_last_link", FatType::Fat12, 0xFF6, Kind::Link},
        {"fat12_bad", FatType::Fat12, 0xFF7, Kind::Bad},
        {"fat12_first_end", FatType::Fat12, 0xFF8, Kind::End},
        {"fat12_all_ones_ends", FatType::Fat12, 0xFFF, Kind::End},
        {"fat16_fat12_bad_is_a_link", FatType::Fat16, 0xFF7, Kind::Link},
        {"fat16_last_link", FatType::Fat16, 0xFFF6, Kind::Link},
        {"fat16_bad", FatType::Fat16, 0xFFF7, Kind::Bad},
        {"fat16_first_end", FatType::Fat16, 0xFFF8, Kind::End},
        {"fat32_fat16_end_is_a_link", FatType::Fat32, 0xFFF8, Kind::Link},
        {"fat32_last_link", FatType::Fat32, 0x0FFFFFF6, Kind::Link},
        {"fat32_bad", FatType::Fat32, 0x0FFFFFF7, Kind::Bad},
        {"fat32_first_end", FatType::Fat32, 0x0FFFFFF8, Kind::End},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kind_of(fat_traits(c.type), c.entry), c.kind) << c.name;
    }
    for (const FatType type : {FatType::Fat12, FatType::Fat16, FatType::Fat32}) {
        const FatTypeTraits& traits = fat_traits(type);
        EXPECT_EQ(traits.type, type) << traits.name;
        EXPECT_TRUE(traits.is_end_of_chain(traits.end_of_chain())) << traits.name;
    }
}

TEST(FatTypeTraits, TheClusterCountDecidesTheType) {
    struct Case {
        uint32_t clusters;
        FatType type;
    };
    const Case cases[] = {
        {1, FatType::Fat12},          {4084, FatType::Fat12},  {4085, FatType::Fat16},
        {65524, FatType::Fat16},      {65525, FatType::Fat32}, {0x0FFFFFF5, FatType::Fat32},
        {UINT32_MAX, FatType::Fat32},
    };
    for (const Case& c : cases) EXPECT_EQ(fat_type_for(c.clusters), c.type) << c.clusters;
}

TEST(FatTypeTraits, EntriesWrittenSideBySideReadBackWithoutTouchingTheirNeighbours) {
    // Over stale bytes, written first to last and last to first: a FAT12 half byte that
    // spills into either neighbour, or keeps a stale bit, reads back wrong somewhere.
    for (const FatType type : {FatType::Fat12, FatType::Fat16, FatType::Fat32}) {
        const FatTypeTraits& traits = fat_traits(type);
        const std::array<uint32_t, 5> values = {traits.entry_mask, 0x123 & traits.entry_mask, 0,
                                                0xABC & traits.entry_mask, traits.bad};
        for (const bool backwards : {false, true}) {
            std::vector<uint8_t> fat(static_cast<size_t>(traits.fat_bytes(values.size())), 0x5A);
            for (uint32_t i = 0; i < values.size(); ++i) {
                const uint32_t n = backwards ? static_cast<uint32_t>(values.size()) - 1 - i : i;
                traits.write_entry(n, std::span(fat).subspan(traits.entry_offset(n)), values[n]);
            }
            for (uint32_t n = 0; n < values.size(); ++n) {
                EXPECT_EQ(traits.read_entry(n, std::span(fat).subspan(traits.entry_offset(n))),
                          values[n])
                    << traits.name << (backwards ? " backwards" : " forwards") << ", entry " << n;
            }
        }
    }
    // FAT32 keeps the reserved top bits it is given but reads only the low 28.
    std::array<uint8_t, 4> entry{};
    kFat32Traits.write_entry(7, entry, 0xF0000005);
    EXPECT_EQ(entry, (std::array<uint8_t, 4>{0x05, 0x00, 0x00, 0xF0}));
    EXPECT_EQ(kFat32Traits.read_entry(7, entry), 5u);
}

}  // namespace
}  // namespace zv::host

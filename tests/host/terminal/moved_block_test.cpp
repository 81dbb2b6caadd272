// The search for rows that moved together, on screens whose rows are one byte each: a
// letter stands for a whole row's cells.
#include "host/terminal/moved_block.h"

#include <gtest/gtest.h>

#include <string_view>

namespace zv::host {
namespace {

std::span<const uint8_t> rows_of(std::string_view rows) {
    return {reinterpret_cast<const uint8_t*>(rows.data()), rows.size()};
}

constexpr ScrollDirections kBoth{.up = true, .down = true};
constexpr int kUp = 1;
constexpr int kDown = -1;

TEST(MovedBlock, TheScrollThatSavesMostRows) {
    const struct {
        const char* name;
        std::string_view shown;
        std::string_view wanted;
        ScrollDirections directions;
        std::optional<MovedBlock> block;
    } cases[] = {
        {"nothing changed", "ABCDEFGHIJ", "ABCDEFGHIJ", kBoth, std::nullopt},
        {"every row new", "ABCDEFGHIJ", "KLMNOPQRST", kBoth, std::nullopt},
        {"the whole screen up one", "ABCDEFGHIJ", "BCDEFGHIJK", kBoth, MovedBlock{0, 9, 1, kUp}},
        {"the whole screen down one", "ABCDEFGHIJ", "ZABCDEFGHI", kBoth,
         MovedBlock{0, 9, 1, kDown}},
        {"Down in the viewer: the map up one, above a status line that stays",
         "abcdefghijklmnopqrstuvwxS", "bcdefghijklmnopqrstuvwxyS", kBoth,
         MovedBlock{0, 23, 1, kUp}},
        {"...and one that changes too", "abcdefghijklmnopqrstuvwxS", "bcdefghijklmnopqrstuvwxyT",
         kBoth, MovedBlock{0, 23, 1, kUp}},
        {"two lines up between a fixed first and last row", "HabcdefghS", "HcdefghxyS", kBoth,
         MovedBlock{1, 8, 2, kUp}},
        {"two rows moved by two gain nothing", "ABCDEFGHIJ", "CDxxxxxxxx", kBoth, std::nullopt},
        {"three rows moved by two gain one", "ABCDEFGHIJ", "CDExxxxxxx", kBoth,
         MovedBlock{0, 4, 2, kUp}},
        {"blank rows moved onto blank rows save nothing", "ABBBBBBBBB", "BBBBBBBBBB", kBoth,
         std::nullopt},
        {"the larger of two blocks", "ABCDEFGHIJ", "BCxyDEFGHI", kBoth, MovedBlock{3, 9, 1, kDown}},
        {"equal gains: up, which is weighed first", "ABCDEFGHIJ", "BCDExyFGHI", kBoth,
         MovedBlock{0, 4, 1, kUp}},
        {"...and down where the terminal cannot scroll up",
         "ABCDEFGHIJ",
         "BCDExyFGHI",
         {.down = true},
         MovedBlock{5, 9, 1, kDown}},
        {"no ind: no scroll up", "ABCDEFGHIJ", "BCDEFGHIJK", {.down = true}, std::nullopt},
        {"no ri: no scroll down", "ABCDEFGHIJ", "ZABCDEFGHI", {.up = true}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(best_moved_block(rows_of(c.shown), rows_of(c.wanted), 1, c.directions), c.block)
            << c.name;
    }
}

// Rows are compared whole: a block whose rows differ from where they were in any byte has
// not moved.
TEST(MovedBlock, RowsMatchInEveryByte) {
    // Four rows of two bytes: "cd" and "ef" move up by one, "gh" comes in, "XY" stays.
    EXPECT_EQ(best_moved_block(rows_of("abcdefXY"), rows_of("cdefghXY"), 2, kBoth),
              (MovedBlock{0, 2, 1, kUp}));
    EXPECT_EQ(best_moved_block(rows_of("abcdefXY"), rows_of("cdeXghXY"), 2, kBoth), std::nullopt);
}

}  // namespace
}  // namespace zv::host

// The texts that --owner reads from outside: its LIST and a GNU ddrescue map file, with
// every fault named by its word or its line.
#include "batch/owner_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::batch {
namespace {

TEST(OwnerList, NumbersAndRangesUpTo2To64) {
    // The last word is 2^64 - 1, the largest value a range end can hold. A single number becomes a
    // range with both ends equal, as 26 gives {26, 26}, so 7-7 and 7 mean the same. The ranges
    // keep the order of the words, neither sorted nor merged.
    const OwnerList list = parse_owner_list({"26", "100-200", "7-7", "0", "18446744073709551615"});
    ASSERT_EQ(list.error, "");
    EXPECT_EQ(list.ranges, (std::vector<UnitRange>{
                               {26, 26}, {100, 200}, {7, 7}, {0, 0}, {UINT64_MAX, UINT64_MAX}}));
    // A word must be a number or a range from its first character to its last, so a sign, a
    // trailing space or an exponent spoils it. The last case is 2^64, one more than fits: it has
    // to be refused, not wrapped round to 0.
    const struct {
        const char* word;
        const char* error;
    } faults[] = {
        {"", ": not a number or a range such as 26 or 100-200"},
        {"200-100", "200-100: the range is written backwards"},
        {"1-2-3", "1-2-3: not a number"},
        {"+5", "+5: not a number"},
        {"5 ", "5 : not a number"},
        {"1e3", "1e3: not a number"},
        {"-", "-: not a number"},
        {"18446744073709551616", "18446744073709551616: not a number"},
    };
    for (const auto& f : faults) {
        // The valid "1" in front shows that the error names the word at fault and not simply the
        // first one.
        const std::string error = parse_owner_list({"1", f.word}).error;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the message may go on after the expected text.
        EXPECT_EQ(error.rfind(f.error, 0), 0u) << f.word << ": " << error;
    }
}

TEST(DdrescueMap, AreasAfterThePositionLineCommentsAnywhere) {
    // The lines mix CRLF, tabs, leading and trailing blanks, and decimal beside hexadecimal. The
    // areas need not join up or ascend: the third ends at 0x120000, the fourth starts at 1180672
    // (0x120400), and the last, which is empty, goes back to 0x120200.
    const DdrescueMap map = parse_ddrescue_map(
        "# Mapfile. Created by GNU ddrescue version 1.27\n"
        "# Command line: ddrescue /dev/sdb disk.img disk.map\n"
        "# current_pos  current_status  current_pass\n"
        "0x00120000     +               1\n"
        "#      pos        size  status\n"
        "0x00000000  0x00100000  +\n"
        "\n"
        "0x00100000  0x00000400  -\r\n"
        "  0x00100400\t0x0001FC00  /   \n"
        "1180672  512  ?\n"
        "0x00120200  0x00000000  *\n");
    ASSERT_EQ(map.error, "");
    EXPECT_EQ(map.areas, (std::vector<DdrescueArea>{{0, 0x100000, '+'},
                                                    {0x100000, 0x400, '-'},
                                                    {0x100400, 0x1FC00, '/'},
                                                    {1180672, 512, '?'},
                                                    {0x120200, 0, '*'}}));
    // A map of ddrescue before 1.21 has no pass on its position line.
    EXPECT_EQ(parse_ddrescue_map("0x0 ?\n0x0 0x200 ?").error, "");
}

TEST(DdrescueMap, EachFaultNamesItsLine) {
    const struct {
        const char* name;
        const char* text;
        const char* error;
    } faults[] = {
        {"empty", "", "no current position line: not a ddrescue map"},
        {"only_comments", "# nothing\n\n", "no current position line: not a ddrescue map"},
        {"position_alone", "0x0\n", "line 1: expected the current position and state"},
        {"position_not_hex", "0xZZ +\n", "line 1: position \"0xZZ\" is not a number"},
        {"phase_state", "0x0 x\n", "line 1: state \"x\" is not one of ? * / - F G +"},
        {"pass", "0x0 + one\n", "line 1: pass \"one\" is not a number"},
        {"two_fields", "# c\n0x0 +\n0x0 0x10\n", "line 3: expected position, size and status"},
        {"four_fields", "0x0 +\n0x0 0x10 + x\n", "line 2: expected position, size and status"},
        {"size", "0x0 +\n0x0 0x1G -\n", "line 2: size \"0x1G\" is not a number"},
        {"bare_0x", "0x0 +\n0x 0x10 -\n", "line 2: position \"0x\" is not a number"},
        {"status", "0x0 +\n0x0 0x10 F\n", "line 2: status \"F\" is not one of ? * / - +"},
        {"past_2_64", "0x0 +\n0xFFFFFFFFFFFFFFFF 0x2 -\n", "line 2: the area ends past 2^64 bytes"},
        {"too_big", "0x0 +\n0x10000000000000000 0x2 -\n", "line 2: position"},
        {"binary", "0x0 +\n\x01\x02\x03 0 -\n", "line 2: position"},
    };
    for (const auto& f : faults) {
        const DdrescueMap map = parse_ddrescue_map(f.text);
        EXPECT_EQ(map.error.rfind(f.error, 0), 0u) << f.name << ": " << map.error;
        // A failed parse must not hand over areas that a caller could take for a whole map.
        EXPECT_TRUE(map.areas.empty()) << f.name;
    }
}

TEST(DdrescueMap, UnfinishedAreasTouchEverySectorTheyPartlyCover) {
    DdrescueMap map;
    // Sectors are 512 bytes. The area at 4000 of 100 bytes ends with byte 4099, so it touches
    // sectors 7 and 8. The last area ends exactly at 2^64, where position plus size wraps to 0;
    // its last sector must still come out right.
    map.areas = {{0, 1024, '+'},   {1024, 1, '-'}, {1536, 1024, '*'},
                 {4000, 100, '/'}, {8192, 0, '?'}, {UINT64_MAX - 511, 512, '?'}};
    const UnfinishedAreas areas = unfinished_areas(map);
    // Sectors 2 and 3-4 adjoin but stay separate ranges, one for each area.
    EXPECT_EQ(areas.units, (std::vector<UnitRange>{
                               {2, 2}, {3, 4}, {7, 8}, {UINT64_MAX / 512, UINT64_MAX / 512}}));
    // Neither the finished area nor the empty one is counted.
    EXPECT_EQ(areas.areas, 4u);
    // Bytes are the sizes that the map gives, 1637 here, not the 3072 of the six sectors touched.
    EXPECT_EQ(areas.bytes, 1u + 1024 + 100 + 512);
}

}  // namespace
}  // namespace zv::batch

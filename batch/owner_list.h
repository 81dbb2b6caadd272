// The LIST of --owner and the map file of --ddrescue: what they ask for, read from text
// that comes from outside, every fault named with the word or the line that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check/owner_report.h"

namespace zv::batch {

struct OwnerList {
    std::vector<UnitRange> ranges;  // in the order written
    std::string error;              // set when a word is no number or range
};

// Reads `words`, each a decimal number ("26") or a range of two ("100-200", the first not
// past the second), as units from 0 to 2^64 - 1.
OwnerList parse_owner_list(const std::vector<std::string>& words);

// One area of a GNU ddrescue map: `size` bytes from byte `position` of the rescued
// source, in the state that `status` names: '?' not tried, '*' failed but not trimmed,
// '/' failed but not scraped, '-' bad, '+' finished.
struct DdrescueArea {
    uint64_t position = 0;
    uint64_t size = 0;
    char status = '?';
    bool operator==(const DdrescueArea&) const = default;
};

struct DdrescueMap {
    std::vector<DdrescueArea> areas;  // in the order of the file
    std::string error;                // "line 4: ...", set when the text is no map
};

// Reads a map file's text: lines of '#' comments and blank lines anywhere; the first other
// line is the current position and the state of the phase ("0x00000000 + 1"); each line
// after it is "position size status", the numbers in hex ("0x...") or decimal.
DdrescueMap parse_ddrescue_map(std::string_view text);

// The 512-byte units of `map` that an area not finished touches, wholly or in part, and
// how many areas and bytes those are.
struct UnfinishedAreas {
    std::vector<UnitRange> units;
    uint64_t areas = 0;
    uint64_t bytes = 0;
};
UnfinishedAreas unfinished_areas(const DdrescueMap& map);

}  // namespace zv::batch

/*
 * Turns two kinds of outside text into unit ranges, or into an error that says where the text went
 * wrong. The words of a list become ranges directly; a rescue map first becomes a list of areas,
 * from which unfinished_areas works out the sectors they touch. Both parsers stop at the first
 * fault and rest on one strict number reader that refuses leftover characters. A caller has to
 * look at `error` before it uses the ranges or areas.
 */
#include "batch/owner_list.h"

#include <charconv>
#include <optional>

namespace zv::batch {
namespace {

// A whole decimal number, or nothing.
std::optional<uint64_t> decimal(std::string_view text) {
    uint64_t value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no blanks and takes no sign here, so " 5", "+5" and "5x" all give nothing,
    // as does a number past 2^64 - 1.
    if (text.empty() || fault != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A whole number as ddrescue writes one: "0x" and hex digits, or decimal digits.
std::optional<uint64_t> map_number(std::string_view text) {
    // A bare "0x" has no digits and goes on to decimal(), which stops at the x and refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t value = 0;
        const std::string_view digits = text.substr(2);
        const auto [end, fault] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        if (fault != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    }
    return decimal(text);
}

// Splits at runs of spaces and tabs. No field is ever empty, so a caller may look at a field's
// first character unchecked. The views point into the caller's text and hold only while it lives.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

}  // namespace

OwnerList parse_owner_list(const std::vector<std::string>& words) {
    OwnerList list;
    for (const std::string& word : words) {
        const size_t dash = word.find('-');
        // Without a dash, substr gets npos and takes the whole word. Only the first dash splits,
        // so "1-2-3" fails on "2-3" and "5-" on its empty end.
        const std::optional<uint64_t> first = decimal(std::string_view(word).substr(0, dash));
        const std::optional<uint64_t> last =
            dash == std::string::npos ? first : decimal(std::string_view(word).substr(dash + 1));
        if (!first || !last) {
            list.error = word + ": not a number or a range such as 26 or 100-200";
            return list;
        }
        if (*last < *first) {
            list.error = word + ": the range is written backwards";
            return list;
        }
        list.ranges.push_back({*first, *last});
    }
    return list;
}

DdrescueMap parse_ddrescue_map(std::string_view text) {
    DdrescueMap map;
    bool position_read = false;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty() || fields.front().front() == '#') continue;
        // Drops the areas read so far, so that a faulty map never passes for a shorter one.
        auto fail = [&](const std::string& why) {
            map.areas.clear();
            map.error = "line " + std::to_string(number) + ": " + why;
            return map;
        };
        if (!position_read) {
            // The current position, the phase's state and, since ddrescue 1.21, its pass.
            if (fields.size() < 2 || fields.size() > 3) {
                return fail("expected the current position and state");
            }
            if (!map_number(fields[0])) {
                return fail("position \"" + std::string(fields[0]) + "\" is not a number");
            }
            if (fields[1].size() != 1 ||
                std::string_view("?*/-FG+").find(fields[1][0]) == std::string_view::npos) {
                return fail("state \"" + std::string(fields[1]) + "\" is not one of ? * / - F G +");
            }
            if (fields.size() == 3 && !decimal(fields[2])) {
                return fail("pass \"" + std::string(fields[2]) + "\" is not a number");
            }
            // The position line is checked for its form only; none of its values are kept.
            position_read = true;
            continue;
        }
        if (fields.size() != 3) return fail("expected position, size and status");
        const std::optional<uint64_t> position = map_number(fields[0]);
        const std::optional<uint64_t> size = map_number(fields[1]);
        if (!position) {
            return fail("position \"" + std::string(fields[0]) + "\" is not a number");
        }
        if (!size) return fail("size \"" + std::string(fields[1]) + "\" is not a number");
        if (fields[2].size() != 1 ||
            std::string_view("?*/-+").find(fields[2][0]) == std::string_view::npos) {
            return fail("status \"" + std::string(fields[2]) + "\" is not one of ? * / - +");
        }
        // Written as a subtraction because position + size could wrap. unfinished_areas counts on
        // this when it works out an area's last byte.
        if (*size > UINT64_MAX - *position) return fail("the area ends past 2^64 bytes");
        map.areas.push_back({*position, *size, fields[2][0]});
    }
    if (!position_read) {
        map.error = "no current position line: not a ddrescue map";
    }
    return map;
}

UnfinishedAreas unfinished_areas(const DdrescueMap& map) {
    UnfinishedAreas result;
    for (const DdrescueArea& area : map.areas) {
        // An empty area has no last byte: at position 0 the sum below would wrap to 2^64 - 1.
        if (area.status == '+' || area.size == 0) continue;
        ++result.areas;
        result.bytes += area.size;
        // Both ends round down to the sector that holds them: 100 bytes from byte 1000 end at byte
        // 1099, which gives sectors 1 to 2.
        result.units.push_back({area.position / kOwnerSectorBytes,
                                (area.position + area.size - 1) / kOwnerSectorBytes});
    }
    return result;
}

}  // namespace zv::batch

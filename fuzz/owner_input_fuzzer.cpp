// Arbitrary bytes as what --owner reads from outside: the words of its LIST and a GNU
// ddrescue map file. Each reading must end, and either name a fault (a LIST word, a map
// line within the text) with nothing read, or give exactly what the text says: one range
// per word, none backwards; areas that end within 2^64 bytes, and the sectors they touch
// covering each area's first and last byte.
//
// Input: byte 0 chooses the reader (even: LIST, odd: map); for a LIST the rest is its
// words, each ended by 00h or a blank (the last may go without).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "batch/owner_list.h"

namespace {

using namespace zv::batch;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "owner input: %s\n", what.c_str());
    std::abort();
}

void check_list(std::string_view text) {
    std::vector<std::string> words(1);
    for (const char c : text) {
        if (c == '\0' || c == ' ') {
            words.emplace_back();
        } else {
            words.back() += c;
        }
    }
    if (words.size() > 1 && words.back().empty()) words.pop_back();  // a closing separator
    const OwnerList list = parse_owner_list(words);
    if (!list.error.empty()) {
        bool named = false;
        for (const std::string& word : words) named |= list.error.rfind(word + ": ", 0) == 0;
        if (!named) fail("the error names no word of the LIST: " + list.error);
        return;
    }
    if (list.ranges.size() != words.size()) fail("not one range for each word");
    for (size_t i = 0; i < words.size(); ++i) {
        const UnitRange& r = list.ranges[i];
        if (r.first > r.last) fail("a range read backwards from " + words[i]);
        const std::string shown = r.first == r.last && words[i].find('-') == std::string::npos
                                      ? std::to_string(r.first)
                                      : std::to_string(r.first) + "-" + std::to_string(r.last);
        // Decimal without signs or leading blanks reads back as written, but for zeros in
        // front.
        std::string plain = words[i];
        auto strip = [](std::string part) {
            const size_t nonzero = part.find_first_not_of('0');
            return nonzero == std::string::npos ? std::string("0") : part.substr(nonzero);
        };
        const size_t dash = plain.find('-');
        plain = dash == std::string::npos
                    ? strip(plain)
                    : strip(plain.substr(0, dash)) + "-" + strip(plain.substr(dash + 1));
        if (plain != shown) fail("\"" + words[i] + "\" read as " + shown);
    }
}

void check_map(std::string_view text) {
    const DdrescueMap map = parse_ddrescue_map(text);
    if (!map.error.empty()) {
        if (!map.areas.empty()) fail("a map with an error keeps areas");
        size_t lines = 1;
        for (const char c : text) lines += c == '\n';
        if (map.error.rfind("line ", 0) == 0 && std::stoull(map.error.substr(5)) > lines) {
            fail("the error names a line past the text: " + map.error);
        }
        return;
    }
    for (const DdrescueArea& area : map.areas) {
        if (area.size > UINT64_MAX - area.position) fail("an area ends past 2^64");
        if (std::string_view("?*/-+").find(area.status) == std::string_view::npos)
            fail("an area of status " + std::to_string(area.status));
    }
    const UnfinishedAreas unfinished = unfinished_areas(map);
    size_t k = 0;
    for (const DdrescueArea& area : map.areas) {
        if (area.status == '+' || area.size == 0) continue;
        if (k >= unfinished.units.size()) fail("an unfinished area without sectors");
        const UnitRange& r = unfinished.units[k++];
        if (r.first * kOwnerSectorBytes > area.position ||
            r.last != (area.position + area.size - 1) / kOwnerSectorBytes) {
            fail("the sectors do not cover the area");
        }
    }
    if (k != unfinished.units.size() || k != unfinished.areas) fail("other areas counted");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        check_list(text);
    } else {
        check_map(text);
    }
    return 0;
}

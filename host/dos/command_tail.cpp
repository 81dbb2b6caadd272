#include "host/dos/command_tail.h"

#include <algorithm>

#include "host/cp437/cp437.h"
#include "host/cp437/utf8.h"

namespace zv::host {

namespace {

// Character by character: a character that code page 437 lacks costs one "?", and each
// byte that is not UTF-8 is dropped, so that neither costs the word.
std::string to_cp437(std::string_view utf8) {
    std::string out;
    while (!utf8.empty()) {
        const auto character = decode_utf8_character(utf8);
        if (!character) {
            utf8.remove_prefix(1);
            continue;
        }
        const auto byte = cp437_name_byte(character->code_point);
        out += byte ? static_cast<char>(*byte) : '?';
        utf8.remove_prefix(character->length);
    }
    return out;
}

}  // namespace

CommandTail make_command_tail(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += " " + to_cp437(word);
    return command_tail_of(text);
}

CommandTail command_tail_of(std::string_view text) {
    const size_t length = std::min(text.size(), kLongestCommandTail);
    CommandTail tail{};
    tail[0] = static_cast<uint8_t>(length);
    std::copy_n(text.begin(), length, tail.begin() + 1);
    // DOS ends the tail with a CR that the length does not count.
    if (length < kLongestCommandTail) tail[1 + length] = 0x0D;
    return tail;
}

}  // namespace zv::host

#include "host/dos/command_tail.h"

#include <algorithm>

#include "host/cp437/cp437.h"

namespace zv::host {

namespace {

// Character by character, so that one stray byte costs one "?" and not the word.
std::string to_cp437(const std::string& utf8) {
    if (auto whole = utf8_to_cp437(utf8)) return *whole;
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        length = std::min(length, utf8.size() - i);
        const auto one = utf8_to_cp437(utf8.substr(i, length));
        out += (one && one->size() == 1) ? *one : std::string("?");
        i += length;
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

/*
 * Turns the text of a key script into the ordered list of keys it types. parse_key_script walks
 * the text once from left to right: a "<" leads to a lookup in the table of names, and any other
 * character is decoded from UTF-8 and mapped through code page 437. The first problem fills
 * `error` and stops the walk, with the keys read so far still in the list, so callers must look at
 * `error` before using them.
 */
#include "host/linux/key_script.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>

#include "console/bios_keys.h"
#include "host/cp437/cp437.h"
#include "host/cp437/utf8.h"

namespace zv::host {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// from 80h up would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Built on the first call and shared by later ones. Names must be stored in lower case, since the
// parser lowers what it looks up.
const std::map<std::string, BiosKey>& named_keys() {
    static const std::map<std::string, BiosKey> table = [] {
        std::map<std::string, BiosKey> t = {
            {"enter", bios::kEnter}, {"esc", bios::kEscape},     {"bs", bios::kBackspace},
            {"tab", bios::kTab},     {"s-tab", bios::kShiftTab}, {"up", bios::kUp},
            {"down", bios::kDown},   {"left", bios::kLeft},      {"right", bios::kRight},
            {"pgup", bios::kPgUp},   {"pgdn", bios::kPgDn},      {"home", bios::kHome},
            {"end", bios::kEnd},     {"ins", bios::kIns},        {"del", bios::kDel},
        };
        for (int n = 1; n <= 10; ++n) t["f" + std::to_string(n)] = bios::function_key(n);
        // This adds "c-c" as well, but the parser tests for that name before it looks here.
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            t[std::string("c-") + letter] = *bios::ctrl_letter(static_cast<uint8_t>(letter));
        }
        return t;
    }();
    return table;
}

// The key of one typed character: ASCII by its key, the rest by its code page 437 byte.
std::optional<BiosKey> key_for_character(const std::string& utf8) {
    const auto cp437 = utf8_to_cp437(utf8);
    if (!cp437 || cp437->size() != 1) return std::nullopt;
    const auto byte = static_cast<uint8_t>((*cp437)[0]);
    // These bytes are characters outside ASCII: "é" is 82h in code page 437.
    if (byte >= 0x80) return bios::extended_character(byte);
    if (const auto printable = bios::key_for_printable(byte)) return printable;
    // Control characters that stand in the text itself. CR and LF each give Enter, so a CR LF pair
    // presses it twice.
    switch (byte) {
        case 0x0D:
        case 0x0A:
            return bios::kEnter;
        case 0x09:
            return bios::kTab;
        case 0x08:
            return bios::kBackspace;
        case 0x1B:
            return bios::kEscape;
        default:
            return std::nullopt;
    }
}

// Two digits and an "h", high half first: 0xC3 gives "C3h".
std::string hex_byte(uint8_t byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[byte >> 4], kDigits[byte & 0x0F], 'h'};
}

}  // namespace

KeyScript parse_key_script(const std::string& text) {
    KeyScript script;
    // Each pass either returns or moves `i` past what it consumed, so `i` is at the start of a
    // character or a "<" each time round.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '<') {
            // Has to come before the search for ">", or "<<Enter>" would be read as a key named
            // "<Enter".
            if (i + 1 < text.size() && text[i + 1] == '<') {
                script.keys.emplace_back(*bios::key_for_printable('<'));
                i += 2;
                continue;
            }
            const size_t close = text.find('>', i + 1);
            if (close == std::string::npos) {
                script.error = "\"<\" opens a key name that is not closed (type << for <)";
                return script;
            }
            // The name as typed is kept for the error message; only the lowered copy is looked up.
            // "<>" gives an empty name, which is unknown.
            const std::string name = text.substr(i + 1, close - i - 1);
            const std::string key = lower(name);
            // Must precede the table lookup, which would give the plain Ctrl+C key instead of
            // ending the run.
            if (key == "c-c") {
                script.keys.emplace_back(ScriptedInterrupt{});
            } else if (const auto found = named_keys().find(key); found != named_keys().end()) {
                script.keys.emplace_back(found->second);
            } else {
                script.error = "unknown key name <" + name + ">";
                return script;
            }
            i = close + 1;
            continue;
        }
        const auto decoded = decode_utf8_character(std::string_view(text).substr(i));
        if (!decoded) {
            script.error = "not UTF-8 at byte offset " + std::to_string(i) + " (" +
                           hex_byte(static_cast<uint8_t>(text[i])) + ")";
            return script;
        }
        // Length in bytes, not characters: "é" takes 2, so the next pass starts two bytes on.
        const size_t length = decoded->length;
        const std::string character = text.substr(i, length);
        const auto key = key_for_character(character);
        if (!key) {
            script.error = "no PC key types the character \"" + character + "\"";
            return script;
        }
        script.keys.emplace_back(*key);
        i += length;
    }
    return script;
}

}  // namespace zv::host

#include "host/terminal/key_decoder.h"

#include <curses.h>

#include <map>

#include "console/bios_keys.h"
#include "host/cp437/cp437.h"

namespace zv::host {

namespace {

constexpr int kEsc = 0x1B;
constexpr uint8_t kDelete = 0x7F;  // what most terminals send for Backspace
constexpr uint8_t kLineFeed = 0x0A;
// No terminal sends a longer sequence for a key; past this, it is noise.
constexpr size_t kLongestSequence = 32;

TerminalInput key(BiosKey k) {
    return {InputKind::Key, k};
}

std::optional<TerminalInput> key_for_curses_code(int code) {
    if (code >= KEY_F(1) && code <= KEY_F(10)) return key(bios::function_key(code - KEY_F0));
    switch (code) {
        case KEY_ENTER:
            return key(bios::kEnter);
        case KEY_BACKSPACE:
            return key(bios::kBackspace);
        case KEY_BTAB:
            return key(bios::kShiftTab);
        case KEY_HOME:
        case KEY_A1:
        case KEY_FIND:  // vt220 names for the keys that send \e[1~ and \e[4~
            return key(bios::kHome);
        case KEY_END:
        case KEY_C1:
        case KEY_SELECT:
            return key(bios::kEnd);
        case KEY_UP:
            return key(bios::kUp);
        case KEY_DOWN:
            return key(bios::kDown);
        case KEY_LEFT:
            return key(bios::kLeft);
        case KEY_RIGHT:
            return key(bios::kRight);
        case KEY_PPAGE:
        case KEY_A3:
            return key(bios::kPgUp);
        case KEY_NPAGE:
        case KEY_C3:
            return key(bios::kPgDn);
        case KEY_IC:
            return key(bios::kIns);
        case KEY_DC:
            return key(bios::kDel);
        case KEY_RESIZE:
            return TerminalInput{InputKind::Resize, {}};
        default:
            return std::nullopt;
    }
}

std::optional<TerminalInput> key_for_control_byte(uint8_t byte) {
    switch (byte) {
        case ctrl::kAt:
            return key(bios::kCtrlAt);
        case ctrl::kC:
            return TerminalInput{InputKind::Interrupt, {}};
        case ctrl::kBackslash:
            return TerminalInput{InputKind::Quit, {}};
        case ctrl::kZ:
            return TerminalInput{InputKind::Suspend, {}};
        case bios::kBackspace.character:
        case kDelete:
            return key(bios::kBackspace);
        case bios::kTab.character:
            return key(bios::kTab);
        case kLineFeed:  // the terminal runs without CR/LF translation; some send LF for Enter
        case bios::kEnter.character:
            return key(bios::kEnter);
        case ctrl::kRightBracket:
            return key(bios::kCtrlRightBracket);
        case ctrl::kCaret:
            return key(bios::kCtrlCaret);
        case ctrl::kUnderscore:
            return key(bios::kCtrlUnderscore);
        default:
            if (byte >= ctrl::kA && byte <= ctrl::kZ)
                return key(*bios::ctrl_letter('A' + byte - ctrl::kA));
            return std::nullopt;
    }
}

std::optional<TerminalInput> key_for_code_point(char32_t code_point) {
    const auto byte = unicode_to_cp437(code_point);
    if (!byte || *byte == 0x00) return std::nullopt;
    if (*byte >= 0x20 && *byte < 0x7F) return key(*bios::key_for_printable(*byte));
    return key(bios::extended_character(*byte));
}

const std::map<std::string, BiosKey>& escape_sequences() {
    static const std::map<std::string, BiosKey> table = [] {
        std::map<std::string, BiosKey> t = {
            {"[A", bios::kUp},       {"[B", bios::kDown},  {"[C", bios::kRight},
            {"[D", bios::kLeft},     {"[H", bios::kHome},  {"[F", bios::kEnd},
            {"[1A", bios::kUp},      {"[1B", bios::kDown}, {"[1C", bios::kRight},
            {"[1D", bios::kLeft},    {"[1H", bios::kHome}, {"[1F", bios::kEnd},
            {"[Z", bios::kShiftTab}, {"[1~", bios::kHome}, {"[2~", bios::kIns},
            {"[3~", bios::kDel},     {"[4~", bios::kEnd},  {"[5~", bios::kPgUp},
            {"[6~", bios::kPgDn},    {"[7~", bios::kHome}, {"[8~", bios::kEnd},
            {"OA", bios::kUp},       {"OB", bios::kDown},  {"OC", bios::kRight},
            {"OD", bios::kLeft},     {"OH", bios::kHome},  {"OF", bios::kEnd},
            {"OM", bios::kEnter},
        };
        // F1 to F4 as SS3 (xterm) and F1 to F5 as the Linux console sends them.
        for (int n = 1; n <= 4; ++n)
            t[std::string("O") + char('P' + n - 1)] = bios::function_key(n);
        for (int n = 1; n <= 5; ++n)
            t[std::string("[[") + char('A' + n - 1)] = bios::function_key(n);
        // F1 to F10 as vt220 and rxvt number them: 11 to 15, then 17 to 21.
        const int numbers[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21};
        for (int n = 1; n <= 10; ++n) {
            t["[" + std::to_string(numbers[n - 1]) + "~"] = bios::function_key(n);
        }
        // The keypad in application mode types its own characters.
        const std::string keypad = "pqrstuvwxyjkmno";
        const std::string typed = "0123456789*+-./";
        for (size_t i = 0; i < keypad.size(); ++i) {
            t[std::string("O") + keypad[i]] = *bios::key_for_printable(typed[i]);
        }
        return t;
    }();
    return table;
}

}  // namespace

std::optional<BiosKey> key_for_escape_sequence(const std::string& sequence) {
    const auto& table = escape_sequences();
    const auto found = table.find(sequence);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

std::optional<int> KeyDecoder::take(int timeout_ms) {
    if (pushed_back_) {
        const int code = *pushed_back_;
        pushed_back_.reset();
        return code;
    }
    return source_.next_code(timeout_ms);
}

std::optional<TerminalInput> KeyDecoder::next(int timeout_ms) {
    for (;;) {
        const auto code = take(timeout_ms);
        if (!code) return std::nullopt;
        if (auto input = decode(*code)) return input;
    }
}

std::optional<TerminalInput> KeyDecoder::decode(int code) {
    if (code >= 0x100) return key_for_curses_code(code);
    if (code < 0) return std::nullopt;
    const auto byte = static_cast<uint8_t>(code);
    if (byte == kEsc) return decode_escape();
    if (byte < 0x20 || byte == kDelete) return key_for_control_byte(byte);
    if (byte < 0x7F) return key(*bios::key_for_printable(byte));
    if (utf8_) return decode_utf8(byte);
    return key_for_code_point(byte);  // Latin-1
}

std::optional<TerminalInput> KeyDecoder::decode_escape() {
    const auto next = take(kSequenceGapMs);
    if (!next) return key(bios::kEscape);
    if (*next == '[' || *next == 'O') return decode_sequence(static_cast<char>(*next));
    if (*next == kEsc || *next >= 0x100 || *next < 0x20) {
        // Two keys in a row: this Esc stands alone, the next code is its own key.
        pushed_back_ = *next;
        return key(bios::kEscape);
    }
    return std::nullopt;  // Alt with a character: no PC key to give
}

std::optional<TerminalInput> KeyDecoder::decode_sequence(char introducer) {
    std::string sequence(1, introducer);
    for (;;) {
        const auto next = take(kSequenceGapMs);
        if (!next) return std::nullopt;  // cut short: drop what came
        if (*next >= 0x100 || *next < 0x20 || *next >= 0x7F) {
            pushed_back_ = *next;  // a new key interrupts the sequence
            return std::nullopt;
        }
        const auto byte = static_cast<char>(*next);
        sequence += byte;
        if (sequence.size() > kLongestSequence) return std::nullopt;
        // "[[" is the Linux console's prefix for F1 to F5; one letter follows it.
        if (sequence == "[[") continue;
        const bool parameter_or_intermediate = byte >= 0x20 && byte <= 0x3F;
        if (introducer == '[' && parameter_or_intermediate) continue;
        if (introducer == 'O' && byte >= '0' && byte <= '9') continue;
        break;
    }
    if (const auto found = key_for_escape_sequence(sequence)) return key(*found);
    return std::nullopt;
}

std::optional<TerminalInput> KeyDecoder::decode_utf8(uint8_t lead) {
    size_t length = 0;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code_point = lead & 0x07;
    } else {
        return std::nullopt;  // a stray continuation byte or no lead byte at all
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = take(kSequenceGapMs);
        if (!next) return std::nullopt;
        if (*next < 0x80 || *next > 0xBF) {
            pushed_back_ = *next;
            return std::nullopt;
        }
        code_point = (code_point << 6) | (*next & 0x3F);
    }
    return key_for_code_point(code_point);
}

}  // namespace zv::host

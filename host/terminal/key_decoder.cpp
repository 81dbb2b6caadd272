#include "host/terminal/key_decoder.h"

#include "console/bios_keys.h"
#include "host/cp437/cp437.h"
#include "host/cp437/utf8.h"

namespace zv::host {

namespace {

using State = KeyDecoder::State;

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kDelete = 0x7F;  // what most terminals send for Backspace
constexpr uint8_t kLineFeed = 0x0A;
constexpr uint8_t kCancel = 0x18;      // CAN: ends a sequence, which is then dropped
constexpr uint8_t kSubstitute = 0x1A;  // SUB: the same, and it is Ctrl+Z besides
// The longest sequence that names a key or makes an SGR mouse report (at the corner of the
// largest terminal); anything longer is still read to its end, but only to be dropped.
constexpr size_t kLongestKeySequence = 24;
// The button and the two coordinates; with mode 1005 each is a UTF-8 character, of two
// bytes from 80h.
constexpr size_t kX10MouseCharacters = 3;

// What a byte does in a state.
enum class Action : uint8_t {
    Byte,       // a key by itself: a control byte or a printable character
    High,       // 80h to FFh: a UTF-8 lead byte or a Latin-1 character
    Enter,      // begins `next`, keeping nothing of the byte
    Collect,    // part of a sequence: kept, then on in `next`
    Finish,     // the last byte of a sequence: kept, and the sequence looked up
    Count,      // a character of a mouse report: counted and dropped
    Drop,       // a byte of a string: dropped
    LoneLead,   // after what looked like a UTF-8 lead byte in a mouse report: that was a
                // character by itself, and this byte is decoded afresh
    Control,    // a C0 control byte inside a sequence or a string: see control_inside
    End,        // the end of a string: all of it dropped
    Abandon,    // not part of what came before: that is dropped, this byte decoded afresh
    EscapeKey,  // the ESC before it was the Esc key; this byte is decoded afresh
    Alt,        // the ESC before it was Alt: the key that this byte begins is Alt with it
    Restart,    // the string is over; this byte is decoded afresh in `next`
    Continue,   // a UTF-8 continuation byte
};

struct Rule {
    State state;
    uint8_t first;
    uint8_t last;
    Action action;
    State next = State::Ground;
};

// The first rule of a state whose range holds the byte applies. Each state ends with a
// rule for every byte, so no byte is without one.
constexpr Rule kRules[] = {
    {State::Ground, kEsc, kEsc, Action::Enter, State::Escape},
    {State::Ground, 0x00, 0x7F, Action::Byte},
    {State::Ground, 0x80, 0xFF, Action::High},

    {State::Escape, '[', '[', Action::Collect, State::CsiEntry},
    {State::Escape, 'O', 'O', Action::Collect, State::Ss3},
    {State::Escape, ']', ']', Action::Enter, State::String},  // OSC
    {State::Escape, 'P', 'P', Action::Enter, State::String},  // DCS
    {State::Escape, '_', '_', Action::Enter, State::String},  // APC
    {State::Escape, '^', '^', Action::Enter, State::String},  // PM
    {State::Escape, 'X', 'X', Action::Enter, State::String},  // SOS
    {State::Escape, kEsc, kEsc, Action::EscapeKey},
    // Alt with what follows. The terminal's own keys (Ctrl+C and the like) stay what
    // they are, and Alt with a key that types no ASCII character makes nothing.
    {State::Escape, 0x00, 0xFF, Action::Alt},

    {State::CsiEntry, 'M', 'M', Action::Enter, State::X10Mouse},
    {State::CsiEntry, '[', '[', Action::Collect, State::LinuxFunction},
    {State::CsiEntry, 0x00, 0x1F, Action::Control},
    {State::CsiEntry, 0x20, 0x3F, Action::Collect, State::Csi},
    {State::CsiEntry, 0x40, 0x7E, Action::Finish},
    {State::CsiEntry, 0x00, 0xFF, Action::Abandon},

    // Parameters and intermediates, an SGR mouse report's "<" among them.
    {State::Csi, 0x00, 0x1F, Action::Control},
    {State::Csi, 0x20, 0x3F, Action::Collect, State::Csi},
    {State::Csi, 0x40, 0x7E, Action::Finish},
    {State::Csi, 0x00, 0xFF, Action::Abandon},

    {State::LinuxFunction, 0x00, 0x1F, Action::Control},
    {State::LinuxFunction, 0x40, 0x7E, Action::Finish},
    {State::LinuxFunction, 0x00, 0xFF, Action::Abandon},

    // Every character of a report is 20h or more. A lead byte of two-byte UTF-8 may also
    // be a plain report's coordinate; either way the report ends after three characters,
    // and at worst it takes one byte more, which must then come within the gap.
    {State::X10Mouse, 0x00, 0x1F, Action::Control},
    {State::X10Mouse, 0xC2, 0xDF, Action::Enter, State::X10MouseUtf8},
    {State::X10Mouse, 0x20, 0xFF, Action::Count},
    {State::X10MouseUtf8, 0x80, 0xBF, Action::Count},
    {State::X10MouseUtf8, 0x00, 0xFF, Action::LoneLead},

    // Some terminals put a modifier between ESC O and the key: "\eO5P".
    {State::Ss3, 0x00, 0x1F, Action::Control},
    {State::Ss3, '0', '9', Action::Collect, State::Ss3},
    {State::Ss3, ';', ';', Action::Collect, State::Ss3},
    {State::Ss3, 0x20, 0x7E, Action::Finish},
    {State::Ss3, 0x00, 0xFF, Action::Abandon},

    {State::String, 0x07, 0x07, Action::End},
    {State::String, kEsc, kEsc, Action::Enter, State::StringEscape},
    {State::String, 0x00, 0x1F, Action::Control},
    {State::String, 0x00, 0xFF, Action::Drop},

    {State::StringEscape, '\\', '\\', Action::End},
    {State::StringEscape, 0x00, 0xFF, Action::Restart, State::Escape},

    {State::Utf8, 0x80, 0xBF, Action::Continue, State::Utf8},
    {State::Utf8, 0x00, 0xFF, Action::Abandon},
};

const Rule& rule_for(State state, uint8_t byte) {
    for (const Rule& rule : kRules) {
        if (rule.state == state && byte >= rule.first && byte <= rule.last) return rule;
    }
    return kRules[1];  // not reached: every state has a rule for every byte
}

TerminalInput key(BiosKey k) {
    return {InputKind::Key, k};
}

std::optional<TerminalInput> input_for_control_byte(uint8_t byte) {
    switch (byte) {
        case ctrl::kAt:
            return key(bios::kCtrlAt);
        case ctrl::kC:
            return TerminalInput{InputKind::Interrupt, {}};
        case ctrl::kBackslash:
            return TerminalInput{InputKind::Quit, {}};
        case ctrl::kZ:
            return TerminalInput{InputKind::Suspend, {}};
        case ctrl::kL:
            return TerminalInput{InputKind::Redraw, {}};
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

std::optional<TerminalInput> input_for_byte(uint8_t byte) {
    if (byte < 0x20 || byte == kDelete) return input_for_control_byte(byte);
    return key(*bios::key_for_printable(byte));
}

std::optional<TerminalInput> input_for_code_point(char32_t code_point) {
    const auto byte = unicode_to_cp437(code_point);
    if (!byte || *byte == 0x00) return std::nullopt;
    if (*byte >= 0x20 && *byte < 0x7F) return key(*bios::key_for_printable(*byte));
    return key(bios::extended_character(*byte));
}

// Alt with the key of `input`: the PC gives 00h and the key's scan code for the keys that
// type a character. Alt with any other key makes nothing; the terminal's own keys stay
// what they are.
std::optional<TerminalInput> with_alt(std::optional<TerminalInput> input) {
    if (!input || input->kind != InputKind::Key) return input;
    const uint8_t character = input->key.character;
    if (character < 0x20 || character >= 0x7F) return std::nullopt;
    return key({0x00, input->key.scan});
}

// The keypad in application mode, as the PC's keypad with Num Lock on: its character with
// the keypad's own scan code.
struct KeypadKey {
    char final;
    char character;
    uint8_t scan;
};
constexpr KeypadKey kKeypad[] = {
    {'w', '7', 0x47}, {'x', '8', 0x48}, {'y', '9', 0x49}, {'m', '-', 0x4A}, {'t', '4', 0x4B},
    {'u', '5', 0x4C}, {'v', '6', 0x4D}, {'k', '+', 0x4E}, {'q', '1', 0x4F}, {'r', '2', 0x50},
    {'s', '3', 0x51}, {'p', '0', 0x52}, {'n', '.', 0x53}, {'j', '*', 0x37}, {'o', '/', 0x35},
};

const std::map<std::string, BiosKey>& known_sequences() {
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
        for (const KeypadKey& k : kKeypad) {
            t[std::string("O") + k.final] = {static_cast<uint8_t>(k.character), k.scan};
        }
        return t;
    }();
    return table;
}

}  // namespace

std::optional<BiosKey> key_for_escape_sequence(const std::string& sequence) {
    const auto& table = known_sequences();
    const auto found = table.find(sequence);
    if (found == table.end()) return std::nullopt;
    return found->second;
}

KeyDecoder::KeyDecoder(CodeSource& source, bool utf8)
    : source_(source), utf8_(utf8), sequences_(known_sequences()) {
    for (const auto& [sequence, k] : source.described_keys()) {
        // Only what follows an ESC can be looked up; a sequence in a form that the states
        // never complete is harmless but never found.
        if (sequence.size() >= 2 && sequence[0] == kEsc) sequences_.emplace(sequence.substr(1), k);
    }
}

int KeyDecoder::wait_ms(int timeout_ms) const {
    switch (state_) {
        case State::Ground:
            return timeout_ms;
        case State::Escape:
            return kLoneEscapeMs;
        default:
            return kSequenceGapMs;
    }
}

void KeyDecoder::reset() {
    state_ = State::Ground;
    sequence_.clear();
    overlong_ = false;
    count_ = 0;
    utf8_left_ = 0;
    utf8_so_far_.clear();
    alt_ = false;
}

void KeyDecoder::collect(uint8_t byte) {
    if (sequence_.size() < kLongestKeySequence) {
        sequence_ += static_cast<char>(byte);
    } else {
        overlong_ = true;
    }
}

std::optional<TerminalInput> KeyDecoder::finish(std::optional<TerminalInput> input) {
    if (alt_) input = with_alt(input);
    reset();
    return input;
}

// What a terminal does with a control byte inside a sequence is act on it and go on with
// the sequence; here the byte is dropped instead, since it was meant for the terminal,
// except for those that cancel the sequence, begin a new one or end the tool.
std::optional<TerminalInput> KeyDecoder::control_inside(uint8_t byte) {
    switch (byte) {
        case kCancel:
            reset();
            return std::nullopt;
        case kSubstitute:
            reset();
            return input_for_control_byte(ctrl::kZ);
        case kEsc:
            reset();
            pending_ = byte;
            return std::nullopt;
        case ctrl::kC:
        case ctrl::kBackslash:
            return input_for_control_byte(byte);
        default:
            return std::nullopt;
    }
}

void KeyDecoder::count_mouse_character() {
    if (++count_ >= kX10MouseCharacters) {
        reset();
    } else {
        state_ = State::X10Mouse;
    }
}

std::optional<TerminalInput> KeyDecoder::next(int timeout_ms) {
    for (;;) {
        std::optional<int> code = pending_;
        pending_.reset();
        if (!code) code = source_.next_code(wait_ms(timeout_ms));
        if (!code) {
            if (state_ == State::Ground) return std::nullopt;
            const bool lone_escape = state_ == State::Escape;
            reset();  // a sequence cut short by silence is dropped
            if (lone_escape) return key(bios::kEscape);
            continue;
        }
        if (auto input = step(*code)) return input;
    }
}

std::optional<TerminalInput> KeyDecoder::step(int code) {
    if (code == CodeSource::kResize) {
        const bool after_escape = state_ == State::Escape;
        reset();
        if (after_escape) {
            pending_ = code;
            return key(bios::kEscape);
        }
        return TerminalInput{InputKind::Resize, {}};
    }
    if (code < 0 || code > 0xFF) return std::nullopt;
    const auto byte = static_cast<uint8_t>(code);
    const Rule& rule = rule_for(state_, byte);
    switch (rule.action) {
        case Action::Byte:
            return finish(input_for_byte(byte));
        case Action::High:
            if (!utf8_) return finish(input_for_code_point(byte));  // Latin-1
            if (utf8_length(byte) < 2) {
                return finish(std::nullopt);  // a stray continuation byte, or no lead byte
            }
            utf8_left_ = utf8_length(byte) - 1;
            utf8_so_far_.assign(1, static_cast<char>(byte));
            state_ = State::Utf8;
            return std::nullopt;
        case Action::Continue: {
            utf8_so_far_ += static_cast<char>(byte);
            if (--utf8_left_ > 0) return std::nullopt;
            // An overlong form, a surrogate or a value past 10FFFFh is dropped whole.
            const auto decoded = decode_utf8_character(utf8_so_far_);
            return finish(decoded ? input_for_code_point(decoded->code_point) : std::nullopt);
        }
        case Action::Enter:
            state_ = rule.next;
            return std::nullopt;
        case Action::Collect:
            collect(byte);
            state_ = rule.next;
            return std::nullopt;
        case Action::Finish: {
            collect(byte);
            std::optional<TerminalInput> input;
            if (!overlong_) {
                const auto found = sequences_.find(sequence_);
                if (found != sequences_.end()) {
                    input = key(found->second);
                } else if (const auto report = sgr_mouse_report(sequence_)) {
                    input = TerminalInput{InputKind::Mouse, {}, *report};
                }
            }
            reset();
            return input;
        }
        case Action::Count:
            count_mouse_character();
            return std::nullopt;
        case Action::LoneLead:
            count_mouse_character();
            pending_ = byte;
            return std::nullopt;
        case Action::Drop:
            // A string runs to its terminator or the gap however long it is.
            return std::nullopt;
        case Action::Control:
            return control_inside(byte);
        case Action::End:
            reset();
            return std::nullopt;
        case Action::Abandon:
            reset();
            pending_ = byte;
            return std::nullopt;
        case Action::EscapeKey:
            reset();
            pending_ = byte;
            return key(bios::kEscape);
        case Action::Alt:
            reset();
            alt_ = true;
            pending_ = byte;
            return std::nullopt;
        case Action::Restart:
            reset();
            state_ = rule.next;
            pending_ = byte;
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<MouseReport> sgr_mouse_report(const std::string& sequence) {
    if (sequence.size() < 8 || sequence.compare(0, 2, "[<") != 0) return std::nullopt;
    const char end = sequence.back();
    if (end != 'M' && end != 'm') return std::nullopt;
    int numbers[3] = {0, 0, 0};
    size_t at = 2;
    for (int i = 0; i < 3; ++i) {
        const size_t from = at;
        while (at < sequence.size() - 1 && sequence[at] >= '0' && sequence[at] <= '9') {
            numbers[i] = numbers[i] * 10 + (sequence[at] - '0');
            if (numbers[i] > 99999) return std::nullopt;
            ++at;
        }
        if (at == from) return std::nullopt;
        const char after = i < 2 ? ';' : end;
        if (sequence[at] != after) return std::nullopt;
        ++at;
    }
    if (at != sequence.size() || numbers[1] < 1 || numbers[2] < 1) return std::nullopt;
    return MouseReport{numbers[0], numbers[1] - 1, numbers[2] - 1, end == 'M'};
}

}  // namespace zv::host

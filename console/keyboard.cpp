#include "console/keyboard.h"

#include "console/codes/text_codes.h"
#include "texts/console_texts.h"

namespace zv {

namespace {
constexpr uint8_t kEscapeCharacter = 0x1B;
constexpr uint8_t kEnterCharacter = 0x0D;
constexpr uint8_t kBackspaceCharacter = 0x08;
constexpr uint16_t kLongestLine = kLineBufferSize - 1;
constexpr uint16_t kDelayTicks = 10;

bool is_special_scan(uint8_t scan_code) {
    return scan_code == scan::kTab || (scan_code >= scan::kF1 && scan_code <= scan::kDel);
}
}  // namespace

KeyRead Keyboard::read_key() {
    const BiosKey key = machine_.read_keyboard();
    const KeyRead special{KeyOutcome::Special, key.character, key.scan};
    if (key.character == 0) return special;
    if (key.character == kEscapeCharacter) return {KeyOutcome::Escape, key.character, key.scan};
    // Keypad keys come back here whatever character Num Lock gives them.
    if (is_special_scan(key.scan)) return special;

    if (no_echo_) {
        if (key.scan == scan::kBackspace) return special;
        return {KeyOutcome::Ordinary, key.character, key.scan};
    }
    const bool in_line = session_.line_input_active != 0;
    if (key.scan == scan::kBackspace) {
        if (in_line && session_.line_length == 0) return special;  // nothing to erase
        screen_.print_text(texts::kBackspaceEcho.data());
        return {KeyOutcome::Special, kBackspaceCharacter, scan::kBackspace};
    }
    // A full line takes nothing but Enter; a refused key is neither echoed nor stored.
    if (in_line && session_.line_length >= kLongestLine && key.character != kEnterCharacter) {
        beep();
        return special;
    }
    // Enter's echo is the new line that the line asks for; any other key is the user's
    // character and shows as its glyph, so that a typed FEh cannot clear the screen.
    if (key.character == kEnterCharacter) {
        screen_.put_char(code::kNewline);
    } else {
        screen_.put_glyph(key.character);
    }
    return {KeyOutcome::Ordinary, key.character, key.scan};
}

KeyRead Keyboard::read_key_upper() {
    struct NoEchoScope {
        bool& flag;
        explicit NoEchoScope(bool& f) : flag(f) { flag = true; }
        ~NoEchoScope() { flag = false; }
    } scope(no_echo_);
    KeyRead key = read_key();
    if (key.outcome == KeyOutcome::Ordinary) key.character = to_upper(key.character);
    return key;
}

bool Keyboard::read_line(uint16_t preset) {
    session_.line_length = preset < kLongestLine ? preset : kLongestLine;
    bool done = false;
    for (;;) {
        session_.line_input_active = kFlagOn;
        const KeyRead key = read_key();
        if (key.outcome == KeyOutcome::Escape) break;
        if (key.outcome == KeyOutcome::Special) {
            // The echo has already blanked the character; its byte is left to be overwritten.
            if (key.scan == scan::kBackspace && session_.line_length > 0) --session_.line_length;
            continue;
        }
        const bool enter = key.character == kEnterCharacter;
        if (enter && session_.line_length == 0) break;  // an empty line counts as Esc
        line_[session_.line_length++] = key.character;
        if (enter) {
            line_[session_.line_length - 1] = 0;
            done = true;
            break;
        }
    }
    session_.line_input_active = 0;
    return done;
}

KeyRead Keyboard::wait_any_key() {
    screen_.print_text(texts::kPressAnyKey.data());
    return read_key();
}

void Keyboard::beep() {
    machine_.dos_print_string(texts::kBellString);
}

void Keyboard::short_delay() {
    const uint16_t start = machine_.get_tick_count();
    // Unsigned 16-bit difference, so a wrap of the count does not lengthen the wait.
    while (static_cast<uint16_t>(machine_.get_tick_count() - start) < kDelayTicks) {
    }
}

void Keyboard::print_esc_hint() {
    screen_.print_text(texts::kEscHint.data());
}

}  // namespace zv

#include "host/terminal/key_decoder.h"

#include <curses.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/bios_keys.h"

namespace zv::host {
namespace {

// Codes that have all arrived; waiting for more gives nothing.
class QueuedCodes : public CodeSource {
  public:
    explicit QueuedCodes(std::vector<int> codes) : codes_(codes.begin(), codes.end()) {}
    std::optional<int> next_code(int) override {
        if (codes_.empty()) return std::nullopt;
        const int code = codes_.front();
        codes_.pop_front();
        return code;
    }

  private:
    std::deque<int> codes_;
};

std::vector<int> bytes(const std::string& text) {
    std::vector<int> codes;
    for (unsigned char c : text) codes.push_back(c);
    return codes;
}

std::vector<TerminalInput> decode_all(const std::vector<int>& codes, bool utf8 = true) {
    QueuedCodes source(codes);
    KeyDecoder decoder(source, utf8);
    std::vector<TerminalInput> inputs;
    while (const auto input = decoder.next(0)) inputs.push_back(*input);
    return inputs;
}

TerminalInput key(BiosKey k) {
    return {InputKind::Key, k};
}
TerminalInput key(uint8_t character, uint8_t scan) {
    return {InputKind::Key, {character, scan}};
}
const TerminalInput kInterrupt{InputKind::Interrupt, {}};
const TerminalInput kQuit{InputKind::Quit, {}};
const TerminalInput kSuspend{InputKind::Suspend, {}};
const TerminalInput kResize{InputKind::Resize, {}};

struct DecoderCase {
    const char* name;
    std::vector<int> codes;
    std::vector<TerminalInput> expected;
};

std::string describe(const std::vector<TerminalInput>& inputs) {
    std::string text;
    for (const auto& input : inputs) {
        char item[32];
        std::snprintf(item, sizeof item, "[%d %02X/%02X] ", static_cast<int>(input.kind),
                      input.key.character, input.key.scan);
        text += item;
    }
    return text;
}

TEST(KeyDecoder, TranslatesTerminalInputToBiosKeys) {
    const DecoderCase cases[] = {
        {"lower-case letter", bytes("a"), {key('a', 0x1E)}},
        {"capital letter keeps its key's scan code", bytes("T"), {key('T', 0x14)}},
        {"digit and shifted punctuation",
         bytes("1!~ "),
         {key('1', 0x02), key('!', 0x02), key('~', 0x29), key(' ', 0x39)}},
        {"CR is Enter", bytes("\r"), {key(bios::kEnter)}},
        {"LF is Enter too", bytes("\n"), {key(bios::kEnter)}},
        {"7Fh is Backspace", bytes("\x7f"), {key(bios::kBackspace)}},
        {"08h is Backspace", bytes("\x08"), {key(bios::kBackspace)}},
        {"curses backspace key", {KEY_BACKSPACE}, {key(bios::kBackspace)}},
        {"Tab and Ctrl+I", bytes("\t"), {key(bios::kTab)}},
        {"Shift-Tab as CSI Z", bytes("\x1b[Z"), {key(bios::kShiftTab)}},
        {"Shift-Tab from curses", {KEY_BTAB}, {key(bios::kShiftTab)}},
        {"Home as CSI H", bytes("\x1b[H"), {key(bios::kHome)}},
        {"Home as SS3 H", bytes("\x1bOH"), {key(bios::kHome)}},
        {"Home as CSI 1~", bytes("\x1b[1~"), {key(bios::kHome)}},
        {"Home as rxvt CSI 7~", bytes("\x1b[7~"), {key(bios::kHome)}},
        {"Home from curses, also as Find",
         {KEY_HOME, KEY_FIND},
         {key(bios::kHome), key(bios::kHome)}},
        {"End as CSI F", bytes("\x1b[F"), {key(bios::kEnd)}},
        {"End as SS3 F", bytes("\x1bOF"), {key(bios::kEnd)}},
        {"End as CSI 4~", bytes("\x1b[4~"), {key(bios::kEnd)}},
        {"End from curses, also as Select",
         {KEY_END, KEY_SELECT},
         {key(bios::kEnd), key(bios::kEnd)}},
        {"arrows in normal and application mode",
         bytes("\x1b[A\x1bOB\x1b[C\x1bOD"),
         {key(bios::kUp), key(bios::kDown), key(bios::kRight), key(bios::kLeft)}},
        {"PgUp, PgDn, Ins, Del",
         bytes("\x1b[5~\x1b[6~\x1b[2~\x1b[3~"),
         {key(bios::kPgUp), key(bios::kPgDn), key(bios::kIns), key(bios::kDel)}},
        {"F1 as SS3 P, vt220 11~ and Linux [[A",
         bytes("\x1bOP\x1b[11~\x1b[[A"),
         {key(0, 0x3B), key(0, 0x3B), key(0, 0x3B)}},
        {"F5, F6 and F10 skip the vt220 gap at 16~",
         bytes("\x1b[15~\x1b[17~\x1b[21~"),
         {key(0, 0x3F), key(0, 0x40), key(0, 0x44)}},
        {"F10 from curses", {KEY_F(10)}, {key(0, 0x44)}},
        {"Ctrl+letters with their letter's scan code",
         bytes("\x01\x13\x11"),
         {key(0x01, 0x1E), key(0x13, 0x1F), key(0x11, 0x10)}},
        {"Ctrl+C, Ctrl+\\ and Ctrl+Z belong to the terminal",
         bytes("\x03\x1c\x1a"),
         {kInterrupt, kQuit, kSuspend}},
        {"a change of size", {KEY_RESIZE}, {kResize}},
        {"a lone Esc", bytes("\x1b"), {key(bios::kEscape)}},
        {"Esc twice is two Esc keys", bytes("\x1b\x1b"), {key(bios::kEscape), key(bios::kEscape)}},
        {"Esc then a curses key", {0x1B, KEY_UP}, {key(bios::kEscape), key(bios::kUp)}},
        {"unknown CSI with modifiers dropped whole", bytes("\x1b[1;5Ax"), {key('x', 0x2D)}},
        {"unknown CSI number dropped whole", bytes("\x1b[99~y"), {key('y', 0x15)}},
        {"Alt with a letter dropped", bytes("\x1bxz"), {key('z', 0x2C)}},
        {"a sequence cut short is dropped", bytes("\x1b[1"), {}},
        {"a sequence broken by a key gives the key", {0x1B, '[', KEY_DOWN}, {key(bios::kDown)}},
        {"a curses key that no PC key matches", {KEY_F(11), 'q'}, {key('q', 0x10)}},
        {"UTF-8 e-acute is CP437 82h", bytes("\xc3\xa9"), {key(0x82, 0x00)}},
        {"UTF-8 box line is CP437 B3h", bytes("\xe2\x94\x82"), {key(0xB3, 0x00)}},
        {"UTF-8 outside CP437 dropped",
         bytes("\xe2\x82\xac"
               "a"),
         {key('a', 0x1E)}},
        {"stray continuation byte dropped",
         bytes("\xa9"
               "b"),
         {key('b', 0x30)}},
        {"broken UTF-8 keeps the byte that broke it",
         bytes("\xc3"
               "c"),
         {key('c', 0x2E)}},
    };
    for (const auto& c : cases) {
        const auto decoded = decode_all(c.codes);
        EXPECT_EQ(decoded, c.expected) << c.name << ": got " << describe(decoded);
    }
}

TEST(KeyDecoder, TakesBytesFrom80hAsLatin1WithoutUtf8) {
    EXPECT_EQ(decode_all(bytes("\xe9"), false), std::vector<TerminalInput>{key(0x82, 0x00)});
    // A C1 control has no glyph to give.
    EXPECT_EQ(decode_all(bytes("\x9b"
                               "d"),
                         false),
              std::vector<TerminalInput>{key('d', 0x20)});
}

TEST(KeyDecoder, GivesNothingWhenNothingArrives) {
    QueuedCodes source({});
    KeyDecoder decoder(source, true);
    EXPECT_FALSE(decoder.next(0));
}

}  // namespace
}  // namespace zv::host

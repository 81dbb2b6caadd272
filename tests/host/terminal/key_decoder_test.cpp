/*
 * Replays scripted codes through KeyDecoder on a simulated clock and compares the inputs that come
 * out with tables of expected ones. bytes and split build the arrivals, TimedCodes hands them out
 * and adds up the time waited, and decode_all asks for inputs until none comes. No terminal and no
 * real sleep takes part, so the cases about gaps between bytes give the same result on a slow
 * machine. The last tests drive a decoder by hand where the clock matters between two calls.
 */
#include "host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "console/bios_keys.h"

namespace zv::host {
namespace {

// A code that arrives `after_ms` after the one before it (or after the decoder began
// waiting, for the first).
struct Arrival {
    // An int and not a byte, since it also carries CodeSource::kResize, which is no byte of input.
    int code;
    // The lag still to come: next_code lowers it when a wait ends too early. At 0 the code arrives
    // together with the one before.
    int after_ms = 0;
};

// Codes on a simulated clock: a wait shorter than the next code's lag gives nothing and
// lets that much time pass. Once all have arrived, every wait gives nothing.
class TimedCodes : public CodeSource {
  public:
    // With no described keys the decoder has only the forms it knows by itself, which is what
    // nearly all the tests want.
    explicit TimedCodes(std::vector<Arrival> arrivals, std::vector<KeySequence> described = {})
        : arrivals_(arrivals.begin(), arrivals.end()), described_(std::move(described)) {}

    // A negative timeout waits for the next code however late it is. A code whose lag equals the
    // timeout still arrives in time, as only a greater lag counts as too late.
    std::optional<int> next_code(int timeout_ms) override {
        // Must come before front(), which is undefined on an empty deque. It also answers an
        // endless wait, so a decoder at the end of its script gets nothing instead of hanging, and
        // the clock stands still.
        if (arrivals_.empty()) return std::nullopt;
        Arrival& next = arrivals_.front();
        if (timeout_ms >= 0 && next.after_ms > timeout_ms) {
            // The wait counts towards the code's lag: a code 200 ms away is 150 ms away after a
            // wait of 50, so repeated short waits do reach it.
            next.after_ms -= timeout_ms;
            now_ms_ += timeout_ms;
            return std::nullopt;
        }
        now_ms_ += next.after_ms;
        // Copied out first, because next refers into the deque and is gone after pop_front.
        const int code = next.code;
        arrivals_.pop_front();
        return code;
    }
    std::vector<KeySequence> described_keys() const override { return described_; }

    // The sum of all simulated waits so far, from which a test tells how long the decoder held an
    // input back.
    int now_ms() const { return now_ms_; }

  private:
    std::deque<Arrival> arrivals_;
    std::vector<KeySequence> described_;
    int now_ms_ = 0;
};

// Every byte gets the same lag, the first one too. A literal passed here ends at its first NUL, so
// cases that need 00h or a resize list their arrivals one by one.
std::vector<Arrival> bytes(const std::string& text, int after_ms = 0) {
    std::vector<Arrival> arrivals;
    // Read as unsigned char so that bytes from 80h stay 128 to 255; a signed char would make them
    // negative.
    for (unsigned char c : text) arrivals.push_back({c, after_ms});
    return arrivals;
}

// `parts` one after another, each part's first byte `gap_ms` after the part before.
std::vector<Arrival> split(const std::vector<std::string>& parts, int gap_ms) {
    std::vector<Arrival> arrivals;
    for (size_t i = 0; i < parts.size(); ++i) {
        auto part = bytes(parts[i]);
        // Only the first byte of a later part is delayed; the others keep lag 0 and follow at
        // once. The parts "ESC [ 1" and "~ z" with a gap of g give lags 0, 0, 0, g, 0. An empty
        // part has no front and adds no delay.
        if (i > 0 && !part.empty()) part.front().after_ms = gap_ms;
        arrivals.insert(arrivals.end(), part.begin(), part.end());
    }
    return arrivals;
}

// Takes the source by reference so that a caller can give it described keys. Since next(-1) giving
// nothing ends the loop, a dropped sequence must not make it return early: the cases that put a
// letter after one expect that letter to come out.
std::vector<TerminalInput> decode_all(TimedCodes& source, bool utf8 = true) {
    KeyDecoder decoder(source, utf8);
    std::vector<TerminalInput> inputs;
    while (const auto input = decoder.next(-1)) inputs.push_back(*input);
    return inputs;
}

// Builds a new source for each call, so neither clock nor unread codes pass from one case to the
// next.
std::vector<TerminalInput> decode_all(const std::vector<Arrival>& arrivals, bool utf8 = true) {
    TimedCodes source(arrivals);
    return decode_all(source, utf8);
}

TerminalInput key(BiosKey k) {
    return {InputKind::Key, k};
}
// For keys written out as numbers. Character 0 marks a key that types nothing, such as F5 as
// 00h/3Fh; scan code 0 marks a character with no key of its own, such as e-acute as 82h/00h.
TerminalInput key(uint8_t character, uint8_t scan) {
    return {InputKind::Key, {character, scan}};
}
// Dereferences the lookup unchecked, so pass only characters that have a key on the PC keyboard.
TerminalInput typed(char c) {
    return key(*bios::key_for_printable(static_cast<uint8_t>(c)));
}
// Column and row are given as the decoder reports them, from 0, one less than the numbers in the
// terminal's report.
TerminalInput mouse(int button, int column, int row, bool pressed) {
    return {InputKind::Mouse, {}, {button, column, row, pressed}};
}
const TerminalInput kEsc = key(bios::kEscape);
// These inputs carry an empty key: the bytes 03h, 1Ch, 1Ah and 0Ch come out as Interrupt, Quit,
// Suspend and Redraw, not as keystrokes.
const TerminalInput kInterrupt{InputKind::Interrupt, {}};
const TerminalInput kQuit{InputKind::Quit, {}};
const TerminalInput kSuspend{InputKind::Suspend, {}};
const TerminalInput kResize{InputKind::Resize, {}};
const TerminalInput kRedraw{InputKind::Redraw, {}};

struct DecoderCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<TerminalInput> expected;
};

// Gives kind, character and scan code for the failure message, the key part of a typed a being
// 61/1E. A mouse report shows by its kind alone, without its button and position.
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

// Each case gets a new decoder, so a sequence left open by one cannot swallow the start of the
// next. A failed case does not stop the rest.
void expect_cases(const std::vector<DecoderCase>& cases, bool utf8 = true) {
    for (const auto& c : cases) {
        const auto decoded = decode_all(c.arrivals, utf8);
        EXPECT_EQ(decoded, c.expected) << c.name << ": got " << describe(decoded);
    }
}

// Both letter cases share a scan code: only the character tells T from t. The overlong forms C1
// 81, E0 81 81 and F0 80 81 81 would all decode to 41h, so a decoder that took them would type an
// A. ED A0 80 would be D800h and F4 90 80 80 would be 110000h. Some literals are cut in two
// because a hex escape swallows every hex digit after it: \xac followed directly by a would read
// as one escape.
TEST(KeyDecoder, GivesBytesAsTheKeysOfAPcKeyboard) {
    expect_cases({
        {"lower-case letter", bytes("a"), {key('a', 0x1E)}},
        {"capital letter keeps its key's scan code", bytes("T"), {key('T', 0x14)}},
        {"digit and shifted punctuation",
         bytes("1!~ "),
         {key('1', 0x02), key('!', 0x02), key('~', 0x29), key(' ', 0x39)}},
        {"CR is Enter", bytes("\r"), {key(bios::kEnter)}},
        {"LF is Enter too", bytes("\n"), {key(bios::kEnter)}},
        {"7Fh is Backspace", bytes("\x7f"), {key(bios::kBackspace)}},
        {"08h is Backspace", bytes("\x08"), {key(bios::kBackspace)}},
        {"Tab and Ctrl+I", bytes("\t"), {key(bios::kTab)}},
        {"Ctrl+letters with their letter's scan code",
         bytes("\x01\x13\x11"),
         {key(0x01, 0x1E), key(0x13, 0x1F), key(0x11, 0x10)}},
        {"Ctrl+@ and Ctrl+] ^ _",
         {{0x00}, {0x1D}, {0x1E}, {0x1F}},
         {key(0x00, 0x03), key(0x1D, 0x1B), key(0x1E, 0x07), key(0x1F, 0x0C)}},
        {"Ctrl+C, Ctrl+\\ and Ctrl+Z belong to the terminal",
         bytes("\x03\x1c\x1a"),
         {kInterrupt, kQuit, kSuspend}},
        {"Ctrl+L draws the screen again and is no key", bytes("\x0c"), {kRedraw}},
        {"a change of size", {{CodeSource::kResize}}, {kResize}},
        {"UTF-8 e-acute is CP437 82h", bytes("\xc3\xa9"), {key(0x82, 0x00)}},
        {"UTF-8 box line is CP437 B3h", bytes("\xe2\x94\x82"), {key(0xB3, 0x00)}},
        {"UTF-8 outside CP437 dropped",
         bytes("\xe2\x82\xac"
               "a"),
         {typed('a')}},
        {"stray continuation byte dropped",
         bytes("\xa9"
               "b"),
         {typed('b')}},
        {"broken UTF-8 keeps the byte that broke it",
         bytes("\xc3"
               "c"),
         {typed('c')}},
        {"broken UTF-8 keeps an ESC that broke it", bytes("\xc3\x1b[A"), {key(bios::kUp)}},
        {"overlong forms are no characters",
         bytes("\xc1\x81\xe0\x81\x81\xf0\x80\x81\x81"
               "e"),
         {typed('e')}},
        {"a surrogate and a value past 10FFFFh are no characters",
         bytes("\xed\xa0\x80\xf4\x90\x80\x80\xf5\x80"
               "f"),
         {typed('f')}},
    });
}

// E9h is U+00E9, so it must give the same key as C3 A9 does in UTF-8. 9Bh is the one-byte form of
// CSI; were it taken as that here, the d would end the sequence and vanish.
TEST(KeyDecoder, TakesBytesFrom80hAsLatin1WithoutUtf8) {
    expect_cases(
        {
            {"e-acute", bytes("\xe9"), {key(0x82, 0x00)}},
            {"a C1 control has no glyph",
             bytes("\x9b"
                   "d"),
             {typed('d')}},
        },
        false);
}

// A parameter of 1 means the same as none, so CSI 1H is Home again. Function key numbers skip 16:
// F5 is 15, F6 is 17 and F10 is 21. Where a sequence has no PC key, the letter after it shows two
// things: that nothing of the sequence leaked out as typing, and that the decoder did not swallow
// what followed.
TEST(KeyDecoder, KnowsTheKeysThatTerminalsSendAsSequences) {
    expect_cases({
        {"Shift-Tab as CSI Z", bytes("\x1b[Z"), {key(bios::kShiftTab)}},
        {"Home as CSI H, SS3 H, CSI 1~ and rxvt's CSI 7~",
         bytes("\x1b[H\x1bOH\x1b[1~\x1b[7~\x1b[1H"),
         std::vector<TerminalInput>(5, key(bios::kHome))},
        {"End as CSI F, SS3 F, CSI 4~ and rxvt's CSI 8~",
         bytes("\x1b[F\x1bOF\x1b[4~\x1b[8~\x1b[1F"),
         std::vector<TerminalInput>(5, key(bios::kEnd))},
        {"arrows in normal and application mode",
         bytes("\x1b[A\x1bOB\x1b[C\x1bOD\x1b[1A"),
         {key(bios::kUp), key(bios::kDown), key(bios::kRight), key(bios::kLeft), key(bios::kUp)}},
        {"PgUp, PgDn, Ins, Del",
         bytes("\x1b[5~\x1b[6~\x1b[2~\x1b[3~"),
         {key(bios::kPgUp), key(bios::kPgDn), key(bios::kIns), key(bios::kDel)}},
        {"F1 as SS3 P, vt220 11~ and the Linux console's [[A", bytes("\x1bOP\x1b[11~\x1b[[A"),
         std::vector<TerminalInput>(3, key(bios::function_key(1)))},
        {"F4 as SS3 S and F5 as [[E",
         bytes("\x1bOS\x1b[[E"),
         {key(bios::function_key(4)), key(bios::function_key(5))}},
        {"F5, F6 and F10 skip the vt220 gap at 16~",
         bytes("\x1b[15~\x1b[17~\x1b[21~"),
         {key(0, 0x3F), key(0, 0x40), key(0, 0x44)}},
        {"F11 and F12 are no PC keys here", bytes("\x1b[23~\x1b[24~q"), {typed('q')}},
        {"modified keys dropped whole",
         bytes("\x1b[1;5A\x1b[3;2~\x1bO5P"
               "x"),
         {typed('x')}},
        {"unknown CSI number dropped whole", bytes("\x1b[99~y"), {typed('y')}},
    });
}

// SS3 p to y are the digits 0 to 9. Only the scan code tells them from the main row: keypad 7 is
// 47h and the other is 08h.
TEST(KeyDecoder, GivesTheApplicationKeypadAsThePcKeypadWithNumLock) {
    expect_cases({
        {"digits with the keypad's scan codes",
         bytes("\x1bOw\x1bOx\x1bOy\x1bOt\x1bOu\x1bOv\x1bOq\x1bOr\x1bOs\x1bOp"),
         {key('7', 0x47), key('8', 0x48), key('9', 0x49), key('4', 0x4B), key('5', 0x4C),
          key('6', 0x4D), key('1', 0x4F), key('2', 0x50), key('3', 0x51), key('0', 0x52)}},
        {"operators and the point",
         bytes("\x1bOm\x1bOk\x1bOn\x1bOj\x1bOo"),
         {key('-', 0x4A), key('+', 0x4E), key('.', 0x53), key('*', 0x37), key('/', 0x35)}},
        {"keypad Enter is Enter", bytes("\x1bOM"), {key(bios::kEnter)}},
        {"digits in numeric mode are main-row digits",
         bytes("78"),
         {key('7', 0x08), key('8', 0x09)}},
        {"keypad = and , have no PC key",
         bytes("\x1bOX\x1bOl"
               "z"),
         {typed('z')}},
    });
}

// Each row of the escape rules, with all its bytes arriving together.
// No reply that a terminal sends is as long; a longer string is still dropped whole, since
// a tail let through as keys would type whatever its sender chose.
constexpr size_t kLongestString = 4096;

// X10 reports add 32 to each number, so X (88) is column 56 and ! (33) is row 1. Three raw bytes
// and three UTF-8 characters must both be consumed exactly: one too few leaks a byte as a key, one
// too many eats the letter behind. SGR coordinates lose 1, so 10;5 becomes 9, 4, and a 0 is
// refused since it would become -1. An ESC followed by a printable key is Alt, character 00h with
// that key's scan code; followed by another ESC it is Esc itself.
TEST(KeyDecoder, DecodesEveryEscapeForm) {
    const std::string long_csi = "\x1b[" + std::string(40, '1') + ";2~";
    // 4,095 bytes and the BEL make 4,096 after the ESC ], just at the limit.
    const std::string long_osc = "\x1b]" + std::string(kLongestString - 1, 'x') + "\a";
    // The q is byte 4,097. The case adds a BEL and an r: a decoder that stopped dropping at the
    // limit would type the q, so only the r may come out.
    const std::string overlong_osc = "\x1b]" + std::string(kLongestString, 'y') + "q";
    expect_cases({
        {"CSI longer than any key dropped whole", bytes(long_csi + "a"), {typed('a')}},
        {"CSI with intermediates dropped whole",
         bytes("\x1b[?1;2$y"
               "b"),
         {typed('b')}},
        {"CSI broken by an ESC gives what the ESC begins",
         bytes("\x1b[1\x1b[B"),
         {key(bios::kDown)}},
        {"X10 mouse report, a click at column 56",
         bytes("\x1b[M X!"
               "c"),
         {typed('c')}},
        {"X10 mouse report with bytes from 80h",
         bytes("\x1b[M\xe0\xff\x80"
               "d"),
         {typed('d')}},
        {"X10 mouse report in UTF-8 (mode 1005), two coordinates past 95",
         bytes("\x1b[M \xc3\xa9\xc3\xa9"
               "d"),
         {typed('d')}},
        {"X10 mouse report in UTF-8 with its button past 95 too",
         bytes("\x1b[M\xc2\x80!\xdf\xbf"
               "d"),
         {typed('d')}},
        // An SGR report is the one mouse report the decoder hands on, for whoever asked for
        // them; its coordinates count from 0.
        {"SGR mouse press and release",
         bytes("\x1b[<0;10;5M\x1b[<0;10;5m"
               "e"),
         {mouse(0, 9, 4, true), mouse(0, 9, 4, false), typed('e')}},
        {"SGR wheel at the corner of the largest terminal",
         bytes("\x1b[<65;32767;32767M"
               "e"),
         {mouse(65, 32766, 32766, true), typed('e')}},
        {"SGR report with a coordinate of 0, or one number missing, dropped",
         bytes("\x1b[<0;0;5M\x1b[<0;5M"
               "e"),
         {typed('e')}},
        {"urxvt mouse report",
         bytes("\x1b[32;56;5M"
               "f"),
         {typed('f')}},
        {"SS3 takes one more byte", bytes("\x1bOxa"), {key('8', 0x48), typed('a')}},
        {"OSC ended by BEL",
         bytes("\x1b]0;x\a"
               "g"),
         {typed('g')}},
        {"OSC colour reply ended by ESC \\",
         bytes("\x1b]11;rgb:0000/0000/0000\x1b\\"
               "h"),
         {typed('h')}},
        {"DCS and APC",
         bytes("\x1bP1$r0m\x1b\\\x1b_app\x1b\\"
               "i"),
         {typed('i')}},
        {"PM and SOS",
         bytes("\x1b^pm\x1b\\\x1bXx\x1b\\"
               "i"),
         {typed('i')}},
        {"a string cut by another sequence", bytes("\x1b]0;x\x1b[A"), {key(bios::kUp)}},
        {"a string of 4,096 bytes is dropped", bytes(long_osc + "k"), {typed('k')}},
        {"a string longer than 4,096 bytes is dropped to its end, leaking nothing",
         bytes(overlong_osc + "\a" + "r"),
         {typed('r')}},
        {"ESC ESC is Esc, and the second begins afresh",
         bytes("\x1b\x1b[A"),
         {kEsc, key(bios::kUp)}},
        {"three ESCs", bytes("\x1b\x1b\x1b"), {kEsc, kEsc, kEsc}},
        {"Alt+X is 00h/2Dh", bytes("\x1bx"), {key(0x00, 0x2D)}},
        {"Alt+shifted keys keep their key's scan code",
         bytes("\x1bT\x1b!\x1b "),
         {key(0x00, 0x14), key(0x00, 0x02), key(0x00, 0x39)}},
        {"Alt with a key that types no ASCII makes nothing",
         bytes("\x1b\r\x1b\x7f\x1b\xc3\xa9"
               "l"),
         {typed('l')}},
        {"Ctrl+C after an ESC still ends the tool", bytes("\x1b\x03"), {kInterrupt}},
        {"a lone Esc", bytes("\x1b"), {kEsc}},
        {"Esc then a change of size", {{0x1B}, {CodeSource::kResize}}, {kEsc, kResize}},
        {"a change of size inside a sequence drops the sequence",
         {{0x1B}, {'['}, {'1'}, {CodeSource::kResize}, {'m'}},
         {kResize, typed('m')}},
        {"a sequence cut short at the end is dropped", bytes("\x1b[1"), {}},
    });
}

// A terminal acts on a control byte inside a sequence and goes on with the sequence; so
// does the decoder, but it drops the byte, save those that cancel or end.
TEST(KeyDecoder, DropsControlBytesInsideASequenceAndGoesOn) {
    // The control bytes fall into three groups. Most vanish and the sequence continues. 03h and
    // 1Ch give their input at once and the sequence still continues, which is why ESC [ 1 03h 1Ch
    // ~ yields Interrupt, Quit and then Home. 18h, 1Ah and ESC end the sequence: 18h leaves
    // nothing, so the ~ after it is typed, 1Ah also gives Suspend, and ESC starts the next
    // sequence.
    expect_cases({
        {"a control byte inside a CSI is dropped, and the CSI goes on to its end",
         bytes("\x1b[1\x01x"
               "a"),
         {typed('a')}},
        {"the CSI around a CR and an LF is still its key",
         bytes("\x1b[5\r\n~"),
         {key(bios::kPgUp)}},
        {"right after ESC [",
         bytes("\x1b[\x08\t"
               "A"),
         {key(bios::kUp)}},
        {"inside SS3", bytes("\x1bO\rx"), {key('8', 0x48)}},
        {"inside a Linux console function key",
         bytes("\x1b[[\x01"
               "A"),
         {key(bios::function_key(1))}},
        {"inside a mouse report, where it is not counted",
         bytes("\x1b[M \x01X!"
               "c"),
         {typed('c')}},
        {"inside a string",
         bytes("\x1b]\x0c\r\x01\x1d\a"
               "j"),
         {typed('j')}},
        {"CAN cancels a CSI", bytes("\x1b[1\x18~"), {typed('~')}},
        {"CAN cancels a string", bytes("\x1b]0;x\x18y"), {typed('y')}},
        {"CAN cancels a mouse report", bytes("\x1b[M \x18X"), {typed('X')}},
        {"SUB cancels a CSI and is then Ctrl+Z", bytes("\x1b[1\x1a~"), {kSuspend, typed('~')}},
        {"SUB cancels a string and is then Ctrl+Z", bytes("\x1bPx\x1ay"), {kSuspend, typed('y')}},
        {"Ctrl+C and Ctrl+\\ inside a CSI act there",
         bytes("\x1b[1\x03\x1c~"),
         {kInterrupt, kQuit, key(bios::kHome)}},
        {"Ctrl+C inside a string acts there", bytes("\x1b]0;\x03x\a"), {kInterrupt}},
        {"Ctrl+\\ inside a mouse report acts there", bytes("\x1b[M\x1c X!"), {kQuit}},
        {"ESC inside a string begins a new sequence", bytes("\x1b_x\x1b[B"), {key(bios::kDown)}},
    });
}

// The same sequences split across reads: a byte within the gap of the one before belongs
// to the sequence; after a longer silence the sequence is over.
TEST(KeyDecoder, JoinsSequencesSplitWithinTheGap) {
    // Taken from the decoder's own constant, so the cases stay 10 ms either side of the limit when
    // it is changed.
    const int within = kSequenceGapMs - 10;
    const int beyond = kSequenceGapMs + 10;
    // Two limits are at work. A lone ESC waits kLoneEscapeMs, and after that it is the Esc key.
    // Once a further byte has made it a sequence, kSequenceGapMs counts, and a sequence that runs
    // out is dropped without giving Esc. Between plain keys no limit applies, as the letters 1000
    // ms apart show.
    expect_cases({
        {"CSI split within the gap", split({"\x1b[", "1", "~"}, within), {key(bios::kHome)}},
        {"CSI split beyond the gap: dropped, the rest typed",
         split({"\x1b[1", "~z"}, beyond),
         {typed('~'), typed('z')}},
        {"SS3 split within the gap", split({"\x1bO", "x"}, within), {key('8', 0x48)}},
        {"mouse report split within the gap", split({"\x1b[M", " X", "!"}, within), {}},
        {"OSC split within the gap", split({"\x1b]0;", "x", "\a"}, within), {}},
        {"OSC ends when no byte comes within the gap",
         split({"\x1b]0;", "x"}, beyond),
         {typed('x')}},
        {"UTF-8 split within the gap", split({"\xc3", "\xa9"}, within), {key(0x82, 0x00)}},
        {"ESC then [ within the lone-Esc wait",
         split({"\x1b", "[A"}, kLoneEscapeMs - 10),
         {key(bios::kUp)}},
        {"ESC then a letter after the lone-Esc wait: Esc and the letter",
         split({"\x1b", "x"}, kLoneEscapeMs + 10),
         {kEsc, typed('x')}},
        {"ESC then a letter within the wait: Alt",
         split({"\x1b", "x"}, kLoneEscapeMs - 10),
         {key(0x00, 0x2D)}},
        {"keys typed slowly stay keys", bytes("ab", 1000), {typed('a'), typed('b')}},
    });
}

TEST(KeyDecoder, SeesALoneEscWithin50Ms) {
    // The x comes a full second later, so the decoder can only settle the Esc by giving up its
    // wait.
    TimedCodes source(split({"\x1b", "x"}, 1000));
    KeyDecoder decoder(source, true);
    EXPECT_EQ(decoder.next(-1), kEsc);
    // A plain 50 and not kLoneEscapeMs, so that raising the constant past it fails here. The ESC
    // itself arrives at 0 ms, so the clock shows just the time spent waiting for a second byte.
    EXPECT_LE(source.now_ms(), 50);
    EXPECT_EQ(decoder.next(-1), typed('x'));
}

TEST(KeyDecoder, WaitsNoLongerThanAskedForAKeyToBegin) {
    // The key is 200 ms away: a wait of 0 leaves it there, and one of 50 leaves 150 to go.
    TimedCodes source(bytes("a", 200));
    KeyDecoder decoder(source, true);
    EXPECT_FALSE(decoder.next(0));
    EXPECT_FALSE(decoder.next(50));
    // Exactly 50: the poll with 0 took no time, and the second call neither overstayed nor
    // returned early.
    EXPECT_EQ(source.now_ms(), 50);
    EXPECT_EQ(decoder.next(-1), typed('a'));
}

// The terminal's described sequences add to the built-in forms but do not replace them: ESC [ 25 ~
// becomes F3 only through the description, while ESC [ A stays Up although it is described as
// Down.
TEST(KeyDecoder, LearnsTheTerminalsOwnSequencesWithoutLosingItsOwn) {
    TimedCodes source(bytes("\x1b[25~\x1b[A\x1bOA"),
                      {{"\x1b[25~", bios::function_key(3)},
                       {"\x1b[A", bios::kDown},  // a known form keeps its meaning
                       {"\x1bOA", bios::kUp},
                       {"\x7f", bios::kDel}});
    // Uses the overload that takes the source, since the one for arrivals would build a source
    // without descriptions. The parentheses round the expected vector keep its commas from
    // splitting the macro's arguments.
    EXPECT_EQ(decode_all(source), (std::vector<TerminalInput>{key(bios::function_key(3)),
                                                              key(bios::kUp), key(bios::kUp)}));
}

}  // namespace
}  // namespace zv::host

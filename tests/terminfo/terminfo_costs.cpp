/*
 * Works out, for one terminfo entry, the byte length of the strings that move, erase, scroll and
 * change style. The constructor loads the entry, measures its strings and the glyphs, and then
 * calls work_out_looks, which first settles how each PC attribute looks and whether the SGR
 * strings can be joined. Only then can sgr build the string between two attributes, whose lengths
 * fill the transition table, from which the cheapest pens for erasing are picked. Terminfo is read
 * during construction alone; sgr later works from the stored strings, so it does not depend on
 * which entry curses has current. terminfo_costs keeps one finished object per name and encoding.
 */
#include "tests/terminfo/terminfo_costs.h"

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "host/cp437/cp437.h"

// Last: term.h defines macros with the names of terminfo's capabilities.
#include <curses.h>
#include <term.h>

namespace zv::test {

namespace {

// Decides which numbers setaf and setab are given. Sixteen, Palette and Direct carry a bright
// foreground in the colour itself; Eight and None leave it to bold.
enum class Depth { None, Eight, Sixteen, Palette, Direct };

// The VGA's 16 colours.
constexpr std::array<int, 16> kVga = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};
// The theme's ANSI order (black, red, green, yellow, blue, magenta, cyan, white) of the
// PC's colours 0-7 (black, blue, green, cyan, red, magenta, brown, light grey).
constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};

// The entry of the 256-colour palette from 16 on nearest to `rgb`: the 6 × 6 × 6 cube of
// levels 0, 95, 135, ..., 255, or the grey ramp 8, 18, ..., 238.
int palette_entry(int rgb) {
    // Takes the entry with the smallest squared RGB distance. For AA0000h the cube level 175 is
    // nearest to 170, at distance 25, which gives 16 + 36 * 3 = 124. For AAAAAAh the grey 168
    // (distance 12) beats the cube's 175 (distance 75), which gives 232 + 16 = 248.
    const int channel[3] = {(rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF};
    const auto level = [](int index) { return index == 0 ? 0 : 55 + 40 * index; };
    int best = 0;
    long best_distance = -1;
    const auto weigh = [&](int entry, int r, int g, int b) {
        const long distance = long(r - channel[0]) * (r - channel[0]) +
                              long(g - channel[1]) * (g - channel[1]) +
                              long(b - channel[2]) * (b - channel[2]);
        // A negative distance marks that nothing has been weighed yet. On a tie the earlier entry
        // stays, so the cube wins over the grey ramp.
        if (best_distance < 0 || distance < best_distance) {
            best_distance = distance;
            best = entry;
        }
    };
    for (int r = 0; r < 6; ++r) {
        for (int g = 0; g < 6; ++g) {
            for (int b = 0; b < 6; ++b) {
                weigh(16 + 36 * r + 6 * g + b, level(r), level(g), level(b));
            }
        }
    }
    for (int grey = 0; grey < 24; ++grey)
        weigh(232 + grey, 8 + 10 * grey, 8 + 10 * grey, 8 + 10 * grey);
    return best;
}

// An absent capability (null) and a name that is no string capability (-1) both come back as "",
// which callers read as "TERM cannot do this".
std::string string_of(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    // Padding ($<...>) is for real terminals' timing, and is never sent.
    std::string text;
    // The inner loop stops on the closing '>', which the outer ++at then skips, so "ESC [ K $<3>"
    // leaves just ESC [ K. Padding that is never closed ends the text.
    for (const char* at = value; *at != '\0'; ++at) {
        if (at[0] == '$' && at[1] == '<') {
            while (*at != '\0' && *at != '>') ++at;
            if (*at == '\0') break;
            continue;
        }
        text += *at;
    }
    return text;
}

// tiparm returns a buffer that belongs to curses and that later calls reuse, hence the copy into a
// string.
std::string expanded(const std::string& format, int p1, int p2 = 0) {
    if (format.empty()) return {};
    const char* out = tiparm(format.c_str(), p1, p2);
    return out == nullptr ? std::string() : std::string(out);
}

// An empty string means a missing capability, not a free step. kNever is a quarter of size_t's
// range, so up to four of them can be added without wrapping round.
size_t length_or_never(const std::string& text) {
    return text.empty() ? kNever : text.size();
}

// The parameters of "ESC [ ... m", or nothing for any other string.
std::optional<std::string> inside_sgr(const std::string& sequence) {
    // The length test keeps size() - 3 from wrapping below zero. ESC [ 38;5;248 m gives "38;5;248"
    // and ESC [ m gives "". Two sequences in a row are refused, as the inner text then holds an
    // escape character.
    if (sequence.size() < 3 || sequence.compare(0, 2, "\033[") != 0 || sequence.back() != 'm') {
        return std::nullopt;
    }
    std::string inner = sequence.substr(2, sequence.size() - 3);
    if (inner.find_first_not_of("0123456789;:") != std::string::npos) return std::nullopt;
    return inner;
}

// With no pieces this would give ESC [ m, which is a reset and not "no change"; sgr returns before
// that when the looks are equal.
std::string sgr_of(const std::vector<std::string>& pieces) {
    std::string out = "\033[";
    for (size_t i = 0; i < pieces.size(); ++i) out += (i > 0 ? ";" : "") + pieces[i];
    return out + "m";
}

}  // namespace

TerminfoCosts::TerminfoCosts(const std::string& name, bool utf8) {
    // Given a place for the error code, setupterm returns on failure; with a null pointer it would
    // print a message and exit the whole test program.
    int error = 0;
    if (setupterm(name.c_str(), STDERR_FILENO, &error) != OK) {
        throw std::runtime_error("no terminfo entry for TERM=" + name);
    }
    // setupterm has made the new entry curses' current one, and the lookups below read from that.
    // The pointer is kept for the destructor to free.
    entry_ = cur_term;
    const std::string cup_format = string_of("cup");
    if (cup_format.empty()) throw std::runtime_error("TERM=" + name + " has no cup");
    for (int row = 0; row < kRowCount; ++row) {
        for (int column = 0; column < kColumnCount; ++column) {
            // The length varies with the digits. Where cup counts from 1 as ESC [ row ; column H,
            // row 8, column 8 takes 6 bytes, and row 9, column 9 takes 8.
            cup[row][column] = expanded(cup_format, row, column).size();
        }
    }
    const std::string cuf_format = string_of("cuf");
    const std::string ech_format = string_of("ech");
    const std::string rep_format = string_of("rep");
    for (int n = 0; n <= kColumnCount; ++n) {
        cuf[n] = n == 0 ? 0 : length_or_never(expanded(cuf_format, n));
        ech[n] = n == 0 ? 0 : length_or_never(expanded(ech_format, n));
        // rep carries its character as %c; a glyph of several bytes goes in its place.
        rep[n] = n < 2 || rep_format.empty() ? kNever : expanded(rep_format, 'x', n).size() - 1;
    }
    // Comes after the loop, whose value it lowers: ESC [ C is 3 bytes against 4 for ESC [ 1 C. A
    // missing cuf1 counts as kNever and so changes nothing.
    cuf[1] = std::min(cuf[1], length_or_never(string_of("cuf1")));
    el = length_or_never(string_of("el"));
    const std::string csr_format = string_of("csr");
    for (int top = 0; top < kRowCount; ++top) {
        for (int bottom = 0; bottom < kRowCount; ++bottom) {
            csr[top][bottom] = length_or_never(expanded(csr_format, top, bottom));
        }
    }
    ind = length_or_never(string_of("ind"));
    ri = length_or_never(string_of("ri"));
    const std::string il_format = string_of("il");
    const std::string dl_format = string_of("dl");
    for (int n = 0; n <= kRowCount; ++n) {
        il[n] = n == 0 ? 0 : length_or_never(expanded(il_format, n));
        dl[n] = n == 0 ? 0 : length_or_never(expanded(dl_format, n));
    }
    il[1] = std::min(il[1], length_or_never(string_of("il1")));
    dl[1] = std::min(dl[1], length_or_never(string_of("dl1")));

    for (int b = 0; b < 256; ++b) {
        char32_t code =
            utf8 ? host::cp437_to_unicode(static_cast<uint8_t>(b))
                 : static_cast<char32_t>(host::cp437_ascii_stand_in(static_cast<uint8_t>(b)));
        // No control character ever reaches the terminal.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) code = U'?';
        std::string bytes;
        host::append_utf8(bytes, code);
        glyph[b] = bytes.size();
        // Tested after the replacement, so a control code turned into '?' is not blank. A no-break
        // space is not blank either, since only U+0020 matches.
        blank[b] = code == U' ';
    }
    work_out_looks();
}

TerminfoCosts::~TerminfoCosts() {
    // The object owns the entry; with copying deleted, it is freed once.
    del_curterm(entry_);
}

void TerminfoCosts::work_out_looks() {
    // An absent number comes back negative and falls through every test below to None. Flags are
    // compared with > 0 because tigetflag returns -1 for a name that is no flag.
    const int colours = tigetnum("colors");
    const bool rgb = tigetflag("RGB") > 0;
    Depth depth = Depth::None;
    if (colours >= (1 << 24)) {
        depth = Depth::Direct;
    } else if (rgb) {
        // Numbers above 7 are RGB values there, not palette or theme entries.
        depth = colours >= 8 ? Depth::Eight : Depth::None;
    } else if (colours >= 256) {
        depth = Depth::Palette;
    } else if (colours >= 16) {
        depth = Depth::Sixteen;
    } else if (colours >= 8) {
        depth = Depth::Eight;
    }
    const char* const flag_names[4] = {"bold", "blink", "smul", "rev"};
    bool has[4];
    for (int flag = 0; flag < 4; ++flag) has[flag] = !string_of(flag_names[flag]).empty();
    const int ncv = tigetnum("ncv");
    // An absent ncv is -1, with all bits set, and without the > 0 test would strike out all four
    // attributes. The bits follow the order of flag_names: an ncv of 2 strikes out underline.
    if (depth != Depth::None && ncv > 0) {
        const int bits[4] = {32, 8, 2, 4};
        for (int flag = 0; flag < 4; ++flag) {
            if ((ncv & bits[flag]) != 0) has[flag] = false;
        }
    }
    const bool bce = tigetflag("bce") > 0;

    sgr0_ = string_of("sgr0");
    // Joining replaces sgr0 with the parameter 0, so sgr0 must contain a plain SGR reset. Any flag
    // or colour string below that is not a single SGR sequence turns joining off again.
    joinable_ =
        sgr0_.find("\033[m") != std::string::npos || sgr0_.find("\033[0m") != std::string::npos;
    // rmul stands as evidence for the whole family of ending codes, 22, 25 and 27 included.
    ends_flags_ = string_of("rmul") == "\033[24m";
    for (int flag = 0; flag < 4; ++flag) {
        const std::string on = string_of(flag_names[flag]);
        const auto inner = inside_sgr(on);
        if (!inner && !on.empty()) joinable_ = false;
        flag_on_[flag] = inner.value_or(on);
    }
    const std::string setaf = string_of("setaf");
    const std::string setab = string_of("setab");
    std::array<std::string, 256> raw_foreground;
    std::array<std::string, 256> raw_background;
    for (int attribute = 0; attribute < 256; ++attribute) {
        const int foreground = attribute & 0x0F;
        const int background = (attribute >> 4) & 0x07;
        const bool bright = (foreground & 8) != 0;
        Look& look = looks_[attribute];
        int fg = 0;
        int bg = 0;
        // Attribute 1Eh is yellow (14) on blue (1). Sixteen gives kAnsi[6] + 8 = 11 on kAnsi[1] =
        // 4; Eight gives 3 on 4 with bold; Palette gives 227 on 19.
        switch (depth) {
            case Depth::Palette:
                fg = palette_entry(kVga[foreground]);
                bg = palette_entry(kVga[background]);
                break;
            case Depth::Direct:
                // In direct-colour entries small numbers name theme colours, so black as 0 would
                // follow the theme; 010101h is the nearest grey that is an RGB value.
                fg = kVga[foreground] == 0 ? 0x010101 : kVga[foreground];
                bg = kVga[background] == 0 ? 0x010101 : kVga[background];
                break;
            case Depth::Sixteen:
                fg = kAnsi[foreground & 7] + (bright ? 8 : 0);
                bg = kAnsi[background];
                break;
            case Depth::Eight:
                fg = kAnsi[foreground & 7];
                bg = kAnsi[background];
                look.flags[0] = bright;
                break;
            case Depth::None:
                look.flags[0] = bright;
                look.flags[3] =
                    background == 2 || background == 3 || background == 6 || background == 7;
                break;
        }
        // The tests on look.flags pass over a flag that already means something else. Without
        // colours F0h is reversed for its light background, so where blink and underline are
        // missing it takes bold.
        if ((attribute & 0x80) != 0) {
            if (has[1]) {
                look.flags[1] = true;
                look.flags[2] = has[2];
            } else if (has[2]) {
                look.flags[2] = true;
            } else if (has[3] && !look.flags[3]) {
                look.flags[3] = true;
            } else if (has[0] && !look.flags[0]) {
                look.flags[0] = true;
            }
        }
        // Without colours both strings stay empty, which sgr takes as nothing to send.
        if (depth == Depth::None) continue;
        raw_foreground[attribute] = expanded(setaf, fg);
        raw_background[attribute] = expanded(setab, bg);
        for (const std::string* raw : {&raw_foreground[attribute], &raw_background[attribute]}) {
            if (!inside_sgr(*raw)) joinable_ = false;
        }
    }
    // A second pass, since any attribute above may have cleared joinable_. While it is still set,
    // each raw string has passed inside_sgr, so the dereferences below hold a value.
    if (depth != Depth::None) {
        for (int attribute = 0; attribute < 256; ++attribute) {
            Look& look = looks_[attribute];
            look.foreground =
                joinable_ ? *inside_sgr(raw_foreground[attribute]) : raw_foreground[attribute];
            look.background =
                joinable_ ? *inside_sgr(raw_background[attribute]) : raw_background[attribute];
        }
    }

    // Needs the looks, joinable_ and ends_flags_ in their final state, because sgr reads them all.
    // The extra row is for the unknown pen.
    transition.assign(kUnknownPen + 1, std::vector<size_t>(256));
    for (int from = 0; from <= kUnknownPen; ++from) {
        for (int to = 0; to < 256; ++to) transition[from][to] = sgr(from, to).size();
    }

    // Erase classes: one per background that an erase can leave.
    std::map<std::string, int> classes;
    const auto class_of = [&](const std::string& background) {
        // Without bce only the default background (no colour at all) comes out.
        if (!bce && !background.empty()) return -1;
        // Numbers classes in order of first appearance; for a background already seen, emplace
        // inserts nothing and returns the number it has.
        return classes.emplace(background, static_cast<int>(classes.size())).first->second;
    };
    for (int attribute = 0; attribute < 256; ++attribute) {
        const Look& look = looks_[attribute];
        // A reversed pen belongs to no class. An underlined one keeps its class, since an erase
        // leaves no flags, but a cell that is itself underlined cannot be made by erasing.
        pen_class[attribute] = look.flags[3] ? -1 : class_of(look.background);
        erase_class[attribute] = look.flags[2] ? -1 : pen_class[attribute];
    }
    const size_t class_count = classes.size();
    erase_pen.assign(kUnknownPen + 1, std::vector<int>(class_count, -1));
    for (int from = 0; from <= kUnknownPen; ++from) {
        for (int to = 0; to < 256; ++to) {
            const int k = pen_class[to];
            if (k < 0) continue;
            int& best = erase_pen[from][k];
            // The test for -1 must come first, as `best` is used as an index. Each class came from
            // some pen, so no -1 is left at the end, and on a tie the lowest attribute stays.
            if (best < 0 || transition[from][to] < transition[from][best]) best = to;
        }
    }
}

std::string TerminfoCosts::sgr(int from, int to) const {
    const Look& target = looks_[to];
    const auto same_look = [&](const Look& now) {
        bool same = now.foreground == target.foreground && now.background == target.background;
        for (int flag = 0; flag < 4; ++flag) same = same && now.flags[flag] == target.flags[flag];
        return same;
    };
    // looks_ has no entry for kUnknownPen, so that test comes first. Looks are compared, not
    // attribute numbers: without colours 01h and 07h look alike and need no bytes.
    if (from != kUnknownPen && same_look(looks_[from])) return {};
    if (!joinable_) {
        // Strings that cannot be joined go whole, after the reset.
        std::string out = sgr0_;
        for (int flag = 0; flag < 4; ++flag) {
            if (target.flags[flag]) out += flag_on_[flag];
        }
        return out + target.foreground + target.background;
    }
    std::vector<std::string> pieces;
    for (int flag = 0; flag < 4; ++flag) {
        if (target.flags[flag]) pieces.push_back(flag_on_[flag]);
    }
    if (!target.foreground.empty()) pieces.push_back(target.foreground);
    if (!target.background.empty()) pieces.push_back(target.background);
    // The reset has to come first, or it would undo the other pieces. Bold, "37" and "44" give ESC
    // [ 0;1;37;44 m, 12 bytes; if just bold is new, the step built below is ESC [ 1 m, 4 bytes.
    pieces.insert(pieces.begin(), "0");
    const std::string from_reset = sgr_of(pieces);
    if (from == kUnknownPen) return from_reset;

    const Look& now = looks_[from];
    // In the order of Look::flags: bold, blink, underline, reverse.
    static const char* const kEnd[4] = {"22", "25", "24", "27"};
    std::vector<std::string> step;
    for (int flag = 0; flag < 4; ++flag) {
        if (now.flags[flag] && !target.flags[flag]) {
            // Where TERM is not known to end single flags, a flag that must go off leaves the
            // reset as the one way.
            if (!ends_flags_) return from_reset;
            step.push_back(kEnd[flag]);
        }
    }
    for (int flag = 0; flag < 4; ++flag) {
        if (!now.flags[flag] && target.flags[flag]) step.push_back(flag_on_[flag]);
    }
    if (now.foreground != target.foreground) step.push_back(target.foreground);
    if (now.background != target.background) step.push_back(target.background);
    const std::string from_before = sgr_of(step);
    // On a tie the reset is taken. Without colours, dropping bold takes ESC [ 22 m, 5 bytes, so
    // the 4 bytes of ESC [ 0 m win.
    return from_before.size() < from_reset.size() ? from_before : from_reset;
}

const TerminfoCosts& terminfo_costs(const std::string& term, bool utf8) {
    static std::map<std::pair<std::string, bool>, std::unique_ptr<TerminfoCosts>> loaded;
    // If the constructor throws, the slot stays null and the next call tries again. The objects
    // live on the heap, so references handed out stay valid as the map grows.
    auto& slot = loaded[{term, utf8}];
    if (!slot) slot = std::make_unique<TerminfoCosts>(term, utf8);
    return *slot;
}

}  // namespace zv::test

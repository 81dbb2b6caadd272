#include "host/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/bios_keys.h"
#include "host/cp437/cp437.h"
#include "host/terminal/exit_signals.h"

namespace zv::host {

namespace {

// Keys that the decoder also takes from the terminal's description, for a terminal that
// sends them in a form of its own.
constexpr struct {
    const char* name;
    BiosKey key;
} kDescribedKeys[] = {
    {"kcuu1", bios::kUp},
    {"kcud1", bios::kDown},
    {"kcub1", bios::kLeft},
    {"kcuf1", bios::kRight},
    {"khome", bios::kHome},
    {"kend", bios::kEnd},
    {"kpp", bios::kPgUp},
    {"knp", bios::kPgDn},
    {"kich1", bios::kIns},
    {"kdch1", bios::kDel},
    {"kcbt", bios::kShiftTab},
    {"kf1", bios::function_key(1)},
    {"kf2", bios::function_key(2)},
    {"kf3", bios::function_key(3)},
    {"kf4", bios::function_key(4)},
    {"kf5", bios::function_key(5)},
    {"kf6", bios::function_key(6)},
    {"kf7", bios::function_key(7)},
    {"kf8", bios::function_key(8)},
    {"kf9", bios::function_key(9)},
    {"kf10", bios::function_key(10)},
};

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

std::string capability(const char* name) {
    const char* value = tigetstr(name);
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    return value;
}

// Starts colour where the terminal has it and NO_COLOR does not forbid it: COLORS and
// COLOR_PAIRS are known only then.
ColourDepth start_colours() {
    if (no_colour_asked(std::getenv("NO_COLOR"))) return ColourDepth::None;
    if (!has_colors() || start_color() == ERR) return ColourDepth::None;
    return colour_depth({.colours = COLORS, .pairs = COLOR_PAIRS, .rgb = tigetflag("RGB") > 0});
}

// The video attributes that terminfo gives the terminal. Those in "ncv" do not mix
// with colours, so a coloured cell cannot have them.
Emphases emphases(ColourDepth depth) {
    const attr_t has = term_attrs();
    Emphases terminal{
        .blink = (has & WA_BLINK) != 0,
        .underline = (has & WA_UNDERLINE) != 0,
        .reverse = (has & WA_REVERSE) != 0,
        .bold = (has & WA_BOLD) != 0,
    };
    const int no_colour_video = tigetnum("ncv");
    if (depth != ColourDepth::None && no_colour_video > 0) {
        // The bits of ncv, as terminfo(5) numbers them.
        if ((no_colour_video & 2) != 0) terminal.underline = false;
        if ((no_colour_video & 4) != 0) terminal.reverse = false;
        if ((no_colour_video & 8) != 0) terminal.blink = false;
        if ((no_colour_video & 32) != 0) terminal.bold = false;
    }
    return terminal;
}

}  // namespace

std::string size_notice(int columns, int rows) {
    return std::to_string(columns) + " x " + std::to_string(rows) + ": enlarge to " +
           std::to_string(kScreenColumns) + " x " + std::to_string(kScreenRows);
}

char32_t terminal_glyph(uint8_t b, bool utf8) {
    const char32_t glyph =
        utf8 ? cp437_to_unicode(b) : static_cast<char32_t>(cp437_ascii_stand_in(b));
    return is_control(glyph) ? U'?' : glyph;
}

std::unique_ptr<Terminal> Terminal::open(std::string& error) {
    std::unique_ptr<Terminal> terminal(new Terminal);
    if (tcgetattr(STDOUT_FILENO, &terminal->shell_modes_) != 0) {
        error = "standard output is not a terminal";
        return nullptr;
    }
    terminal->utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // The size comes from the terminal itself. Curses would let LINES and COLUMNS from
    // the environment override it, at start and after every resize, and such values
    // are stale as soon as the window changes.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    terminal->screen_ = newterm(nullptr, stdout, stdin);
    const char* term = std::getenv("TERM");
    const std::string refusal =
        std::string("cannot drive a terminal of type \"") + (term ? term : "") + "\"";
    if (terminal->screen_ == nullptr) {
        error = refusal;
        return nullptr;
    }
    // A full-screen tool needs cursor addressing; "dumb" and its kind have none.
    if (capability("cup").empty()) {
        error = refusal + ": it cannot move the cursor";
        endwin();
        delscreen(terminal->screen_);
        terminal->screen_ = nullptr;
        tcsetattr(STDOUT_FILENO, TCSADRAIN, &terminal->shell_modes_);
        return nullptr;
    }
    terminal->start();
    return terminal;
}

void Terminal::start() {
    set_term(screen_);
    open_ = true;
    // Raw, not cbreak: Ctrl+C, Ctrl+\, Ctrl+Z, Ctrl+S and Ctrl+Q arrive as bytes.
    raw();
    noecho();
    nonl();
    // The key decoder reads every sequence itself, so curses hands over bytes as they come
    // and holds no ESC back. Curses knows only some of the sequences and drops or mangles
    // the others (the keypad's, mouse reports, strings).
    keypad(stdscr, FALSE);
    keypad_mode_due_ = true;
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // A map scrolled by one line can then reach the terminal as a scroll. The window
    // itself never scrolls: nothing is written outside the 80 × 25 cells.
    idlok(stdscr, TRUE);
    scrollok(stdscr, FALSE);

    depth_ = start_colours();
    emphases_ = emphases(depth_);
    if (depth_ == ColourDepth::Sixteen || depth_ == ColourDepth::Eight) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    }
    if (depth_ != ColourDepth::None) {
        for (int attribute = 0; attribute < 0x80; ++attribute) {
            const auto pc = static_cast<uint8_t>(attribute);
            const short pair = cell_style(pc, depth_).pair;
            const PairColours colours = pair_colours(pc, depth_);
            if (pair != 0) init_extended_pair(pair, colours.foreground, colours.background);
        }
    }
    arm_emergency_restore(STDOUT_FILENO, shell_modes_,
                          capability("sgr0") + capability("cnorm") + capability("rmcup"));
    werase(stdscr);
    shown_valid_ = false;
}

Terminal::~Terminal() {
    close();
}

void Terminal::close() {
    if (!open_) return;
    open_ = false;
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    disarm_emergency_restore();
    // endwin puts the modes back as curses saved them; ours are the ones from before.
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &shell_modes_);
}

bool Terminal::fits() const {
    return LINES >= kScreenRows && COLS >= kScreenColumns;
}

void Terminal::show_size_notice() {
    if (!notice_shown_) {
        werase(stdscr);
        const std::string notice = size_notice(COLS, LINES);
        mvwaddnstr(stdscr, 0, 0, notice.c_str(), COLS);
        curs_set(0);
        cursor_visibility_ = 0;
        notice_shown_ = true;
        shown_valid_ = false;
    }
    wrefresh(stdscr);
}

void Terminal::draw_cell(int row, int column, uint8_t character, uint8_t attribute) {
    const CellStyle style = cell_style(attribute, depth_, emphases_);
    attr_t attributes = A_NORMAL;
    if (style.bold) attributes |= A_BOLD;
    if (style.blink) attributes |= A_BLINK;
    if (style.underline) attributes |= A_UNDERLINE;
    if (style.reverse) attributes |= A_REVERSE;
    const wchar_t text[2] = {static_cast<wchar_t>(terminal_glyph(character, utf8_)), L'\0'};
    cchar_t cell;
    setcchar(&cell, text, attributes, style.pair, nullptr);
    // The bottom-right cell gives ERR because the window cannot scroll; it is drawn all
    // the same.
    mvwadd_wch(stdscr, row, column, &cell);
}

void Terminal::place_cursor(const PcScreen& pc) {
    const int visibility = pc.cursor_visible() ? 1 : 0;
    if (visibility != cursor_visibility_) {
        curs_set(visibility);
        cursor_visibility_ = visibility;
    }
    if (visibility == 1) wmove(stdscr, pc.cursor().row, pc.cursor().column);
}

void Terminal::show(const PcScreen& pc) {
    if (!open_) return;
    if (!fits()) {
        show_size_notice();
        return;
    }
    if (notice_shown_) {
        werase(stdscr);
        notice_shown_ = false;
        shown_valid_ = false;
    }
    const auto memory = pc.memory();
    for (int cell = 0; cell < kScreenCells; ++cell) {
        const size_t at = static_cast<size_t>(cell) * 2;
        if (shown_valid_ && memory[at] == shown_[at] && memory[at + 1] == shown_[at + 1]) continue;
        draw_cell(cell / kScreenColumns, cell % kScreenColumns, memory[at], memory[at + 1]);
        shown_[at] = memory[at];
        shown_[at + 1] = memory[at + 1];
    }
    shown_valid_ = true;
    place_cursor(pc);
    wrefresh(stdscr);
    send_keypad_mode();
}

void Terminal::resized() {
    if (!open_) return;
    werase(stdscr);
    clearok(curscr, TRUE);
    shown_valid_ = false;
    notice_shown_ = false;
    cursor_visibility_ = -1;
}

void Terminal::suspend() {
    if (!open_) return;
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    // Without job control there is nobody to resume us.
    if (current.sa_handler == SIG_IGN) return;
    endwin();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &current, nullptr);
    // The size may have changed while we were stopped.
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
        (size.ws_row != LINES || size.ws_col != COLS)) {
        resizeterm(size.ws_row, size.ws_col);
    }
    // Leaving curses took the keypad out of application mode.
    keypad_mode_due_ = true;
    resized();
}

void Terminal::redraw() {
    if (!open_) return;
    clearok(curscr, TRUE);
    shown_valid_ = false;
}

void Terminal::bell() {
    if (open_) beep();
}

void Terminal::send_keypad_mode() {
    if (!keypad_mode_due_) return;
    keypad_mode_due_ = false;
    // Without keypad(), curses no longer sends this; its endwin() still sends the way
    // back. Curses would send its own start-up strings (its rmkx among them) after it if it
    // went through curses before the first refresh, so it goes out after a refresh, when
    // curses has nothing left unsent, straight to the terminal.
    const std::string keypad_transmit = capability("smkx");
    std::string_view left = keypad_transmit;
    while (!left.empty()) {
        const ssize_t written = write(STDOUT_FILENO, left.data(), left.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        left.remove_prefix(static_cast<size_t>(written));
    }
}

std::optional<int> Terminal::next_code(int timeout_ms) {
    if (!open_) return std::nullopt;
    wtimeout(stdscr, timeout_ms);
    const int code = wgetch(stdscr);
    if (code == ERR) return std::nullopt;
    if (code == KEY_RESIZE) return kResize;  // given even with keypad() off
    if (code < 0 || code > 0xFF) return std::nullopt;
    return code;
}

std::vector<KeySequence> Terminal::described_keys() const {
    std::vector<KeySequence> keys;
    for (const auto& described : kDescribedKeys) {
        const std::string sequence = capability(described.name);
        if (!sequence.empty()) keys.emplace_back(sequence, described.key);
    }
    return keys;
}

}  // namespace zv::host

#include "host/terminal/terminal.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "console/bios_keys.h"
#include "host/cp437/cp437.h"
#include "host/files/whole_io.h"
#include "host/terminal/exit_signals.h"
#include "host/terminal/terminfo_strings.h"

namespace zv::host {

namespace {

// Button presses and releases with the wheel (1000), in SGR form (1006): coordinates of
// any size, and a release that names its button.
constexpr std::string_view kMouseReportsOn = "\033[?1000h\033[?1006h";
constexpr std::string_view kMouseReportsOff = "\033[?1006l\033[?1000l";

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

// ISO 8613-6 direct colour, in the form with semicolons that more terminals take than
// the one with colons: the red, green and blue of the RGB value in p1.
constexpr const char* kDirectForeground =
    "\033[38;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm";
constexpr const char* kDirectBackground =
    "\033[48;2;%p1%{65536}%/%d;%p1%{256}%/%{255}%&%d;%p1%{255}%&%dm";

// The depth that terminfo gives, where the terminal has colours and NO_COLOR does not
// forbid them: COLORS is known only once colour has started.
ColourDepth start_colours() {
    if (no_colour_asked(std::getenv("NO_COLOR"))) return ColourDepth::None;
    if (!has_colors() || start_color() == ERR) return ColourDepth::None;
    return colour_depth({.colours = COLORS, .rgb = tigetflag("RGB") > 0});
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

// The terminal's size as the kernel knows it; nothing where it cannot tell.
std::optional<TerminalSize> measured_size() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return TerminalSize{size.ws_col, size.ws_row};
}

}  // namespace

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
    terminal->surroundings_ = surroundings(std::getenv("TMUX"), std::getenv("STY"));
    // Curses would take such a size and overrun its tables.
    if (const auto size = measured_size(); size && too_large(*size)) {
        error = "the terminal is " + size_notice(*size, terminal->surroundings_);
        return nullptr;
    }
    // Only the character type, and only here: the terminal's encoding is all that the tool
    // takes from the locale, and a run without the screens has no use for the locale file
    // (its pages were a tenth of a small check's memory).
    std::setlocale(LC_CTYPE, "");
    terminal->utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    // The size comes from the terminal itself. Curses would let LINES and COLUMNS from
    // the environment override it, at start and after every resize, and such values
    // are stale as soon as the window changes.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    // Curses takes SIGWINCH only where nobody has; its KEY_RESIZE would come only from
    // its own reads, which a wait on the terminal and the signals together cannot use.
    install_resize_handler();
    install_stop_handlers();
    terminal->screen_ = newterm(nullptr, stdout, stdin);
    const char* term = std::getenv("TERM");
    const std::string refusal =
        term == nullptr || *term == '\0'
            ? std::string("cannot drive the terminal: TERM is not set")
            : std::string("cannot drive a terminal of type \"") + term + "\"";
    if (terminal->screen_ == nullptr) {
        error = refusal;
        return nullptr;
    }
    // A full-screen tool needs cursor addressing; "dumb" and its kind have none.
    if (terminfo_string("cup").empty()) {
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
    // Input never goes through curses: the terminal's bytes are read here and the key
    // decoder reads every sequence itself. Curses knows only some of the sequences and
    // drops or mangles the others (the keypad's, mouse reports, strings); without keypad()
    // it also leaves the keypad's mode to send_keypad_mode().
    keypad(stdscr, FALSE);
    keypad_mode_due_ = true;
    meta(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // Curses reads no input; a refresh must not stop half-way to look for some.
    typeahead(-1);
    scrollok(stdscr, FALSE);

    size_ = measured_size().value_or(TerminalSize{COLS, LINES});
    const ColourDepth terminfo_depth = start_colours();
    depth_ = with_colour_term(terminfo_depth, std::getenv("COLORTERM"));
    emphases_ = emphases(depth_);
    if (depth_ == ColourDepth::Sixteen || depth_ == ColourDepth::Eight) {
        assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    }
    ask_to_grow();
    arm_emergency_restore(STDOUT_FILENO, shell_modes_, emergency_reset());
    TerminalStrings strings = TerminalStrings::from_terminfo();
    if (depth_ == ColourDepth::Direct && terminfo_depth != ColourDepth::Direct) {
        // terminfo's own setaf and setab name palette entries only.
        strings.setaf = kDirectForeground;
        strings.setab = kDirectBackground;
    }
    writer_ = std::make_unique<CellWriter>(std::move(strings), depth_, emphases_, utf8_);
    bell_ = terminfo_string("bel");
    clear_due_ = true;
}

std::string Terminal::emergency_reset() const {
    std::string reset = terminfo_string("sgr0") + terminfo_string("cnorm") +
                        terminfo_string("rmkx") + terminfo_string("rmcup");
    if (mouse_) reset += kMouseReportsOff;
    if (size_to_give_back_) reset += size_request(*size_to_give_back_);
    return reset;
}

void Terminal::ask_to_grow() {
    if (fits() || too_large(size_) || !may_ask_to_grow(std::getenv("TERM"), surroundings_)) {
        return;
    }
    send(kSizeQuery);
    // Whatever else comes meanwhile is typed, and stays for the key decoder.
    std::string arrived;
    std::optional<TerminalSize> answered;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSequenceGapMs);
    while (!answered) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd wait{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&wait, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char bytes[256];
        const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        arrived.append(bytes, static_cast<size_t>(got));
        answered = take_size_report(arrived);
    }
    const size_t kept = std::min(arrived.size(), input_.size());
    std::copy_n(arrived.begin(), kept, input_.begin());
    input_at_ = 0;
    input_end_ = kept;
    // Without an answer the terminal may not take the request either, or not know it.
    if (!answered) return;
    size_to_give_back_ = answered;
    send(size_request(grown(*answered)));
}

Terminal::~Terminal() {
    close();
}

void Terminal::close() {
    if (!open_) return;
    open_ = false;
    leave_plain();
    endwin();
    delscreen(screen_);
    screen_ = nullptr;
    disarm_emergency_restore();
    // endwin puts the modes back as curses saved them; ours are the ones from before.
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &shell_modes_);
    if (size_to_give_back_) send(size_request(*size_to_give_back_));
}

bool Terminal::fits() const {
    return !too_large(size_) && size_.rows >= kScreenRows && size_.columns >= kScreenColumns;
}

void Terminal::follow_size() {
    if (const auto size = measured_size()) size_ = *size;
    // Too large, curses keeps the size it had, in which it draws the notice.
    if (too_large(size_)) return;
    if (size_.rows != LINES || size_.columns != COLS) resizeterm(size_.rows, size_.columns);
}

void Terminal::send(std::string_view bytes) {
    // A terminal that takes no more bytes cannot be told so; what is left is dropped.
    write_all(STDOUT_FILENO, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

void Terminal::leave_plain() {
    send(writer_->plain(true));
    if (mouse_) send(kMouseReportsOff);
    // Curses did not see the cursor move, and would go to the bottom-left from where it
    // last put it.
    mvcur(-1, -1, LINES - 1, 0);
}

void Terminal::clear_through_curses() {
    // Curses takes the style to be its own plain one.
    send(writer_->plain(false));
    werase(stdscr);
    clearok(curscr, TRUE);
    wrefresh(stdscr);
    writer_->forget();
    writer_->set_size(COLS, LINES);
    notice_shown_ = false;
    clear_due_ = false;
}

void Terminal::show_size_notice() {
    if (!notice_shown_) {
        send(writer_->plain(false));
        werase(stdscr);
        const std::string notice = size_notice(size_, surroundings_);
        mvwaddnstr(stdscr, 0, 0, notice.c_str(), COLS);
        curs_set(0);
        clearok(curscr, TRUE);
        notice_shown_ = true;
        clear_due_ = true;
    }
    wrefresh(stdscr);
}

void Terminal::show(const PcScreen& pc) {
    const std::optional<CellPosition> cursor =
        pc.cursor_visible() ? std::optional<CellPosition>(pc.cursor()) : std::nullopt;
    show(pc.memory(), kScreenColumns, kScreenRows, cursor);
}

void Terminal::show(std::span<const uint8_t> memory, int columns, int rows,
                    std::optional<CellPosition> cursor) {
    if (!open_) return;
    if (!fits()) {
        show_size_notice();
        return;
    }
    if (writer_->shape_columns() != columns || writer_->shape_rows() != rows) {
        writer_->set_shape(columns, rows);
        // What stood beyond a smaller screen must not stay.
        clear_due_ = true;
    }
    if (clear_due_ || notice_shown_) clear_through_curses();
    if (!writer_->up_to_date(memory, cursor)) {
        output_.clear();
        writer_->update(memory, cursor, output_);
        send(output_);
    }
    send_keypad_mode();
}

void Terminal::resized() {
    if (!open_) return;
    clear_due_ = true;
    notice_shown_ = false;  // a notice still due names the new size
}

void Terminal::suspend() {
    if (!open_) return;
    struct sigaction current {};
    sigaction(SIGTSTP, nullptr, &current);
    // Without job control there is nobody to resume us.
    if (current.sa_handler == SIG_IGN) return;
    leave_plain();
    endwin();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &current, nullptr);
    // Curses sets its modes again when it next draws, after endwin.
    take_continued();
    // The size may have changed while we were stopped.
    follow_size();
    // Leaving curses took the keypad out of application mode.
    keypad_mode_due_ = true;
    resized();
}

void Terminal::continued() {
    if (!open_) return;
    // Stopped from outside without a word, the tool finds the terminal as whoever ran
    // meanwhile left it: a shell's modes, its prompt on the screen, perhaps another size.
    reset_prog_mode();
    follow_size();
    keypad_mode_due_ = true;
    resized();
}

void Terminal::redraw() {
    if (!open_) return;
    clear_due_ = true;
}

void Terminal::bell() {
    if (!open_) return;
    if (bell_.empty()) {
        beep();
    } else {
        send(bell_);
    }
}

void Terminal::report_mouse() {
    if (!open_ || mouse_) return;
    mouse_ = true;
    arm_emergency_restore(STDOUT_FILENO, shell_modes_, emergency_reset());
    send(kMouseReportsOn);
}

void Terminal::send_keypad_mode() {
    if (!keypad_mode_due_) return;
    keypad_mode_due_ = false;
    // The mouse stopped reporting wherever the keypad left its mode.
    if (mouse_) send(kMouseReportsOn);
    // Without keypad(), curses no longer sends this; its endwin() still sends the way
    // back. Curses would send its own start-up strings (its rmkx among them) after it if it
    // went through curses before the first refresh, so it goes out after a refresh, when
    // curses has nothing left unsent, straight to the terminal.
    send(terminfo_string("smkx"));
}

bool Terminal::read_input() {
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, input_.data(), input_.size());
        if (got > 0) {
            input_at_ = 0;
            input_end_ = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        return false;
    }
}

std::optional<int> Terminal::next_code(int timeout_ms) {
    if (!open_) return std::nullopt;
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        if (input_at_ < input_end_) return input_[input_at_++];
        if (take_resize()) {
            follow_size();
            return kResize;
        }
        // Both end in a screen to be drawn whole, which a change of size asks for too.
        if (take_stop_request()) {
            suspend();
            return kResize;
        }
        if (take_continued()) {
            continued();
            return kResize;
        }
        if (pending_exit_signal() != 0) return std::nullopt;
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
        const int ready = poll(waits, waits[1].fd >= 0 ? 2 : 1, wait_ms);
        if (ready < 0 && errno != EINTR) return std::nullopt;
        if (ready == 0) return std::nullopt;
        if (ready < 0) continue;
        if ((waits[1].revents & POLLIN) != 0) drain_signal_wake();
        if ((waits[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_input()) {
            // The terminal has gone: end as its hang-up does, unless that has come already.
            if (pending_exit_signal() == 0) raise(SIGHUP);
            return std::nullopt;
        }
    }
}

std::vector<KeySequence> Terminal::described_keys() const {
    std::vector<KeySequence> keys;
    for (const auto& described : kDescribedKeys) {
        const std::string sequence = terminfo_string(described.name);
        if (!sequence.empty()) keys.emplace_back(sequence, described.key);
    }
    return keys;
}

}  // namespace zv::host

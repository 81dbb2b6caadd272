/*
 * Decides from the terminal's measured size and surroundings what to tell the user, and builds and
 * reads the xterm sequences that resize a window. Nothing here touches the terminal: callers pass
 * in sizes, environment values and received bytes, and get back text or sizes.
 */
#include "host/terminal/window_size.h"

#include <algorithm>
#include <cctype>

#include "console/pc_screen.h"

namespace zv::host {

namespace {

// The digits at `at` in `bytes`, moving `at` past them; nothing without a digit, or with
// more than a size can have.
std::optional<int> number_at(const std::string& bytes, size_t& at) {
    // Five digits keep the value at 99999 or less, so the int cannot overflow; a sixth digit
    // rejects the whole number.
    constexpr size_t kLongest = 5;
    int value = 0;
    size_t digits = 0;
    while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) != 0) {
        if (++digits > kLongest) return std::nullopt;
        value = value * 10 + (bytes[at] - '0');
        ++at;
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

bool too_large(TerminalSize size) {
    return size.columns > kLargestTerminalSide || size.rows > kLargestTerminalSide;
}

Surroundings surroundings(const char* tmux, const char* sty) {
    // A variable set to an empty string counts as unset. TMUX is looked at first, so it decides
    // when both are set.
    if (tmux != nullptr && tmux[0] != '\0') return Surroundings::TmuxPane;
    if (sty != nullptr && sty[0] != '\0') return Surroundings::ScreenRegion;
    return Surroundings::Window;
}

std::string size_notice(TerminalSize size, Surroundings where) {
    const std::string measured = std::to_string(size.columns) + " x " + std::to_string(size.rows);
    // Tested before the surroundings, since enlarging would be the wrong advice here.
    if (too_large(size)) {
        return measured + ": too large, at most " + std::to_string(kLargestTerminalSide) + " x " +
               std::to_string(kLargestTerminalSide);
    }
    const std::string wanted =
        " to " + std::to_string(kScreenColumns) + " x " + std::to_string(kScreenRows);
    switch (where) {
        case Surroundings::TmuxPane:
            return measured + ": enlarge the pane" + wanted + " or turn tmux's status line off";
        case Surroundings::ScreenRegion:
            return measured + ": enlarge the region" + wanted;
        case Surroundings::Window:
            break;
    }
    return measured + ": enlarge the window" + wanted;
}

bool may_ask_to_grow(const char* term, Surroundings where) {
    return where == Surroundings::Window && term != nullptr &&
           std::string_view(term).starts_with("xterm");
}

std::optional<TerminalSize> take_size_report(std::string& bytes) {
    static constexpr std::string_view kLead = "\033[8;";
    // A candidate that turns out malformed or cut short stays in the bytes, and the search goes on
    // one byte after its start, so a complete report further along is still found.
    for (size_t start = bytes.find(kLead); start != std::string::npos;
         start = bytes.find(kLead, start + 1)) {
        size_t at = start + kLead.size();
        const auto rows = number_at(bytes, at);
        if (!rows || at >= bytes.size() || bytes[at] != ';') continue;
        ++at;
        const auto columns = number_at(bytes, at);
        if (!columns || at >= bytes.size() || bytes[at] != 't') continue;
        // Removes the report through its final "t"; bytes before and after it close up in their
        // order.
        bytes.erase(start, at + 1 - start);
        // The report names rows first: "ESC [ 8;25;80 t" becomes 80 columns and 25 rows.
        return TerminalSize{*columns, *rows};
    }
    return std::nullopt;
}

std::string size_request(TerminalSize size) {
    return "\033[8;" + std::to_string(size.rows) + ";" + std::to_string(size.columns) + "t";
}

TerminalSize grown(TerminalSize size) {
    // Each side grows on its own and neither shrinks: 100 x 20 becomes 100 x 25.
    return {std::max(size.columns, kScreenColumns), std::max(size.rows, kScreenRows)};
}

}  // namespace zv::host

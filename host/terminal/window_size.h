// The terminal's size in characters: whether the screen fits in it, the notice that
// stands there where it does not, and the xterm window operations that report the size
// and ask the window to grow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::host {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
    bool operator==(const TerminalSize&) const = default;
};

// Curses counts rows and columns in a short; a terminal larger than this either way is
// refused, at start, and while it stays so after a resize.
inline constexpr int kLargestTerminalSide = 32767;
bool too_large(TerminalSize size);

// What holds the tool's terminal, and so what a user enlarges.
enum class Surroundings : uint8_t { Window, TmuxPane, ScreenRegion };
// From the TMUX and STY variables, `tmux` and `sty` (nullptr when unset).
Surroundings surroundings(const char* tmux, const char* sty);

// The one-line notice of a terminal of `size`, too small for the screen or too large, in
// `where`. The size comes first, so that a window narrower than the notice still shows it.
std::string size_notice(TerminalSize size, Surroundings where);

// Whether a terminal of type `term` (nullptr when unset) in `where` may be asked for its
// size and to grow: an xterm of its own. The windows of tmux and screen hold panes and
// regions that such a request would not reach.
bool may_ask_to_grow(const char* term, Surroundings where);

// CSI 18 t: asks for the size of the text area, which comes back as CSI 8 ; rows ;
// columns t.
inline constexpr std::string_view kSizeQuery = "\033[18t";
// Takes the first size report out of `bytes`, leaving what came around it; nothing when
// `bytes` holds none.
std::optional<TerminalSize> take_size_report(std::string& bytes);

// CSI 8 ; rows ; columns t: asks the window to take `size`.
std::string size_request(TerminalSize size);
// What a window of `size` is asked to grow to: each side at least the screen's.
TerminalSize grown(TerminalSize size);

}  // namespace zv::host

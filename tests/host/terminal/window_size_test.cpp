// The size notice, where the tool may ask the window to grow, and the size report that
// the terminal answers with.
#include "host/terminal/window_size.h"

#include <gtest/gtest.h>

#include <string>

namespace zv::host {
namespace {

// The measured size leads, so that a window too narrow for the whole notice shows it.
TEST(WindowSize, TheNoticeNamesTheSizeAndWhatToEnlarge) {
    // Sizes are columns first, then rows. The upper limit outranks the surroundings: 80 x 40000 in
    // a tmux pane gets the "too large" notice with no word of the pane.
    const struct {
        TerminalSize size;
        Surroundings where;
        const char* notice;
    } cases[] = {
        {{80, 24}, Surroundings::Window, "80 x 24: enlarge the window to 80 x 25"},
        {{132, 24},
         Surroundings::TmuxPane,
         "132 x 24: enlarge the pane to 80 x 25 or turn tmux's status line off"},
        {{70, 20}, Surroundings::ScreenRegion, "70 x 20: enlarge the region to 80 x 25"},
        {{32768, 25}, Surroundings::Window, "32768 x 25: too large, at most 32767 x 32767"},
        {{80, 40000}, Surroundings::TmuxPane, "80 x 40000: too large, at most 32767 x 32767"},
    };
    for (const auto& c : cases) EXPECT_EQ(size_notice(c.size, c.where), c.notice);
    // 32767 itself still fits, on both sides; 32768 is the first size refused.
    EXPECT_FALSE(too_large({32767, 32767}));
}

// tmux's variable comes first, then screen's, and an empty value counts as unset.
TEST(WindowSize, TmuxAndScreenHoldTheirOwnPanesAndRegions) {
    EXPECT_EQ(surroundings(nullptr, nullptr), Surroundings::Window);
    EXPECT_EQ(surroundings("", ""), Surroundings::Window);
    EXPECT_EQ(surroundings("/tmp/tmux-0/default,1,0", nullptr), Surroundings::TmuxPane);
    EXPECT_EQ(surroundings(nullptr, "1234.pts-0.host"), Surroundings::ScreenRegion);
    // tmux started inside screen: the pane is what holds the tool.
    EXPECT_EQ(surroundings("/tmp/tmux-0/default,1,0", "1234.pts-0.host"), Surroundings::TmuxPane);

    // Two conditions must hold together: an xterm name and a plain window rather than a pane or
    // region.
    EXPECT_TRUE(may_ask_to_grow("xterm", Surroundings::Window));
    EXPECT_TRUE(may_ask_to_grow("xterm-256color", Surroundings::Window));
    EXPECT_FALSE(may_ask_to_grow("xterm-256color", Surroundings::TmuxPane));
    EXPECT_FALSE(may_ask_to_grow("xterm", Surroundings::ScreenRegion));
    EXPECT_FALSE(may_ask_to_grow("rxvt-unicode", Surroundings::Window));
    EXPECT_FALSE(may_ask_to_grow("vt100", Surroundings::Window));
    EXPECT_FALSE(may_ask_to_grow(nullptr, Surroundings::Window));
}

// The report lists rows before columns, so "24;80" comes back as {80, 24}. A whole report is cut
// out and the bytes on either side close up, "ab" and "c" to "abc"; without one, nothing is
// removed, so that keys and other sequences are not lost.
TEST(WindowSize, TakesTheSizeReportOutOfWhatCame) {
    const struct {
        const char* name;
        std::string bytes;
        std::optional<TerminalSize> report;
        std::string left;
    } cases[] = {
        {"the report alone", "\033[8;24;80t", TerminalSize{80, 24}, ""},
        {"keys typed around it", "ab\033[8;24;132tc", TerminalSize{132, 24}, "abc"},
        {"after a sequence that begins alike", "\033[8;1x\033[8;30;100t", TerminalSize{100, 30},
         "\033[8;1x"},
        {"cut short", "\033[8;24;80", std::nullopt, "\033[8;24;80"},
        {"no rows", "\033[8;;80t", std::nullopt, "\033[8;;80t"},
        {"another report", "\033[4;600;800t", std::nullopt, "\033[4;600;800t"},
        {"a number longer than a size", "\033[8;24;1234567t", std::nullopt, "\033[8;24;1234567t"},
    };
    for (const auto& c : cases) {
        // A copy, as take_size_report changes the string it is given and the case is const.
        std::string bytes = c.bytes;
        EXPECT_EQ(take_size_report(bytes), c.report) << c.name;
        EXPECT_EQ(bytes, c.left) << c.name;
    }
}

// Each side is raised by itself to at least 80 columns and 25 rows, and a side already larger is
// kept: {60, 40} becomes 80 columns by 40 rows. The request then puts rows first, giving
// "8;40;80".
TEST(WindowSize, AsksToGrowOnlyWhereTheWindowFallsShort) {
    EXPECT_EQ(size_request(grown({80, 24})), "\033[8;25;80t");
    EXPECT_EQ(size_request(grown({100, 20})), "\033[8;25;100t");
    EXPECT_EQ(size_request(grown({60, 40})), "\033[8;40;80t");
}

}  // namespace
}  // namespace zv::host

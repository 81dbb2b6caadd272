// The texts of the file name prompt and of the starting-cluster lookup.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

inline constexpr auto kFilePrompt =
    screen_text(NEWLINE, attr(0x0A), "Type [path]filename > ", attr(0x0F), KEEPCURSOR);

// The open failed with "path not found".
inline constexpr auto kOpenPathError = screen_text(attr(0x0C), NEWLINE, " Path Error ", KEEPCURSOR);
// The open failed for any other reason.
inline constexpr auto kOpenFileNotFound =
    screen_text(attr(0x0C), NEWLINE, NEWLINE, " Error, file NOT found ", KEEPCURSOR);
// The answer does not fit the 119 characters of a path; opening a shortened one could
// open another file.
inline constexpr auto kNameTooLong =
    screen_text(attr(0x0C), NEWLINE, NEWLINE, " Error, name too long ", KEEPCURSOR);

inline constexpr auto kFcbSearchFailed =
    screen_text(NEWLINE, NEWLINE, attr(0x0C), "Format error, FCB function failed! ", KEEPCURSOR);

// The starting cluster, grouped in 0Fh, stands between these two.
inline constexpr auto kStartClusterHead =
    screen_text(NEWLINE, attr(0x0E), "Note: Number is wrong unless FAT16.", NEWLINE, attr(0x0D),
                "Starting cluster # (dec) ", attr(0x0F), KEEPCURSOR);
// Ends without KEEPCURSOR: the cursor is hidden while the key is awaited.
inline constexpr auto kStartClusterTail =
    screen_text("  ", attr(0x70), " Press a key (Esc aborts) ", attr(0x00), " ", LEFT);

}  // namespace zv::texts

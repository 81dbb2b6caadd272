// The texts of map production: the wait text and notices of a build, and the messages of
// the FAT reader.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

// Stands over whatever the command left until the viewer clears the screen.
inline constexpr auto kStandby = screen_text(attr(0x70), " Standby Please.... ", KEEPCURSOR);

// A HighLight map numbers its lines from 0 so that a reference plus a column gives the
// cluster number.
inline constexpr auto kHighlightReferenceNotice = screen_text(
    attr(0x0E), "Line Ref. # will start at zero for proper cluster HighLight ref. ", KEEPCURSOR);

// The FAT data holds more lines than the store: the map shows the first ones only.
inline constexpr auto kMapCutNotice = screen_text(
    attr(0x0E), "Map cut: only the first 1,638 lines fit; the rest is not shown. ", KEEPCURSOR);

inline constexpr auto kFat32Volume = screen_text(CLS, attr(0x0C), "FAT32 volume ", KEEPCURSOR);

// The read's error code, grouped, stands between these two.
inline constexpr auto kSectorReadError =
    screen_text(NEWLINE, NEWLINE, attr(0x0C), " ERROR reading a FAT Sector. ", KEEPCURSOR);
inline constexpr auto kAxErrorCode = screen_text(" AX Error code ", KEEPCURSOR);

inline constexpr auto kFileReadError =
    screen_text(attr(0x0C), NEWLINE, NEWLINE, " ERROR, Reading file (aborted) ", KEEPCURSOR);

}  // namespace zv::texts

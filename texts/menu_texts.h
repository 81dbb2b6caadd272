// The main menu: the title box and one text per row, in the order they are drawn.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

inline constexpr uint8_t kBoxVertical = 0xB3;

inline constexpr auto kTitleTopEdge = run_pattern(' ', 1, 0xDA, 1, 0xC4, 24, 0xBF, 1, ' ', 1);
inline constexpr auto kTitleBottomEdge = run_pattern(' ', 1, 0xC0, 1, 0xC4, 24, 0xD9, 1, ' ', 1);

inline constexpr auto kMenuClear = screen_text(attr(0x07), CLS);
inline constexpr auto kTitleColour = screen_text(attr(0x1E));
inline constexpr auto kTitle =
    screen_text(attr(0x1E), " ", chr(kBoxVertical), attr(0x1E), " ZANTHORVEXILLIAN V1.40 ",
                attr(0x1E), chr(kBoxVertical), " ");
inline constexpr auto kHardDiskOnly =
    screen_text(attr(0x0E), "Use on hard disk/drive only (not floppy, FAT12).");
inline constexpr auto kMenuFatMap =
    screen_text(attr(0x0F), "F", attr(0x0A), "AT ", QUOTE, "Map", QUOTE,
                " view. See used, vacant, bad, ", attr(0x07), "file", attr(0x0A), " clusters.");
inline constexpr auto kMenuInfo =
    screen_text(attr(0x0F), "I", attr(0x0C), "mportant info and message", attr(0x01), "  1.40002");
inline constexpr auto kMenuSave = screen_text(attr(0x0F), "S", attr(0x0A), "ave FAT ", QUOTE, "Map",
                                              QUOTE, " to a file (text type) for reference");
// The digit of the start reference follows, in 0Fh.
inline constexpr auto kMenuToggle = screen_text(
    attr(0x0F), "T", attr(0x0A), "oggle start reference (0 or 1), now ", attr(0x0F), KEEPCURSOR);
inline constexpr auto kMenuViewSaved =
    screen_text(attr(0x0F), "V", attr(0x0A), "iew a FAT16 file saved via ", attr(0x0B), QUOTE,
                "Brandeloc", QUOTE);
inline constexpr auto kMenuExit =
    screen_text(attr(0x0A), "e", attr(0x0F), "X", attr(0x0A), "it   ", KEEPCURSOR);
// The start-up directory follows.
inline constexpr auto kLocalDirLabel = screen_text(attr(0x01), "Local Dir > ", KEEPCURSOR);
// The default file follows, quoted, when there is one.
inline constexpr auto kDefaultFileLabel =
    screen_text(attr(0x01), "Default File > ", attr(0x09), KEEPCURSOR);

}  // namespace zv::texts

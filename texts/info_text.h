// The information page: what the map characters mean, and two notes. Its paragraphs
// carry no line breaks of their own; they are flowed word by word onto the screen.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

inline constexpr auto kInfoScreen = screen_text(attr(0x10), CLS, KEEPCURSOR);

// One item a line, as the codes divide the text.
// clang-format off
inline constexpr auto kInfoText = screen_text(
    attr(0x1E), " ", QUOTE, "MAP", QUOTE, " INFO:", NEWLINE,
    NEWLINE,
    " ", QUOTE, "P", QUOTE, " = Pointing to another cluster (allocation unit).", NEWLINE,
    " ", QUOTE, "E", QUOTE, " = End of a cluster chain or a one cluster file (common).", NEWLINE,
    " ", QUOTE, "0", QUOTE, " = Free (available for use) cluster.", NEWLINE,
    " ", QUOTE, "B", QUOTE,
    " = Bad cluster (Blinking with Red backgnd), has one or more bad sectors.", NEWLINE,
    " ", QUOTE, "S", QUOTE, " = Sytem info (first 4 bytes ", attr(0x1F),
    "(2 bytes relative each cluster in FAT16).", attr(0x1E), NEWLINE,
    NEWLINE,
    " NOTE: First cluster used by a file is ", QUOTE, "indexed", QUOTE, " via the file",
    APOSTROPHE, "s directory entry.Please read (use ", QUOTE, "PERUSKA", QUOTE, ") ", QUOTE,
    "ZANTHORVEXILLIAN.DOC", QUOTE, " for more information.", NEWLINE,
    NEWLINE,
    attr(0x1E), " DOS PROGRAMS VIA WINDOWS, ETC. NOTE:", NEWLINE,
    NEWLINE,
    " Many Dos programs (.EXE) can ", QUOTE, "Run", QUOTE, " via ", QUOTE, "Start", QUOTE,
    " button in Windows 95/98, but some Dos programs don", APOSTROPHE, "t ", QUOTE, "work", QUOTE,
    " well this way. Some require ", QUOTE, "Dos Prompt", QUOTE, " while others only ", QUOTE,
    "work", QUOTE, " in Dos without Windows.", NEWLINE,
    NEWLINE,
    "  ", attr(0x0F), " PRESS ANY KEY ");
// clang-format on

}  // namespace zv::texts

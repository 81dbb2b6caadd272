// The texts of the V and F commands: the saved-copy header, the F submenu and the drive
// prompt.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

// A yellow-on-red header on row 0; the file prompt follows from row 1.
inline constexpr auto kSavedFatHeader =
    screen_text(CLS, attr(0x4E), " ONLY a FAT(16) file saved via ", QUOTE, "Brandeloc", QUOTE, " ",
                NEWLINE, KEEPCURSOR);

// Ends without KEEPCURSOR: the cursor stays hidden while the submenu waits.
inline constexpr auto kFatMapMenu = screen_text(
    CLS, attr(0x5F), " View FAT16 ", QUOTE, "Map", QUOTE, " ", NEWLINE, NEWLINE, attr(0x0F), " 1.",
    attr(0x0A), " FAT ", QUOTE, "Map", QUOTE, NEWLINE, NEWLINE, attr(0x0F), " 2.", attr(0x0A),
    " HighLight", " a specified file", APOSTROPHE, "s cluster/s in ", QUOTE, "Map", QUOTE, NEWLINE,
    NEWLINE, attr(0x0F), " Esc", attr(0x0A), "  exit");

// A cleared screen with the cursor at row 0, column 0.
inline constexpr auto kClearScreen = screen_text(CLS, KEEPCURSOR);

// " Caution" blinks until the map starts; the answer is echoed in 0Fh.
inline constexpr auto kDrivePrompt = screen_text(
    NEWLINE, NEWLINE, attr(0x8E), " Caution", attr(0x0E), ": Do not enter floppy drive (",
    attr(0x0C), "FAT12 causes ", QUOTE, "map", QUOTE, " errors", attr(0x0E), ")", attr(0x03),
    NEWLINE, " Type disk drive letter (", attr(0x0F), QUOTE, "A - Z", QUOTE, attr(0x03), ") (",
    attr(0x0E), "NO ", QUOTE, ":", QUOTE, attr(0x03), ") and press", attr(0x0F), " Enter",
    attr(0x03), " > ", attr(0x0F), KEEPCURSOR);

inline constexpr auto kUnableToAccess =
    screen_text(NEWLINE, NEWLINE, attr(0x0C), "Unable to access! ", KEEPCURSOR);

}  // namespace zv::texts

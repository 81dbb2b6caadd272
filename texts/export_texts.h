// The texts of the S command: the refusal, the Save screen, the replace question and the
// messages of a failed creation or write.
#pragma once

#include "texts/text_builder.h"

namespace zv::texts {

// Byte arrays built at compile time and ended by 00h, which the save command prints in turn; all
// but the last end in KEEPCURSOR, so later output continues where the text stopped.
inline constexpr auto kNoMapToSave = screen_text(CLS, attr(0x0C), "You must view ", QUOTE, "Map",
                                                 QUOTE, " (Fat or Fat file) first. ", KEEPCURSOR);

// Printed again after a declined replacement or failed creation, so its CLS must come first to
// wipe the previous attempt.
inline constexpr auto kSaveScreen = screen_text(
    CLS, attr(0x1F), " Save ", QUOTE, "MAP", QUOTE, " to a File ", attr(0x07), "   Esc aborts",
    attr(0x0F), NEWLINE, NEWLINE, "TIP: Use ", QUOTE, "PAIRLOM", QUOTE, " (see ", QUOTE,
    "LISTORA.DOC", QUOTE, ") to compare two ", QUOTE, "map", QUOTE, " files.", NEWLINE, attr(0x0E),
    "NOTE: If you ", QUOTE, "HighLighted", QUOTE, " a file", APOSTROPHE, "s clusters (last ", QUOTE,
    "map", QUOTE, " view),", NEWLINE, "the file", APOSTROPHE, "s clusters will be in lower case.",
    NEWLINE, NEWLINE, attr(0x0B), " Enter [path]filename > ", attr(0x0F), KEEPCURSOR);

// Has no CLS, which keeps the typed name visible above the question.
inline constexpr auto kReplaceQuestion = screen_text(
    NEWLINE, NEWLINE, attr(0x0C), " File exists, Replace it? ", attr(0x0F), "    Y/N ", KEEPCURSOR);

inline constexpr auto kCreatePathError =
    screen_text(NEWLINE, NEWLINE, attr(0x0C), " Path error ", KEEPCURSOR);
// Covers every creation error other than "path not found".
inline constexpr auto kCreateFailed =
    screen_text(attr(0x0C), NEWLINE, " Error creating file! ", KEEPCURSOR);

// Unlike a failed creation, this ends the command instead of asking for another name.
inline constexpr auto kWriteFailed = screen_text(
    attr(0x0C), NEWLINE, NEWLINE, "Error Writing to file (space or other problem) ", KEEPCURSOR);

// Kept apart from the message because the cursor is positioned between the two.
inline constexpr auto kSavedCls = screen_text(CLS, KEEPCURSOR);
inline constexpr auto kMapSaved = screen_text(attr(0x0F), QUOTE, "Map", QUOTE, " was saved");

}  // namespace zv::texts

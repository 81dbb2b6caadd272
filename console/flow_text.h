// Lays out a text of paragraphs on the 80-column screen word by word: a word that would
// not fit on the current row moves to the next one whole.
#pragma once

#include <cstdint>

#include "console/screen_writer.h"

namespace zv {

// Renders the 00h-ended `text` through `screen`, starting at the logical cursor, which must
// stand at column 0. `text` holds printable characters, ATTR followed by an attribute, and
// NEWLINE; no other code. Words are runs of letters and quotation marks, each taken with
// the one character that ends it.
void flow_text(ScreenWriter& screen, const uint8_t* text);

}  // namespace zv

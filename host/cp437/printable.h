// Text from a volume or a command line on its way to a terminal or a report: control
// characters shown as \xNN, so that a name can neither move the cursor nor end a line.
#pragma once

#include <string>
#include <string_view>

namespace zv::host {

// `text` (UTF-8) with every control character written as \xNN (upper-case hex digits):
// the bytes below 20h, 7Fh, and the C1 controls U+0080 to U+009F by their code; so is
// each byte that is not part of a valid UTF-8 character. With
// `escape_backslash`, the backslash that introduces the escapes is one too, so that a
// report can be read back without doubt.
std::string printable(std::string_view text, bool escape_backslash = false);

}  // namespace zv::host

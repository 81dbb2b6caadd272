// Text from a volume or a command line on its way to a terminal or a report: control
// characters shown as \xNN, so that a name can neither move the cursor nor end a line.
#pragma once

#include <string>
#include <string_view>

namespace zv::batch {

// `text` with every byte below 20h, and 7Fh, written as \xNN (upper-case hex digits).
std::string printable(std::string_view text);

}  // namespace zv::batch

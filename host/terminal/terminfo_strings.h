// terminfo's strings as the tool writes them itself, without tputs.
#pragma once

#include <optional>
#include <string>

namespace zv::host {

// The string capability `name` of the current terminal, its padding ($<...>) left out: a
// terminal emulator needs none, and written as it stands it would show. "" when the
// terminal has none.
std::string terminfo_string(const char* name);

// `format` (a parameterised capability) with `p1` and `p2`; "" for an empty format.
std::string with_parameters(const std::string& format, int p1, int p2 = 0);

// The parameters of an SGR sequence "ESC [ ... m" (digits, ";" and ":"), or nothing for
// any other string, so that several can be joined into one.
std::optional<std::string> sgr_parameters(const std::string& sequence);

}  // namespace zv::host

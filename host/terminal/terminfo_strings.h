// terminfo's strings as the tool writes them itself, without tputs.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// One SGR sequence "ESC [ p1;p2;... m" of `parameters`.
std::string joined_sgr(const std::vector<std::string>& parameters);

// Whether `sgr0` holds a plain SGR reset, so that a style can be written as "0" and its
// parameters in one sequence.
bool holds_sgr_reset(const std::string& sgr0);

}  // namespace zv::host

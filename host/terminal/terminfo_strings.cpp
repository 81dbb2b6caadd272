/*
 * Turns terminfo capabilities into plain bytes that can be written directly, and takes SGR
 * sequences apart so that several can be joined into one. The lookup needs curses to have set up
 * the terminal first.
 */
#include "host/terminal/terminfo_strings.h"

#include <curses.h>
#include <term.h>

namespace zv::host {

std::string terminfo_string(const char* name) {
    const char* value = tigetstr(name);
    // tigetstr gives null for an absent capability and -1 for a name that is no string capability.
    if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
    std::string text;
    for (const char* at = value; *at != '\0'; ++at) {
        if (at[0] == '$' && at[1] == '<') {
            while (*at != '\0' && *at != '>') ++at;
            // Padding that is never closed ends the text here; going on would step past the
            // terminating NUL.
            if (*at == '\0') break;
            continue;
        }
        text += *at;
    }
    return text;
}

std::string with_parameters(const std::string& format, int p1, int p2) {
    if (format.empty()) return {};
    const char* out = tiparm(format.c_str(), p1, p2);
    return out == nullptr ? std::string() : std::string(out);
}

std::optional<std::string> sgr_parameters(const std::string& sequence) {
    if (sequence.size() < 3 || sequence.compare(0, 2, "\033[") != 0 || sequence.back() != 'm') {
        return std::nullopt;
    }
    // "ESC [ 1;31 m" gives "1;31", and "ESC [ m" gives an empty string, not nothing.
    std::string inner = sequence.substr(2, sequence.size() - 3);
    if (inner.find_first_not_of("0123456789;:") != std::string::npos) return std::nullopt;
    return inner;
}

std::string joined_sgr(const std::vector<std::string>& parameters) {
    std::string out = "\033[";
    for (size_t i = 0; i < parameters.size(); ++i) {
        if (i > 0) out += ';';
        out += parameters[i];
    }
    return out + "m";
}

bool holds_sgr_reset(const std::string& sgr0) {
    return sgr0.find("\033[m") != std::string::npos || sgr0.find("\033[0m") != std::string::npos;
}

}  // namespace zv::host

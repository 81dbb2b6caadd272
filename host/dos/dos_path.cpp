/*
 * Turns a path string into a drive index and a list of names in one pass from left to right,
 * working on text alone: whether the drive is mounted or the directory exists is left to the
 * caller. Each name is pushed on two lists that must stay the same length, one upper-cased for
 * lookup and one as typed, and ".." pops both.
 */
#include "host/dos/dos_path.h"

#include <algorithm>

#include "host/cp437/dos_case.h"

namespace zv::host {

namespace {

constexpr std::string_view kForbiddenNameBytes = "*?\"<>|:";

ResolvedDosPath malformed() {
    ResolvedDosPath result;
    result.error = dos_error::kPathNotFound;
    return result;
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_valid_name(std::string_view name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; })) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Without the cast, CP437 bytes from 80h up would be negative where char is signed, and be
        // refused as control characters.
        return static_cast<uint8_t>(c) < 0x20 ||
               kForbiddenNameBytes.find(c) != std::string_view::npos;
    });
}

}  // namespace

ResolvedDosPath resolve_dos_path(std::string_view path, uint8_t default_drive,
                                 std::span<const DosPath> current_directories) {
    ResolvedDosPath result;
    result.drive = default_drive;
    if (path.size() >= 2 && path[1] == ':') {
        const auto letter = cp437_upper(static_cast<uint8_t>(path[0]));
        if (letter < 'A' || letter > 'Z') return malformed();
        result.drive = static_cast<uint8_t>(letter - 'A');
        path.remove_prefix(2);
    }
    if (result.drive >= current_directories.size()) return malformed();
    result.names_something = !path.empty();
    // "D:FOO" thus starts from the current directory of D, whatever the default drive is.
    if (path.empty() || !is_separator(path.front())) {
        result.components = current_directories[result.drive];
    }
    // New files keep the case typed; everything else about the path is upper case.
    DosPath typed = result.components;

    size_t start = 0;
    // At start == size the name is empty and skipped, and start then passes the size, so substr
    // never gets an offset beyond the end.
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        const auto name = path.substr(start, end - start);
        start = end + 1;
        // Doubled and trailing separators name nothing more.
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            // Above the root lies the host, not the drive.
            if (result.components.empty()) return malformed();
            result.components.pop_back();
            typed.pop_back();
            continue;
        }
        if (!is_valid_name(name)) return malformed();
        result.components.push_back(cp437_upper(name));
        typed.emplace_back(name);
    }
    if (!typed.empty()) result.last_as_typed = std::move(typed.back());
    return result;
}

std::string join_dos_path(const DosPath& directory) {
    std::string joined;
    for (const auto& name : directory) {
        if (!joined.empty()) joined += '\\';
        joined += name;
    }
    return joined;
}

}  // namespace zv::host

// DOS path rules: how a path string names a drive and a place below its root.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "host/dos/drive.h"

namespace zv::host {

// The longest current directory, without drive and leading backslash (64 bytes with 00h).
inline constexpr size_t kMaxCurrentDirectoryLength = 63;

struct ResolvedDosPath {
    uint16_t error = 0;            // 3 for a malformed path; the fields below are then unset
    uint8_t drive = 0;             // 0 for A
    DosPath components;            // upper-cased, "." and ".." applied
    bool names_something = false;  // false for "" and a bare "X:": nothing after the drive
    std::string last_as_typed;     // the last of `components` in the case it was typed
};

// Resolves `path` ("\" and "/" separate; an optional "X:" names the drive, else
// `default_drive`) against `current_directories[drive]` unless it starts at the root.
// ".." above the root, a name with a byte below 20h or one of * ? " < > | :, or a name
// made of three or more dots, gives error 3. `current_directories` has 26 entries.
ResolvedDosPath resolve_dos_path(std::string_view path, uint8_t default_drive,
                                 std::span<const DosPath> current_directories);

// `directory` as GetCurrentDirectory gives it: names joined by "\", no leading "\".
std::string join_dos_path(const DosPath& directory);

}  // namespace zv::host

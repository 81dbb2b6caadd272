// Arbitrary paths through the DOS path rules, against arbitrary current directories:
// whatever the path, a resolution stays on a drive (nothing climbs above its root), every
// name it gives is one a drive can take, the result is canonical, and a relative path
// means what it would mean written out from the root. Then arbitrary paths through
// change_directory, which must hold every current directory to DOS's length.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/cp437/dos_case.h"
#include "host/dos/dos_path.h"
#include "host/dos/dos_services.h"

namespace {

using zv::host::DosPath;
using zv::host::resolve_dos_path;
using zv::host::ResolvedDosPath;

constexpr size_t kDrives = 26;

[[noreturn]] void fail(const std::string& what, const std::string& path) {
    std::fprintf(stderr, "dos path: %s (path \"%s\")\n", what.c_str(), path.c_str());
    std::abort();
}

bool is_drive_name(const std::string& name) {
    if (name.empty() || std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; }))
        return false;
    for (const char c : name) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x20 || std::string_view("\\/*?\"<>|:").find(c) != std::string_view::npos)
            return false;
        if (zv::host::cp437_upper(byte) != byte) return false;
    }
    return true;
}

// `components` written as a path from the root of drive `drive`.
std::string from_root(uint8_t drive, const DosPath& components) {
    std::string path(1, static_cast<char>('A' + drive));
    path += ":\\";
    path += zv::host::join_dos_path(components);
    return path;
}

// How deep below the root `rest` (the path without its drive) leads from `start`, or -1
// when some ".." on the way would climb above the root.
int depth_reached(const std::string& rest, int start) {
    int depth = start;
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t end = std::min(rest.find_first_of("\\/", at), rest.size());
        const std::string name = rest.substr(at, end - at);
        at = end + 1;
        if (name == "..") {
            if (--depth < 0) return -1;
        } else if (!name.empty() && name != ".") {
            ++depth;
        }
    }
    return depth;
}

// True when nothing in `path` calls for an error: a drive that exists, names a drive can
// take, and no climb above the root.
bool is_sound(const std::string& path, const std::string& rest, bool relative,
              uint8_t default_drive, const std::vector<DosPath>& current) {
    uint8_t drive = default_drive;
    if (rest.size() != path.size()) {
        const uint8_t letter = zv::host::cp437_upper(static_cast<uint8_t>(path[0]));
        if (letter < 'A' || letter > 'Z') return false;
        drive = static_cast<uint8_t>(letter - 'A');
    }
    if (drive >= kDrives) return false;
    size_t at = 0;
    while (at <= rest.size()) {
        const size_t end = std::min(rest.find_first_of("\\/", at), rest.size());
        const std::string name = rest.substr(at, end - at);
        at = end + 1;
        if (name.empty() || name == "." || name == "..") continue;
        if (!is_drive_name(zv::host::cp437_upper(name))) return false;
    }
    return depth_reached(rest, relative ? static_cast<int>(current[drive].size()) : 0) >= 0;
}

void check_resolution(const std::string& path, uint8_t default_drive,
                      const std::vector<DosPath>& current) {
    const ResolvedDosPath resolved = resolve_dos_path(path, default_drive, current);
    std::string rest = path;
    if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
    const bool relative = rest.empty() || (rest[0] != '\\' && rest[0] != '/');
    if (resolved.error != 0) {
        if (resolved.error != zv::dos_error::kPathNotFound) fail("error not 3", path);
        if (!resolved.components.empty()) fail("components with an error", path);
        if (is_sound(path, rest, relative, default_drive, current))
            fail("a sound path refused", path);
        return;
    }
    if (resolved.drive >= kDrives) fail("drive out of range", path);
    for (const auto& name : resolved.components) {
        if (!is_drive_name(name)) fail("a component no drive can take: \"" + name + "\"", path);
    }

    // Canonical: written out again from the root, it resolves to itself, whatever the
    // current directories are.
    const std::vector<DosPath> no_current(kDrives);
    const std::string canonical = from_root(resolved.drive, resolved.components);
    const ResolvedDosPath again = resolve_dos_path(canonical, default_drive, no_current);
    if (again.error != 0 || again.drive != resolved.drive ||
        again.components != resolved.components) {
        fail("not canonical: " + canonical, path);
    }

    // Nothing climbs above the root: a ".." there is an error, not a step that stays put.
    const int start = relative ? static_cast<int>(current[resolved.drive].size()) : 0;
    const int depth = depth_reached(rest, start);
    if (depth < 0) fail("a path that climbs above the root resolved", path);
    if (static_cast<size_t>(depth) != resolved.components.size())
        fail("resolved to " + std::to_string(resolved.components.size()) + " names, not " +
                 std::to_string(depth),
             path);

    // A relative path is the current directory with the path after it. Only the drive
    // letter is taken off: "X:" alone is also relative.
    const std::string written_out =
        relative ? from_root(resolved.drive, current[resolved.drive]) + "\\" + rest
                 : from_root(resolved.drive, {}) + rest;
    const ResolvedDosPath expected = resolve_dos_path(written_out, default_drive, no_current);
    if (expected.error != 0 || expected.components != resolved.components)
        fail("differs from the path written out from the root: " + written_out, path);
}

// A drive on which every directory exists, so that change_directory's own checks decide.
class EveryDirectory : public zv::host::Drive {
  public:
    uint16_t check_directory(const DosPath&) override { return 0; }
    zv::host::OpenedFile open(const DosPath&) override { return {2, nullptr}; }
    zv::host::OpenedFile create(const DosPath&) override { return {5, nullptr}; }
    uint8_t find_first(const DosPath&, const std::array<uint8_t, 11>&,
                       std::array<uint8_t, 32>&) override {
        return 0x12;
    }
    uint16_t device_parameters(zv::DeviceParameterBlock&) override { return 0x0F; }
    uint16_t read_sectors(uint32_t, uint16_t, std::span<uint8_t>) override { return 0x0C; }
};

void check_change_directory(FuzzedDataProvider& input) {
    zv::host::DriveTable drives;
    drives[2] = std::make_unique<EveryDirectory>();
    drives[3] = std::make_unique<EveryDirectory>();
    zv::host::DosServices dos(std::move(drives));
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeBool()) dos.select_drive(input.ConsumeIntegralInRange<uint8_t>(0, 27));
        const std::string path = input.ConsumeRandomLengthString(200);
        const std::string before = dos.get_current_directory();
        const uint16_t error = dos.change_directory(path);
        const std::string after = dos.get_current_directory();
        if (after.size() > zv::host::kMaxCurrentDirectoryLength)
            fail("current directory of " + std::to_string(after.size()) + " bytes", path);
        if (error != 0 && after != before) fail("a failed change moved the directory", path);
        // The current directory is itself a path that leads back to where it is.
        if (!after.empty() && dos.change_directory("\\" + after) != 0)
            fail("the current directory does not lead to itself: " + after, path);
        if (dos.get_current_directory() != after) fail("changing to itself moved", path);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto default_drive = input.ConsumeIntegralInRange<uint8_t>(0, kDrives);

    // Current directories as the services keep them: any path that resolves from the root.
    std::vector<DosPath> current(kDrives);
    const std::vector<DosPath> no_current(kDrives);
    const int defined = input.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < defined; ++i) {
        const auto drive = input.ConsumeIntegralInRange<uint8_t>(0, kDrives - 1);
        const std::string path = "\\" + input.ConsumeRandomLengthString(80);
        const ResolvedDosPath resolved = resolve_dos_path(path, drive, no_current);
        if (resolved.error == 0) current[resolved.drive] = resolved.components;
    }

    const int paths = input.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < paths; ++i) {
        check_resolution(input.ConsumeRandomLengthString(120), default_drive, current);
    }
    check_change_directory(input);
    return 0;
}

/*
 * Resolves a typed path to its directory entry and reads a volume's label. find_path turns the
 * text into a list of parts, then scans one directory per part from the root down, each match but
 * the last giving the directory to scan next. Failures come back as text in the result.
 * volume_label makes its own scan of the root directory and turns to the boot sector when that
 * gives no label.
 */
#include "map_text/path_lookup.h"

#include <algorithm>

#include "console/machine.h"
#include "host/cp437/dos_case.h"
#include "host/cp437/utf8.h"
#include "host/fat/fat_layout.h"
#include "host/fat/long_names.h"

namespace zv::batch {

namespace {

using host::DirectoryLocation;
using host::LongNameCollector;
using host::NamedEntry;
using host::RawDirectoryEntry;

// `readable` lets find_path tell a name that is not there from a directory that could not be read
// through. It counts only when `entry` is empty.
struct Found {
    std::optional<host::DirectoryEntry> entry;
    bool readable = true;
};

Found find_in(const host::FatVolume& volume, const DirectoryLocation& directory,
              const std::u32string& wanted) {
    Found found;
    LongNameCollector names;
    // Names come out of the collector as UTF-8 and always decode.
    auto matches = [&](const std::string& name) {
        return !name.empty() && host::same_dos_name(host::decode_utf8(name).value_or(U""), wanted);
    };
    found.readable = volume.for_each_slot(directory, [&](const RawDirectoryEntry& raw) {
        host::DirectoryEntry slot;
        slot.raw = raw;
        // Every slot goes to the collector, even one that is then passed over, because a long name
        // is spread over the slots before the entry it belongs to.
        const std::optional<NamedEntry> named = names.take(slot);
        if (!named || slot.is_dot_entry()) return true;
        if (matches(named->short_name) || matches(named->long_name)) {
            found.entry = named->entry;
            return false;
        }
        return true;
    }) == dos_error::kNone;
    return found;
}

// No parts give "\", and DOCS and A give "\DOCS\A". For a bare name the caller cuts off the
// leading "\".
std::string shown(const std::vector<std::u32string>& parts) {
    std::string text = "\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += "\\";
        for (const char32_t c : parts[i]) host::append_utf8(text, c);
    }
    return text;
}

}  // namespace

Lookup find_path(const host::FatVolume& volume, const std::string& path) {
    Lookup result;
    const std::optional<std::u32string> text = host::decode_utf8(path);
    if (!text) {
        result.error = "the path is not UTF-8";
        return result;
    }
    std::u32string rest = *text;
    // The letter is dropped without being compared with the volume, and what follows starts at the
    // root either way: "C:DOCS" and "\DOCS" name the same entry.
    if (rest.size() >= 2 && rest[1] == ':' && host::dos_upper(rest[0]) >= 'A' &&
        host::dos_upper(rest[0]) <= 'Z') {
        rest.erase(0, 2);
    }
    std::vector<std::u32string> parts;
    std::u32string part;
    // Runs one step past the end, so that the last part is closed as if a separator followed.
    // "A\\.\B\..\C" leaves A and C, since empty parts and "." add nothing.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            if (part == U"..") {
                // Steps back in the text alone, before any directory is read, so "A\..\B" finds B
                // whether or not A exists. At the root ".." changes nothing.
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != U".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part.push_back(rest[i]);
        }
    }
    // Reached by an empty path, "\", "C:" and also "A\..".
    if (parts.empty()) {
        result.error = "names the root directory, which has no chain of its own to mark";
        return result;
    }
    // Counts what is left after the ".." steps, the last name included, and so limits how many
    // directories are scanned below.
    if (parts.size() > host::kMaxPathDepth) {
        result.error = "is deeper than " + std::to_string(host::kMaxPathDepth) + " directories";
        return result;
    }
    DirectoryLocation here = volume.root();
    for (size_t i = 0; i < parts.size(); ++i) {
        // The parts already walked, kept for the messages; empty while the root is scanned.
        const std::vector<std::u32string> above(parts.begin(), parts.begin() + i);
        const Found found = find_in(volume, here, parts[i]);
        if (!found.entry) {
            result.error =
                found.readable
                    ? "not found (no " + shown({parts[i]}).substr(1) + " in " + shown(above) + ")"
                    : "not found: the directory " + shown(above) + " cannot be read whole";
            return result;
        }
        // The last part may be a file or a directory; only the parts before it have to be
        // directories.
        if (i + 1 == parts.size()) {
            result.entry = found.entry;
            return result;
        }
        if (!found.entry->is_directory()) {
            const std::vector<std::u32string> upto(parts.begin(), parts.begin() + i + 1);
            result.error = "not found (" + shown(upto) + " is not a directory)";
            return result;
        }
        here = volume.location_of(*found.entry);
    }
    return result;
}

std::string volume_label(const host::FatVolume& volume) {
    std::optional<std::string> label;
    // Long name entries carry the volume label bit among their attributes too, so they are ruled
    // out before that bit is tested. The result of the walk is not looked at: a root that fails
    // before its label falls through to the boot sector.
    volume.for_each_slot(volume.root(), [&](const RawDirectoryEntry& raw) {
        const uint8_t attributes = raw[host::dir_entry::kAttributes];
        if (raw[0] == host::dir_entry::kDeleted ||
            (attributes & host::dir_entry::kLongNameMask) == host::dir_entry::kLongName ||
            (attributes & host::dir_entry::kVolumeLabel) == 0) {
            return true;
        }
        label = std::string(raw.begin(), raw.begin() + 11);
        return false;
    });
    if (!label) {
        // The boot sector's copy, behind the extended boot signature 29h.
        const auto& boot = volume.boot_sector();
        const bool fat32 = volume.layout().type == host::FatType::Fat32;
        // The 11 label bytes follow the signature byte and a 4-byte serial number, hence signature
        // + 5 up to signature + 16: 2Bh to 35h, or 47h to 51h on FAT32.
        const size_t signature = fat32 ? 0x42 : 0x26;
        if (boot[signature] == 0x29) {
            label = std::string(boot.begin() + static_cast<std::ptrdiff_t>(signature + 5),
                                boot.begin() + static_cast<std::ptrdiff_t>(signature + 16));
        }
    }
    // "NO NAME" is put in before the blanks are cut, so a label of blanks alone gives an empty
    // string.
    std::string text = label.value_or("NO NAME");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace zv::batch

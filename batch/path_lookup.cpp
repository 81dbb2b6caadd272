/*
 * Finds the directory entry that a typed path names on a FAT volume, and reads the volume's label.
 * find_path decodes the path, resolves its dots in the text alone, then goes down from the root
 * one directory per part. At each level find_in runs through the slots with for_each_slot, while
 * LongName gathers the long-name pieces that come before each short entry, so slots must arrive in
 * disk order. Names compare without regard to case, and a match on either the long or the short
 * name will do. The label lookup uses the same slot reader on the root directory.
 */
#include "batch/path_lookup.h"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_set>

#include "host/cp437/cp437.h"
#include "host/fat/fat_layout.h"

namespace zv::batch {

namespace {

using host::DirectoryLocation;
using host::RawDirectoryEntry;

// Set in the piece that holds the end of the name. That piece has the highest ordinal and comes
// first on disk.
constexpr uint8_t kLastLongEntry = 0x40;
constexpr uint8_t kOrdinalMask = 0x1F;
constexpr size_t kLongNameChecksum = 13;
// Where a long-name entry keeps its 13 UTF-16 code units.
constexpr std::array<size_t, 13> kLongNameUnits = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

// Letters whose capital code page 437 also holds; the others fold only in ASCII.
char32_t fold(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    switch (c) {
        case U'ç':
            return U'Ç';
        case U'ü':
            return U'Ü';
        case U'é':
            return U'É';
        case U'ä':
            return U'Ä';
        case U'å':
            return U'Å';
        case U'æ':
            return U'Æ';
        case U'ñ':
            return U'Ñ';
        case U'ö':
            return U'Ö';
        default:
            return c;
    }
}

// The sizes are compared first, since std::equal is given no end for `b` and would read past a
// shorter one.
bool same_folded(const std::u32string& a, const std::u32string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char32_t x, char32_t y) { return fold(x) == fold(y); });
}

char32_t from_cp437(uint8_t b) {
    return b < 0x80 ? char32_t{b} : host::cp437_to_unicode(b);
}

// "README.TXT" from "README  TXT"; a leading 05h stands for E5h.
std::u32string short_name_text(const RawDirectoryEntry& raw) {
    // The name and the extension are trimmed of their padding separately, so a blank inside either
    // one stays.
    std::u32string text;
    auto append = [&](size_t from, size_t to) {
        size_t end = to;
        while (end > from && raw[end - 1] == ' ') --end;
        for (size_t i = from; i < end; ++i) {
            // E5h in the first byte marks a deleted entry, so a live name that begins with that
            // character is stored with the escape. Elsewhere in the name the escape's value stands
            // for itself.
            const uint8_t b = (i == 0 && raw[i] == host::dir_entry::kEscapedE5)
                                  ? host::dir_entry::kDeleted
                                  : raw[i];
            text.push_back(from_cp437(b));
        }
    };
    append(0, 8);
    if (raw[8] != ' ' || raw[9] != ' ' || raw[10] != ' ') {
        text.push_back('.');
        append(8, 11);
    }
    return text;
}

// Gathers a long name from the entries before a short one.
class LongName {
  public:
    // `expected_` is the ordinal the next piece must have: above 0 while pieces are missing, 0
    // once piece 1 is in, and -1 when there is no usable name. The old units may stay, as nothing
    // reads them until a new first piece has replaced them.
    void reset() { expected_ = -1; }
    void take(const RawDirectoryEntry& raw) {
        const int ordinal = raw[0] & kOrdinalMask;
        const uint8_t checksum = raw[kLongNameChecksum];
        if (raw[0] & kLastLongEntry) {
            // Ordinals count from 1; a 0 would put the units before the start of the array.
            if (ordinal == 0) return reset();
            // Sized for the whole name at once, as the pieces come last part first. A 20-character
            // name has two: 42h makes room for 26 units and fills 13 to 25, then 01h fills 0 to 12
            // and leaves `expected_` at 0.
            units_.assign(static_cast<size_t>(ordinal) * kLongNameUnits.size(), 0xFFFF);
            checksum_ = checksum;
        } else if (expected_ <= 0 || ordinal != expected_ || checksum != checksum_) {
            // A piece out of order, or from another name's set, spoils the whole name; the entry
            // can then still be found by its short name.
            return reset();
        }
        for (size_t k = 0; k < kLongNameUnits.size(); ++k) {
            units_[static_cast<size_t>(ordinal - 1) * kLongNameUnits.size() + k] =
                host::read_le16(raw, kLongNameUnits[k]);
        }
        expected_ = ordinal - 1;
    }
    // The long name of the short entry `raw`, when the pieces before it were complete.
    std::optional<std::u32string> finish(const RawDirectoryEntry& raw) {
        // The checksum ties the pieces to this short entry. Pieces left before an entry that was
        // since replaced by one with another short name are normally caught here.
        const bool complete = expected_ == 0 && checksum_ == short_name_checksum(raw.data());
        // Done whether or not the name is complete, so that no later entry can take over these
        // pieces.
        reset();
        if (!complete) return std::nullopt;
        std::u32string name;
        // A name that fills its last piece exactly, such as one of 13 or 26 units, has no
        // terminator, so the array's end stops the loop too.
        for (size_t i = 0; i < units_.size() && units_[i] != 0x0000; ++i) {
            const char32_t unit = units_[i];
            if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units_.size() &&
                units_[i + 1] >= 0xDC00 && units_[i + 1] < 0xE000) {
                // D83Dh DE00h gives 10000h + F400h + 200h = 1F600h.
                name.push_back(0x10000 + ((unit - 0xD800) << 10) + (units_[i + 1] - 0xDC00));
                ++i;
            } else if (unit >= 0xD800 && unit < 0xE000) {
                name.push_back(0xFFFD);  // a lone surrogate
            } else {
                name.push_back(unit);
            }
        }
        return name;
    }

  private:
    std::vector<uint16_t> units_;
    int expected_ = -1;
    uint8_t checksum_ = 0;
};

// Calls `visit` with every slot of `directory`, long-name pieces and deleted entries
// included, until the end marker or until `visit` gives false. False when the directory
// cannot be read whole: a read error, or a chain that breaks or loops.
bool for_each_slot(const host::FatVolume& volume, const DirectoryLocation& directory,
                   const std::function<bool(const RawDirectoryEntry&)>& visit) {
    const host::FatLayout& layout = volume.layout();
    // False means stop, at the end marker or at the visitor's wish. Either is a good end, so the
    // callers below turn it into true; only failed reads and bad chains give false.
    auto scan = [&](std::span<const uint8_t> block) {
        for (size_t at = 0; at + host::kDirectoryEntrySize <= block.size();
             at += host::kDirectoryEntrySize) {
            RawDirectoryEntry raw;
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), raw.size(), raw.begin());
            if (raw[0] == host::dir_entry::kEndMarker || !visit(raw)) return false;
        }
        return true;
    };
    if (directory.fixed_root) {
        std::vector<uint8_t> sector(layout.bytes_per_sector);
        for (uint32_t i = 0; i < layout.root_directory_sectors; ++i) {
            if (volume.read_sectors(layout.first_root_directory_sector + i, 1, sector) != 0) {
                return false;
            }
            if (!scan(sector)) return true;
        }
        return true;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(layout.cluster_bytes()));
    std::unordered_set<uint32_t> visited;
    std::optional<uint32_t> cluster = directory.first_cluster;
    while (cluster) {
        // The range test comes before the subtraction below, which needs a cluster of at least
        // kFirstDataCluster. A cluster met twice means a loop, which would otherwise never end.
        if (!layout.is_data_cluster(*cluster) || !visited.insert(*cluster).second) return false;
        // Cluster numbers begin at kFirstDataCluster, which lies at first_data_sector. With 8
        // sectors per cluster, the third cluster after it starts 24 sectors on. The product is
        // taken in 64 bits so that it cannot wrap on a large volume.
        const uint64_t first_sector =
            layout.first_data_sector +
            uint64_t{*cluster - host::kFirstDataCluster} * layout.sectors_per_cluster;
        if (volume.read_sectors(first_sector, layout.sectors_per_cluster, bytes) != 0) {
            return false;
        }
        if (!scan(bytes)) return true;
        const uint32_t current = *cluster;
        if (volume.next_cluster(current, cluster) != 0) return false;
    }
    return true;
}

// No entry with `readable` true means the name is not there; with `readable` false, it might lie
// in the part that could not be read. A match ends the scan at once, so a break further along the
// chain does not hide it.
struct Found {
    std::optional<host::DirectoryEntry> entry;
    bool readable = true;
};

Found find_in(const host::FatVolume& volume, const DirectoryLocation& directory,
              const std::u32string& wanted) {
    Found found;
    LongName long_name;
    found.readable = for_each_slot(volume, directory, [&](const RawDirectoryEntry& raw) {
        const uint8_t attributes = raw[host::dir_entry::kAttributes];
        // Tested before the attributes, because a deleted long-name piece still looks like one by
        // its attribute byte.
        if (raw[0] == host::dir_entry::kDeleted) {
            long_name.reset();
            return true;
        }
        if ((attributes & host::dir_entry::kLongNameMask) == host::dir_entry::kLongName) {
            long_name.take(raw);
            return true;
        }
        // Called even for labels and dot entries, which are skipped next, so that pieces before
        // them cannot attach to a later entry.
        const std::optional<std::u32string> name = long_name.finish(raw);
        if ((attributes & host::dir_entry::kVolumeLabel) != 0 || raw[0] == '.') return true;
        if (same_folded(short_name_text(raw), wanted) || (name && same_folded(*name, wanted))) {
            host::DirectoryEntry entry;
            entry.raw = raw;
            found.entry = entry;
            return false;
        }
        return true;
    });
    return found;
}

// No parts give "\", the root; DOS and GAMES give "\DOS\GAMES".
std::string shown(const std::vector<std::u32string>& parts) {
    std::string text = "\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) text += "\\";
        for (const char32_t c : parts[i]) host::append_utf8(text, c);
    }
    return text;
}

}  // namespace

// Rotates the 8-bit sum right by one bit and adds the next byte, modulo 256: from 01h, a byte of
// 41h gives 80h + 41h = C1h. It runs over the 11 bytes as stored, padding included, so the escaped
// first byte must not be translated beforehand.
uint8_t short_name_checksum(const uint8_t* eleven) {
    uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + eleven[i]);
    }
    return sum;
}

// Strict: a stray, missing or cut-off continuation byte gives nothing for the whole text, with no
// replacement character. An empty text gives an empty string, not a failure.
std::optional<std::u32string> decode_utf8(const std::string& utf8) {
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<uint8_t>(utf8[i]);
        int length = 0;
        char32_t c = 0;
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            c = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            c = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            c = lead & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + static_cast<size_t>(length) > utf8.size()) return std::nullopt;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(utf8[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (next & 0x3F);
        }
        // The least value that needs each length, indexed by the length. C0h AFh would decode to
        // 2Fh, a slash, in two bytes; it is below 80h and so refused.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            return std::nullopt;
        }
        out.push_back(c);
        i += static_cast<size_t>(length);
    }
    return out;
}

Lookup find_path(const host::FatVolume& volume, const std::string& path) {
    Lookup result;
    const std::optional<std::u32string> text = decode_utf8(path);
    if (!text) {
        result.error = "the path is not UTF-8";
        return result;
    }
    std::u32string rest = *text;
    // A leading drive letter is dropped and has no say in which volume is searched: "c:\DOS"
    // becomes "\DOS".
    if (rest.size() >= 2 && rest[1] == ':' && fold(rest[0]) >= 'A' && fold(rest[0]) <= 'Z') {
        rest.erase(0, 2);
    }
    std::vector<std::u32string> parts;
    std::u32string part;
    // Runs one step past the end so that the last part is stored without a separator after it.
    for (size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '\\' || rest[i] == '/') {
            // Resolved without looking at the disk: in "A\..\B" nobody checks that A exists. At
            // the root, ".." stays at the root.
            if (part == U"..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != U".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part.push_back(rest[i]);
        }
    }
    if (parts.empty()) {
        result.error = "names the root directory, which has no chain of its own to mark";
        return result;
    }
    if (parts.size() > host::kMaxPathDepth) {
        result.error = "is deeper than " + std::to_string(host::kMaxPathDepth) + " directories";
        return result;
    }
    DirectoryLocation here = volume.root();
    for (size_t i = 0; i < parts.size(); ++i) {
        // The directories already passed, kept for the messages only.
        const std::vector<std::u32string> above(parts.begin(), parts.begin() + i);
        const Found found = find_in(volume, here, parts[i]);
        if (!found.entry) {
            // substr(1) drops the backslash that shown() puts first, since the missing name stands
            // alone here.
            result.error =
                found.readable
                    ? "not found (no " + shown({parts[i]}).substr(1) + " in " + shown(above) + ")"
                    : "not found: the directory " + shown(above) + " cannot be read whole";
            return result;
        }
        if (i + 1 == parts.size()) {
            result.entry = found.entry;
            return result;
        }
        // Only a directory may have parts after it; a file's clusters must not be read as slots.
        if (!found.entry->is_directory()) {
            const std::vector<std::u32string> upto(parts.begin(), parts.begin() + i + 1);
            result.error = "not found (" + shown(upto) + " is not a directory)";
            return result;
        }
        here = volume.location_of(*found.entry);
    }
    return result;
}

// Tries the root directory, then the boot sector, then "NO NAME". The bytes are returned as
// stored, without conversion from the code page, and without their trailing blanks.
std::string volume_label(const host::FatVolume& volume) {
    std::optional<std::string> label;
    // The result is not looked at: when the root cannot be read whole before a label turns up, the
    // boot sector's copy is used.
    for_each_slot(volume, volume.root(), [&](const RawDirectoryEntry& raw) {
        const uint8_t attributes = raw[host::dir_entry::kAttributes];
        if (raw[0] == host::dir_entry::kDeleted ||
            (attributes & host::dir_entry::kLongNameMask) == host::dir_entry::kLongName ||
            (attributes & host::dir_entry::kVolumeLabel) == 0) {
            return true;
        }
        // The first live label wins. Long-name pieces had to be passed over above, as their
        // attributes include the label bit.
        label = std::string(raw.begin(), raw.begin() + 11);
        return false;
    });
    if (!label) {
        // The boot sector's copy, behind the extended boot signature 29h.
        const auto& boot = volume.boot_sector();
        const bool fat32 = volume.layout().type == host::FatType::Fat32;
        // The 11-byte label lies 5 bytes past the signature: 26h leads to 2Bh up to 35h, and 42h
        // to 47h up to 51h.
        const size_t signature = fat32 ? 0x42 : 0x26;
        if (boot[signature] == 0x29) {
            label = std::string(boot.begin() + static_cast<std::ptrdiff_t>(signature + 5),
                                boot.begin() + static_cast<std::ptrdiff_t>(signature + 16));
        }
    }
    std::string text = label.value_or("NO NAME");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace zv::batch

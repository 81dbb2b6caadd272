/*
 * Finds the differences between two FAT volumes that lie outside their FATs and file data, and
 * turns each into a pair of printable values. Tables describe where a field lies and how its bytes
 * read; one routine runs through a table, compares the bytes of both sectors and keeps the fields
 * that differ. The label has no fixed place, so it is searched for in the root directory instead.
 * geometry_difference is meant to be asked first, because area_differences picks its tables by the
 * type of the first volume alone.
 */
#include "check/compare_areas.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <span>

#include "host/cp437/printable.h"

namespace zv::batch {
namespace {

namespace bs = host::boot_sector;

// How a field's bytes read as a value.
enum class Shown {
    Number,  // little-endian, in decimal
    Hex,     // little-endian, in hexadecimal with its h
    Serial,  // a volume ID as DOS writes it: 1234-ABCD
    Text,    // blank-padded characters, quoted
    Bytes,   // no value of its own: how many of its bytes differ
    Count,   // a count of clusters, FFFFFFFFh for "unknown"
};

// The offset counts from the start of the sector, and offset plus length must stay within it:
// compare_fields cuts the field out without a check of its own.
struct Field {
    const char* name;
    uint32_t offset;
    uint32_t length;
    Shown shown;
};

// The geometry's own fields are left out: they agree, or nothing is compared. The
// sectors per FAT and total sectors of the other width are here, since the layout reads
// either.
constexpr Field kCommonFields[] = {
    {"jump", 0x00, 3, Shown::Bytes},
    {"OEM name", bs::kOemName, 8, Shown::Text},
    {"16-bit total sectors", bs::kTotalSectors16, 2, Shown::Number},
    {"media descriptor", bs::kMedia, 1, Shown::Hex},
    {"sectors per track", bs::kSectorsPerTrack, 2, Shown::Number},
    {"heads", bs::kHeads, 2, Shown::Number},
    {"hidden sectors", bs::kHiddenSectors, 4, Shown::Number},
    {"32-bit total sectors", bs::kTotalSectors32, 4, Shown::Number},
};

// For FAT12 and FAT16. The boot code fills the sector up to its signature: 3Eh + 448 = 510.
constexpr Field kFat16Fields[] = {
    {"drive number", 0x24, 1, Shown::Hex},
    {"flags", 0x25, 1, Shown::Hex},
    {"extended boot signature", 0x26, 1, Shown::Hex},
    {"volume ID", 0x27, 4, Shown::Serial},
    {"volume label", 0x2B, 11, Shown::Text},
    {"file system type", 0x36, 8, Shown::Text},
    {"boot code", 0x3E, 448, Shown::Bytes},
    {"signature", bs::kSignature, 2, Shown::Hex},
};

// FAT32 puts other fields at the same offsets from 28h on, so this table and the one above must
// never be used on the same sector. Its boot code starts later and is shorter, 5Ah + 420 = 510.
constexpr Field kFat32Fields[] = {
    {"extended flags", 0x28, 2, Shown::Hex},
    {"file system version", 0x2A, 2, Shown::Hex},
    {"root cluster", bs::kFat32RootCluster, 4, Shown::Number},
    {"FSInfo sector", 0x30, 2, Shown::Number},
    {"backup boot sector", 0x32, 2, Shown::Number},
    {"reserved", 0x34, 12, Shown::Bytes},
    {"drive number", 0x40, 1, Shown::Hex},
    {"flags", 0x41, 1, Shown::Hex},
    {"extended boot signature", 0x42, 1, Shown::Hex},
    {"volume ID", 0x43, 4, Shown::Serial},
    {"volume label", 0x47, 11, Shown::Text},
    {"file system type", 0x52, 8, Shown::Text},
    {"boot code", 0x5A, 420, Shown::Bytes},
    {"signature", bs::kSignature, 2, Shown::Hex},
};

// The lengths add up to the whole sector, 4 + 480 + 4 + 4 + 4 + 12 + 4 = 512, so no differing byte
// goes unlisted.
constexpr Field kFsinfoFields[] = {
    {"lead signature", 0, 4, Shown::Hex},        {"reserved", 4, 480, Shown::Bytes},
    {"structure signature", 484, 4, Shown::Hex}, {"free clusters", 488, 4, Shown::Count},
    {"next free cluster", 492, 4, Shown::Count}, {"reserved", 496, 12, Shown::Bytes},
    {"trail signature", 508, 4, Shown::Hex},
};

using Sector = std::array<uint8_t, bs::kSize>;

// Goes from the last byte to the first, so that the first ends up lowest: 00 02 gives 0200h, 512.
// With more than 8 bytes the high ones would be shifted out; no bytes at all give 0.
uint64_t little_endian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

std::string shown(const Field& field, std::span<const uint8_t> bytes, size_t differing) {
    char text[32];
    // Text and byte runs can be longer than a 64-bit value holds, so the span is cut to 8 bytes;
    // those two kinds do not use the value.
    const uint64_t value = little_endian(bytes.first(std::min<size_t>(bytes.size(), 8)));
    switch (field.shown) {
        case Shown::Number:
            return std::to_string(value);
        case Shown::Hex:
            // Two digits for each byte of the field keep leading zeros: 1 in a field of 2 bytes
            // reads 0001h.
            std::snprintf(text, sizeof text, "%0*" PRIX64 "h", static_cast<int>(field.length * 2),
                          value);
            return text;
        case Shown::Serial:
            // The upper and lower 16 bits are written apart: 1234ABCDh becomes 1234-ABCD.
            std::snprintf(text, sizeof text, "%04" PRIX64 "-%04" PRIX64, value >> 16,
                          value & 0xFFFF);
            return text;
        case Shown::Text:
            return "\"" + host::printable(std::string(bytes.begin(), bytes.end()), true) + "\"";
        case Shown::Bytes:
            return std::to_string(differing) + (differing == 1 ? " byte differs" : " bytes differ");
        case Shown::Count:
            return value == 0xFFFFFFFF ? "unknown" : std::to_string(value);
    }
    return {};
}

void compare_fields(const char* area, std::span<const Field> fields, const Sector& a,
                    const Sector& b, std::vector<AreaDifference>& out) {
    // Differences come out in the order of the table. The count of unequal bytes decides whether
    // the field is listed, and for Shown::Bytes it is also the text, the same for both volumes.
    for (const Field& field : fields) {
        const std::span<const uint8_t> x = std::span(a).subspan(field.offset, field.length);
        const std::span<const uint8_t> y = std::span(b).subspan(field.offset, field.length);
        size_t differing = 0;
        for (size_t i = 0; i < x.size(); ++i) differing += x[i] != y[i] ? 1 : 0;
        if (differing == 0) continue;
        out.push_back({area, field.name, field.offset, field.length, shown(field, x, differing),
                       shown(field, y, differing)});
    }
}

// The FSInfo sector that the boot sector names, or zeros.
Sector fsinfo_of(const host::FatVolume& volume) {
    Sector sector{};
    const uint32_t number = host::read_le16(volume.boot_sector(), 0x30);
    // Sector 0 is the boot sector itself, and a number past the reserved area points into the FATs
    // or beyond, so neither is read as FSInfo. The zeros then stand in for it.
    if (number == 0 || number >= volume.layout().reserved_sectors) return sector;
    const uint64_t at = uint64_t{number} * volume.layout().bytes_per_sector;
    // A read that stops halfway may have filled part of the sector, so it is cleared again.
    if (!volume.source().read_at(at, sector).complete()) sector.fill(0);
    return sector;
}

struct Label {
    std::optional<uint64_t> offset;
    std::string text = "none";
};

// Walks the root's slots up to the first label entry. `slot` counts from the start of the root and
// places an entry in a fixed root; `cluster` and `slot_in_cluster` do so for a chained one. Both
// results come from the same walk, so offset and text belong to one entry.
Label label_of(const host::FatVolume& volume) {
    Label label;
    uint64_t slot = 0;
    const host::DirectoryLocation root = volume.root();
    // The fixed root lies in one piece; a FAT32 root's slot is found through its chain.
    std::optional<uint32_t> cluster;
    uint64_t slots_per_cluster = volume.layout().cluster_bytes() / host::kDirectoryEntrySize;
    if (!root.fixed_root) cluster = root.first_cluster;
    uint64_t slot_in_cluster = 0;
    volume.for_each_slot(root, [&](const host::RawDirectoryEntry& raw) {
        const uint8_t attributes = raw[host::dir_entry::kAttributes];
        // A long name entry has the volume label bit set too, so it has to be ruled out by the
        // full mask before that bit means a label.
        const bool is_label =
            raw[0] != host::dir_entry::kDeleted &&
            (attributes & host::dir_entry::kLongNameMask) != host::dir_entry::kLongName &&
            (attributes & host::dir_entry::kVolumeLabel) != 0;
        if (is_label) {
            const host::FatLayout& l = volume.layout();
            // In a chained root the slot counts from its own cluster: slot 3 there lies 3 * 32 =
            // 96 bytes into it.
            label.offset = root.fixed_root ? l.first_root_directory_sector * l.bytes_per_sector +
                                                 slot * host::kDirectoryEntrySize
                                           : l.cluster_offset(*cluster) +
                                                 slot_in_cluster * host::kDirectoryEntrySize;
            std::string name(raw.begin(), raw.begin() + 11);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            label.text = "\"" + host::printable(name, true) + "\"";
            return false;
        }
        ++slot;
        // Steps to the next cluster after the last slot of this one, with 2048-byte clusters after
        // 64 slots. It must happen before the next slot is seen, or that slot's offset would be
        // taken from the old cluster.
        if (!root.fixed_root && ++slot_in_cluster == slots_per_cluster) {
            slot_in_cluster = 0;
            std::optional<uint32_t> next;
            // Without a next cluster no later slot could be placed, so the search ends and the
            // label counts as none.
            if (volume.next_cluster(*cluster, next) != 0 || !next) return false;
            cluster = next;
        }
        return true;
    });
    return label;
}

}  // namespace

std::optional<std::string> geometry_difference(const host::FatLayout& a, const host::FatLayout& b) {
    // The type is told first and by name, since two types differ in how the rest of the volume is
    // read; the numeric fields follow in a fixed order and the first unequal one ends the search.
    if (a.type != b.type) {
        return std::string("type (") + a.traits().name + " and " + b.traits().name + ")";
    }
    const struct {
        const char* name;
        uint32_t x;
        uint32_t y;
    } fields[] = {
        {"bytes per sector", a.bytes_per_sector, b.bytes_per_sector},
        {"sectors per cluster", a.sectors_per_cluster, b.sectors_per_cluster},
        {"reserved sectors", a.reserved_sectors, b.reserved_sectors},
        {"FAT count", a.fat_count, b.fat_count},
        {"FAT size in sectors", a.sectors_per_fat, b.sectors_per_fat},
        {"root entries", a.root_entries, b.root_entries},
        {"total sectors", a.total_sectors, b.total_sectors},
    };
    for (const auto& field : fields) {
        if (field.x != field.y) {
            return std::string(field.name) + " (" + std::to_string(field.x) + " and " +
                   std::to_string(field.y) + ")";
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> label_entry_offset(const host::FatVolume& volume) {
    return label_of(volume).offset;
}

std::vector<AreaDifference> area_differences(const host::FatVolume& a, const host::FatVolume& b) {
    std::vector<AreaDifference> out;
    const bool fat32 = a.layout().type == host::FatType::Fat32;
    Sector boot_a{}, boot_b{};
    std::copy(a.boot_sector().begin(), a.boot_sector().end(), boot_a.begin());
    std::copy(b.boot_sector().begin(), b.boot_sector().end(), boot_b.begin());
    compare_fields("boot sector", kCommonFields, boot_a, boot_b, out);
    if (fat32) {
        compare_fields("boot sector", kFat32Fields, boot_a, boot_b, out);
        compare_fields("FSInfo", kFsinfoFields, fsinfo_of(a), fsinfo_of(b), out);
    } else {
        compare_fields("boot sector", kFat16Fields, boot_a, boot_b, out);
    }
    const Label label_a = label_of(a);
    const Label label_b = label_of(b);
    // Only the text counts: a label that has moved to another slot of the root is no difference.
    // The offset is given as 0, since the slots may not be the same in the two volumes.
    if (label_a.text != label_b.text) {
        out.push_back({"label", "label", 0, 11, label_a.text, label_b.text});
    }
    return out;
}

}  // namespace zv::batch

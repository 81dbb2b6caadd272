/*
 * Words the differences between two exFAT volumes that lie outside their FATs, bitmaps and
 * clusters, tells whether their geometries agree, and finds where the label's entry stands in the
 * root. The region comparison cuts two byte buffers into slices by fixed tables of offsets and
 * appends one row for a slice whose bytes differ, so the rows keep the order of the tables. The
 * slices assume one sector size for both volumes, so the geometry check has to pass before the
 * areas are compared. No state is kept between calls.
 */
#include "check/exfat_compare_areas.h"

#include <cinttypes>
#include <cstdio>
#include <span>

#include "host/cp437/printable.h"
#include "host/exfat/entry_set.h"

namespace zv::batch {
namespace {

// Number, Hex, Serial and Percent read the bytes as one integer and Text quotes them as
// characters, while Bytes gives a count of differing bytes in place of a value.
enum class Shown { Number, Hex, Serial, Text, Bytes, Percent };

// `offset` counts from the start of a boot region. A field shown as an integer must fit in 8
// bytes, or its upper bytes are dropped, and a field must end by byte 512, where the rows for the
// rest of the region take over.
struct Field {
    const char* name;
    uint32_t offset;
    uint32_t length;
    Shown shown;
};

// The geometry's own fields are left out: they agree, or nothing is compared.
constexpr Field kBootFields[] = {
    {"jump", 0, 3, Shown::Bytes},
    {"file system name", 3, 8, Shown::Text},
    {"must be zero", 11, 53, Shown::Bytes},
    {"partition offset", 64, 8, Shown::Number},
    {"root cluster", 96, 4, Shown::Number},
    {"volume serial", 100, 4, Shown::Serial},
    {"file system revision", 104, 2, Shown::Hex},
    {"volume flags", 106, 2, Shown::Hex},
    {"FAT count", 110, 1, Shown::Number},
    {"drive select", 111, 1, Shown::Hex},
    {"percent in use", 112, 1, Shown::Percent},
    {"reserved", 113, 7, Shown::Bytes},
    {"boot code", 120, 390, Shown::Bytes},
    {"boot signature", 510, 2, Shown::Hex},
};

// Goes from the last byte down, so the first one ends up lowest: the bytes 34h 12h give 1234h.
// Bytes past the eighth are ignored, and an empty span gives 0.
uint64_t little_endian(std::span<const uint8_t> bytes) {
    uint64_t value = 0;
    for (size_t i = std::min<size_t>(bytes.size(), 8); i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// `differing` matters to Bytes alone, so a caller with another kind may pass 0.
std::string shown(Shown how, std::span<const uint8_t> bytes, size_t differing) {
    char text[32];
    const uint64_t value = little_endian(bytes);
    switch (how) {
        case Shown::Number:
            return std::to_string(value);
        case Shown::Hex:
            // Two digits a byte keep the leading zeros: a two-byte field holding 3 reads 0003h.
            std::snprintf(text, sizeof text, "%0*" PRIX64 "h", static_cast<int>(bytes.size() * 2),
                          value);
            return text;
        case Shown::Serial:
            // The high half comes first: 1234ABCDh reads 1234-ABCD.
            std::snprintf(text, sizeof text, "%04" PRIX64 "-%04" PRIX64, value >> 16,
                          value & 0xFFFF);
            return text;
        case Shown::Text:
            return "\"" + host::printable(std::string(bytes.begin(), bytes.end()), true) + "\"";
        case Shown::Bytes:
            return std::to_string(differing) + (differing == 1 ? " byte differs" : " bytes differ");
        case Shown::Percent:
            return value == 0xFF ? "unknown" : std::to_string(value) + "%";
    }
    return {};
}

// The length of `x` sets the loop, so `y` must be at least as long.
size_t differing_bytes(std::span<const uint8_t> x, std::span<const uint8_t> y) {
    size_t differing = 0;
    for (size_t i = 0; i < x.size(); ++i) differing += x[i] != y[i] ? 1 : 0;
    return differing;
}

// `length` bytes of `source` from `offset`, zeros where they cannot be read.
std::vector<uint8_t> read_or_zeros(const host::ByteSource& source, uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    // A read that stops short may have filled part of the buffer. Clearing it all makes the region
    // count wholly as zeros, not as a mix.
    if (!source.read_at(offset, bytes).complete()) std::fill(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// Adds one row however many bytes differ. Both sides get the same count, so a Bytes row reads
// alike for the two volumes.
void compare_span(const char* area, const char* field, uint32_t offset, Shown how,
                  std::span<const uint8_t> x, std::span<const uint8_t> y,
                  std::vector<AreaDifference>& out) {
    const size_t differing = differing_bytes(x, y);
    if (differing == 0) return;
    out.push_back({area, field, offset, static_cast<uint32_t>(x.size()), shown(how, x, differing),
                   shown(how, y, differing)});
}

// One boot region, main or backup, of two volumes whose sectors are `sector` bytes.
void compare_region(const char* area, std::span<const uint8_t> x, std::span<const uint8_t> y,
                    uint32_t sector, std::vector<AreaDifference>& out) {
    // Both spans must hold 12 whole sectors of at least 512 bytes, since the slices below reach to
    // the end of sector 11.
    for (const Field& f : kBootFields) {
        compare_span(area, f.name, f.offset, f.shown, x.subspan(f.offset, f.length),
                     y.subspan(f.offset, f.length), out);
    }
    // In a 512-byte sector the fields above reach the very end. With 4096-byte sectors this row
    // covers the 3584 bytes left.
    if (sector > 512) {
        compare_span(area, "rest of the boot sector", 512, Shown::Bytes,
                     x.subspan(512, sector - 512), y.subspan(512, sector - 512), out);
    }
    const struct {
        const char* name;
        uint32_t first;
        uint32_t count;
    } sectors[] = {
        {"extended boot sectors", 1, 8}, {"OEM parameters", 9, 1}, {"reserved sector", 10, 1}};
    // With 512-byte sectors the extended boot sectors cover bytes 512 to 4607, the OEM parameters
    // start at 4608 and the reserved sector at 5120.
    for (const auto& s : sectors) {
        compare_span(area, s.name, s.first * sector, Shown::Bytes,
                     x.subspan(s.first * sector, s.count * sector),
                     y.subspan(s.first * sector, s.count * sector), out);
    }
    // The checksum sector repeats one sum; its first copy stands for it.
    const std::span<const uint8_t> sum_x = x.subspan(11 * sector, sector);
    const std::span<const uint8_t> sum_y = y.subspan(11 * sector, sector);
    // The whole sector decides whether there is a row, while the text gives just its first four
    // bytes, as eight hex digits.
    if (differing_bytes(sum_x, sum_y) != 0) {
        out.push_back({area, "boot checksum", 11 * sector, sector,
                       shown(Shown::Hex, sum_x.first(4), 0), shown(Shown::Hex, sum_y.first(4), 0)});
    }
}

std::string label_text(const std::string& label) {
    // The quotes tell a label that reads none from a missing one.
    return label.empty() ? "none" : "\"" + host::printable(label, true) + "\"";
}

}  // namespace

std::optional<std::string> exfat_geometry_difference(const host::ExfatGeometry& a,
                                                     const host::ExfatGeometry& b) {
    const struct {
        const char* name;
        uint64_t x;
        uint64_t y;
    } fields[] = {
        {"bytes per sector", a.bytes_per_sector, b.bytes_per_sector},
        {"sectors per cluster", a.sectors_per_cluster, b.sectors_per_cluster},
        {"FAT offset", a.fat_offset, b.fat_offset},
        {"FAT length", a.fat_length, b.fat_length},
        {"cluster heap offset", a.heap_offset, b.heap_offset},
        {"cluster count", a.cluster_count, b.cluster_count},
        {"volume length", a.volume_length, b.volume_length},
    };
    // Stops at the first mismatch, so the table's order picks the field named: 8 against 16
    // sectors per cluster is reported as such, even when the cluster counts differ too.
    for (const auto& field : fields) {
        if (field.x != field.y) {
            return std::string(field.name) + " (" + std::to_string(field.x) + " and " +
                   std::to_string(field.y) + ")";
        }
    }
    return std::nullopt;
}

std::optional<uint64_t> exfat_label_entry_offset(const host::ExfatVolume& volume,
                                                 const host::ByteSource& source) {
    const host::ExfatGeometry& g = volume.geometry();
    const host::ClusterWalk root = volume.clusters_of(g.root_cluster, std::nullopt, false);
    std::vector<uint8_t> cluster(static_cast<size_t>(g.cluster_bytes()));
    for (const host::ClusterRun& run : root.runs) {
        for (uint32_t i = 0; i < run.count; ++i) {
            const uint64_t at = g.cluster_offset(run.first + i);
            // An unreadable cluster ends the search, as the end of the directory might stand in
            // it.
            if (!source.read_at(at, cluster).complete()) return std::nullopt;
            for (size_t slot = 0; slot < cluster.size(); slot += host::kExfatEntrySize) {
                // Tested before the label, so that a leftover entry behind the directory's end is
                // not taken for the label.
                if (cluster[slot] == host::exfat_entry::kEndOfDirectory) return std::nullopt;
                // The whole type byte must match, InUse bit included, so a deleted label entry is
                // passed over. Slot 64 of a cluster at byte 1048576 gives 1048640.
                if (cluster[slot] == host::exfat_entry::kVolumeLabel) return at + slot;
            }
        }
    }
    return std::nullopt;
}

std::vector<AreaDifference> exfat_area_differences(const host::ExfatVolume& a,
                                                   const host::ByteSource& source_a,
                                                   const host::ExfatVolume& b,
                                                   const host::ByteSource& source_b) {
    std::vector<AreaDifference> out;
    // The sector size of `a` serves for both volumes; with another size in `b` its regions would
    // be cut in the wrong places.
    const uint32_t sector = a.geometry().bytes_per_sector;
    const size_t region = size_t{host::kExfatBootRegionSectors} * sector;
    const std::vector<uint8_t> main_a = read_or_zeros(source_a, 0, region);
    const std::vector<uint8_t> main_b = read_or_zeros(source_b, 0, region);
    compare_region("boot region", main_a, main_b, sector, out);
    // The backup follows the main region directly, at byte 6144 when sectors are 512 bytes.
    const std::vector<uint8_t> backup_a = read_or_zeros(source_a, region, region);
    const std::vector<uint8_t> backup_b = read_or_zeros(source_b, region, region);
    compare_region("backup boot region", backup_a, backup_b, sector, out);
    const std::string label_a = label_text(a.label());
    const std::string label_b = label_text(b.label());
    // The row's offset is a fixed 0, not the place of the entry, which exfat_label_entry_offset
    // finds.
    if (label_a != label_b)
        out.push_back({"label", "label", 0, host::kExfatEntrySize, label_a, label_b});
    return out;
}

}  // namespace zv::batch

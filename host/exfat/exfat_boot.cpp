/*
 * Reads an exFAT boot region, checks it and returns the volume's geometry, or one line saying what
 * is wrong. check_region reads 512 bytes to learn the sector size, has check_fields test and store
 * the fields, and only then reads all 12 sectors to compare the checksum. read_exfat_boot_region
 * picks the byte where a region may start, which for the backup depends on a sector size not yet
 * known. The later field checks build on the earlier ones, so their order matters, and the
 * geometry may be half filled when an error is returned.
 */
#include "host/exfat/exfat_boot.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "host/fat/fat_layout.h"
#include "host/fat/partitions.h"

namespace zv::host {
namespace {

// Boot sector offsets.
constexpr size_t kJump = 0;
constexpr size_t kMustBeZero = 11;
constexpr size_t kMustBeZeroEnd = 64;
constexpr size_t kPartitionOffset = 64;
constexpr size_t kVolumeLength = 72;
constexpr size_t kFatOffset = 80;
constexpr size_t kFatLength = 84;
constexpr size_t kHeapOffset = 88;
constexpr size_t kClusterCount = 92;
constexpr size_t kRootCluster = 96;
constexpr size_t kSerial = 100;
constexpr size_t kRevision = 104;
constexpr size_t kFlags = 106;
constexpr size_t kSectorShift = 108;
constexpr size_t kClusterShift = 109;
constexpr size_t kFatCount = 110;
constexpr size_t kPercentInUse = 112;
constexpr size_t kSignature = 510;

// Shifts 9 to 12 stand for sectors of 512 to 4096 bytes.
constexpr uint8_t kMinSectorShift = 9;
constexpr uint8_t kMaxSectorShift = 12;
// Clusters up to 32 MiB.
constexpr uint8_t kMaxClusterBytesShift = 25;
constexpr uint32_t kMinFatOffset = 24;

std::string field(const char* name, uint64_t value) {
    return std::string(name) + " is " + std::to_string(value);
}

// Returns an empty string when the fields agree with one another. `sector` is the first 512 bytes
// of the region, which hold all the fields whatever the real sector size is.
std::string check_fields(std::span<const uint8_t> sector, ExfatGeometry& g) {
    if (sector[kJump] != 0xEB || sector[kJump + 1] != 0x76 || sector[kJump + 2] != 0x90)
        return "the jump is not EBh 76h 90h";
    if (!has_exfat_name(sector)) return "the file system name is not \"EXFAT   \"";
    if (!std::all_of(sector.begin() + kMustBeZero, sector.begin() + kMustBeZeroEnd,
                     [](uint8_t b) { return b == 0; })) {
        return "bytes 11 to 63 are not zero";
    }
    if (sector[kSignature] != 0x55 || sector[kSignature + 1] != 0xAA)
        return "the boot signature is not 55h AAh";
    const uint8_t sector_shift = sector[kSectorShift];
    const uint8_t cluster_shift = sector[kClusterShift];
    if (sector_shift < kMinSectorShift || sector_shift > kMaxSectorShift)
        return field("BytesPerSectorShift", sector_shift);
    // The limit is on the two shifts together: 512-byte sectors allow a cluster shift up to 16,
    // 4096-byte sectors up to 13. The sector shift has been bounded just above, so the subtraction
    // cannot go negative.
    if (cluster_shift > kMaxClusterBytesShift - sector_shift)
        return field("SectorsPerClusterShift", cluster_shift);
    g.bytes_per_sector = uint32_t{1} << sector_shift;
    g.sectors_per_cluster = uint32_t{1} << cluster_shift;
    g.partition_offset = read_le64(sector, kPartitionOffset);
    g.volume_length = read_le64(sector, kVolumeLength);
    g.fat_offset = read_le32(sector, kFatOffset);
    g.fat_length = read_le32(sector, kFatLength);
    g.heap_offset = read_le32(sector, kHeapOffset);
    g.cluster_count = read_le32(sector, kClusterCount);
    g.root_cluster = read_le32(sector, kRootCluster);
    g.serial = read_le32(sector, kSerial);
    g.revision = read_le16(sector, kRevision);
    g.flags = read_le16(sector, kFlags);
    g.fat_count = sector[kFatCount];
    g.percent_in_use = sector[kPercentInUse];

    if (g.fat_count != 1 && g.fat_count != 2) return field("NumberOfFats", g.fat_count);
    if (g.fat_offset < kMinFatOffset) return field("FatOffset", g.fat_offset);
    // This bound also keeps last_cluster() from wrapping: the largest count gives FFFFFFF6h, just
    // below the mark for a bad cluster.
    if (g.cluster_count == 0 || g.cluster_count > kExfatMaxClusterCount)
        return field("ClusterCount", g.cluster_count);
    // Entries 0 and 1 belong to no cluster but take room as well: 1000 clusters need 1002 entries,
    // 4008 bytes, so 8 sectors of 512. The sums here are in 64 bits because the products can pass
    // 32.
    const uint64_t fat_bytes_needed = (uint64_t{g.cluster_count} + 2) * 4;
    if (uint64_t{g.fat_length} * g.bytes_per_sector < fat_bytes_needed)
        return field("FatLength", g.fat_length) + " sectors, too short for " +
               std::to_string(g.cluster_count) + " clusters";
    const uint64_t fats_end = uint64_t{g.fat_offset} + uint64_t{g.fat_length} * g.fat_count;
    if (g.heap_offset < fats_end) return field("ClusterHeapOffset", g.heap_offset);
    const uint64_t heap_end =
        uint64_t{g.heap_offset} + uint64_t{g.cluster_count} * g.sectors_per_cluster;
    if (g.volume_length < heap_end)
        return field("VolumeLength", g.volume_length) + " sectors, short of the heap's end " +
               std::to_string(heap_end);
    if (!g.is_heap_cluster(g.root_cluster))
        return field("FirstClusterOfRootDirectory", g.root_cluster);
    return {};
}

ExfatBootRegion check_region(const ByteSource& volume, uint64_t start) {
    ExfatBootRegion result;
    std::array<uint8_t, 512> sector{};
    if (!volume.read_at(start, sector).complete()) {
        result.error = "the image ends before the boot sector";
        return result;
    }
    result.error = check_fields(sector, result.geometry);
    if (!result.error.empty()) return result;
    const uint32_t sector_bytes = result.geometry.bytes_per_sector;
    std::vector<uint8_t> region(size_t{sector_bytes} * kExfatBootRegionSectors);
    if (!volume.read_at(start, region).complete()) {
        result.error = "the image ends inside the boot region";
        return result;
    }
    const uint32_t sum = exfat_boot_checksum(region, sector_bytes);
    // The last sector repeats the sum in each of its 4-byte words, 128 times in a sector of 512
    // bytes, and a single word that differs fails the region.
    for (size_t at = size_t{sector_bytes} * (kExfatBootRegionSectors - 1); at < region.size();
         at += 4) {
        const uint32_t recorded = read_le32(region, at);
        if (recorded != sum) {
            char text[96];
            std::snprintf(text, sizeof text, "the boot checksum is %08Xh, the region sums to %08Xh",
                          recorded, sum);
            result.error = text;
            return result;
        }
    }
    return result;
}

}  // namespace

uint32_t exfat_boot_checksum(std::span<const uint8_t> region, uint32_t bytes_per_sector) {
    uint32_t sum = 0;
    const size_t length = size_t{bytes_per_sector} * (kExfatBootRegionSectors - 1);
    for (size_t i = 0; i < length && i < region.size(); ++i) {
        // These offsets count from the region's start, so the bytes are skipped in the boot sector
        // alone and not in the sectors after it.
        if (i == kFlags || i == kFlags + 1 || i == kPercentInUse) continue;
        // Rotates the sum right by one, the low bit moving to the top, then adds the byte.
        sum = ((sum & 1) != 0 ? 0x80000000u : 0) + (sum >> 1) + region[i];
    }
    return sum;
}

ExfatBootRegion read_exfat_boot_region(const ByteSource& volume, uint32_t first_sector) {
    // A region's sector size is its own field. The main region begins at byte 0 whatever
    // that size is; the backup's place depends on it, so each size is tried there.
    ExfatBootRegion first_failure;
    for (uint8_t shift = kMinSectorShift; shift <= kMaxSectorShift; ++shift) {
        // For the backup at sector 12 the places tried are bytes 6144, 12288, 24576 and 49152.
        const uint64_t start = uint64_t{first_sector} << shift;
        ExfatBootRegion region = check_region(volume, start);
        // Sector 0 starts at byte 0 for any shift, so the first try settles it, good or bad.
        if (first_sector == 0) return region;
        // A region found at byte 6144 must record 512-byte sectors. One that records 4096 there is
        // not at its sector 12 and is refused, even though its checksum holds.
        if (region.error.empty() && region.geometry.bytes_per_sector == (1u << shift))
            return region;
        if (region.error.empty()) region.error = "its sector size does not match its place";
        if (first_failure.error.empty()) first_failure = region;
    }
    return first_failure;
}

}  // namespace zv::host

/*
 * Finds the volume to use in an image and opens it. A path with an optional partition number is
 * split first, then the file is opened and its first sector decides between the whole image and
 * its partition table. A named partition and the first suitable one both end in the same opening
 * step, which works on a window of the disk. FAT volumes come back opened, while exFAT ones come
 * back as a byte source for another reader. Failures are returned as text in the result.
 */
#include "host/fat/volume_choice.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "host/fat/partitions.h"

namespace zv::host {
namespace {

constexpr int kMbrSlots = 4;
constexpr int kGptSlots = 128;

// Neither volume nor exfat is set, which is what tells a failure from an exFAT result, as both
// carry an error text.
ChosenVolume failure(std::string error) {
    return {nullptr, nullptr, std::move(error)};
}

ChosenVolume exfat_volume(std::shared_ptr<const ByteSource> source) {
    return {nullptr, std::move(source), kExfatChosen};
}

ChosenVolume open_whole(std::shared_ptr<const ByteSource> source) {
    FatVolume::Opened opened = FatVolume::open(std::move(source));
    return {std::move(opened.volume), nullptr, std::move(opened.error)};
}

std::string partition_name(int number) {
    return "partition " + std::to_string(number);
}

ChosenVolume open_partition(const std::shared_ptr<const ByteSource>& disk,
                            const Partition& partition) {
    if (partition.empty) return failure(partition_name(partition.number) + " is empty");
    if (partition.first_byte >= disk->size()) {
        return failure(partition_name(partition.number) + " starts past the end of the image");
    }
    // Offsets within the window count from the partition's start, so the boot sector is at 0 and
    // first_byte has to be added to the result separately.
    const auto volume = window_source(disk, partition.first_byte, partition.byte_length);
    std::array<uint8_t, boot_sector::kSize> sector{};
    // When the sector cannot be read whole, both tests below are skipped and open_whole meets the
    // same source, so the error comes from there.
    const bool read = volume->read_at(0, sector).complete();
    // Comes before the FAT checks, so an exFAT volume is handed on and never given to
    // FatVolume::open.
    if (read && has_exfat_name(sector)) {
        ChosenVolume result = exfat_volume(volume);
        result.first_byte = partition.first_byte;
        return result;
    }
    if (read && !starts_with_jump(sector)) {
        return failure(partition_name(partition.number) + " holds no FAT boot sector");
    }
    ChosenVolume result = open_whole(volume);
    if (!result.volume) result.error = partition_name(partition.number) + ": " + result.error;
    result.first_byte = partition.first_byte;
    return result;
}

// Whether `partition` begins with a boot sector that `looks` accepts.
bool holds_boot_sector(const ByteSource& disk, const Partition& partition,
                       bool (*looks)(std::span<const uint8_t>)) {
    if (partition.empty || partition.first_byte >= disk.size()) return false;
    // The read below goes to the disk and not to a window, so without this a tiny partition would
    // be judged by bytes that lie after it.
    if (partition.byte_length < boot_sector::kSize) return false;
    std::array<uint8_t, boot_sector::kSize> sector{};
    return disk.read_at(partition.first_byte, sector).complete() && looks(sector);
}

ChosenVolume open_chosen(const std::shared_ptr<const ByteSource>& disk, const PartitionTable& table,
                         int number) {
    const int slots = table.kind == TableKind::Mbr ? kMbrSlots : kGptSlots;
    const char* kind = table.kind == TableKind::Mbr ? "an MBR" : "a GPT";
    // The first limit depends on the kind of table, the second on the entries it really lists. In
    // a GPT of 16 entries, 200 fails here and 20 fails at the next test. Numbers count from 1,
    // hence the index number - 1.
    if (number < 1 || number > slots) {
        return failure(partition_name(number) + " is out of range (1 to " + std::to_string(slots) +
                       " for " + kind + ")");
    }
    if (static_cast<size_t>(number) > table.partitions.size()) {
        return failure(partition_name(number) + " is out of range (the GPT lists " +
                       std::to_string(table.partitions.size()) + " entries)");
    }
    return open_partition(disk, table.partitions[static_cast<size_t>(number) - 1]);
}

// The first match is final: if it then fails to open, its error is returned and later partitions
// are not tried. An MBR entry with a FAT type is taken on its type alone, while type 07h also
// needs the exFAT name, so an NTFS partition is passed over. GPT entries are judged only by their
// boot sectors.
ChosenVolume open_first_fat(const std::shared_ptr<const ByteSource>& disk,
                            const PartitionTable& table) {
    for (const Partition& partition : table.partitions) {
        const bool exfat = holds_boot_sector(*disk, partition, has_exfat_name);
        if (table.kind == TableKind::Mbr) {
            if (!partition.empty && (is_fat_partition_type(partition.mbr_type) ||
                                     (partition.mbr_type == kExfatPartitionType && exfat))) {
                return open_partition(disk, partition);
            }
        } else if (exfat || holds_boot_sector(*disk, partition, looks_like_fat_boot_sector)) {
            return open_partition(disk, partition);
        }
    }
    if (table.kind == TableKind::Mbr)
        return failure("no FAT volume found (MBR with no FAT partition)");
    return failure("no FAT volume found (GPT with no FAT partition)");
}

// Follows symbolic links and accepts whatever stat() can look at, directories included; any
// failure of stat() counts as not existing.
bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

ChosenVolume choose_volume(const std::shared_ptr<const ByteSource>& disk, int partition) {
    std::array<uint8_t, boot_sector::kSize> sector0{};
    const ReadOutcome outcome = disk->read_at(0, sector0);
    if (outcome.status == ReadStatus::IoError) {
        return failure("cannot read the first sector (I/O error)");
    }
    if (!outcome.complete()) return failure("image too short for its boot sector");

    // The whole image is considered only when no partition was named; a named one has to come from
    // a table. Both tests precede the table search, so a sector that passes as a boot sector is
    // not searched for entries.
    if (partition == 0 && has_exfat_name(sector0)) return exfat_volume(disk);
    if (partition == 0 && looks_like_fat_boot_sector(sector0)) return open_whole(disk);
    const PartitionTable table = read_partition_table(*disk, sector0);
    if (table.kind == TableKind::None) {
        if (partition != 0) {
            return failure(partition_name(partition) +
                           " chosen, but the image has no partition table");
        }
        // A boot sector with bogus fields: let its checks name the field.
        if (starts_with_jump(sector0)) return open_whole(disk);
        return failure("no FAT volume found (neither a FAT boot sector nor a partition table)");
    }
    if (!table.error.empty()) return failure("no FAT volume found (" + table.error + ")");
    if (partition != 0) return open_chosen(disk, table, partition);
    return open_first_fat(disk, table);
}

ChosenVolume open_volume(const std::string& path, int partition) {
    OpenedSource opened = open_file_source(path);
    if (!opened.source) return failure(opened.error);
    return choose_volume(opened.source, partition);
}

VolumePath split_volume_path(const std::string& text) {
    // Every early return leaves the whole text as the path and 0 as the partition; both change
    // only once the number has passed its checks.
    VolumePath result{text, 0, {}};
    if (exists(text)) return result;
    const size_t at = text.rfind('@');
    if (at == std::string::npos || !exists(text.substr(0, at))) return result;
    const std::string number = text.substr(at + 1);
    if (number.empty()) {
        result.error = "no partition number after the \"@\"";
        return result;
    }
    // At most three digits and nothing else, so std::stoi can neither throw nor see a sign. "0"
    // and "999" get past this and fail the range test below, while "007" gives 7.
    if (number.size() > 3 || !std::all_of(number.begin(), number.end(),
                                          [](unsigned char c) { return std::isdigit(c) != 0; })) {
        result.error = "partition number \"" + number + "\" is not 1 to 128";
        return result;
    }
    const int partition = std::stoi(number);
    if (partition < 1 || partition > 128) {
        result.error = "partition number " + number + " is not 1 to 128";
        return result;
    }
    result.path = text.substr(0, at);
    result.partition = partition;
    return result;
}

}  // namespace zv::host

// Chooses the FAT volume inside an image: the whole image, or one partition of its MBR
// or GPT, and mounts it as an image drive.
#include "host/dos/mounts.h"

#include <array>

#include "host/dos/image_drive.h"
#include "host/fat/byte_source.h"
#include "host/fat/fat_volume.h"
#include "host/fat/partitions.h"

namespace zv::host {
namespace {

constexpr int kMbrSlots = 4;
constexpr int kGptSlots = 128;

MountResult failure(std::string error) {
    return {nullptr, std::move(error)};
}

MountResult mount_volume(std::shared_ptr<const ByteSource> source) {
    FatVolume::Opened opened = FatVolume::open(std::move(source));
    if (!opened.volume) return failure(opened.error);
    return {std::make_unique<ImageDrive>(std::move(opened.volume)), {}};
}

std::string partition_name(int number) {
    return "partition " + std::to_string(number);
}

MountResult mount_partition(const std::shared_ptr<const ByteSource>& disk,
                            const Partition& partition) {
    if (partition.empty) return failure(partition_name(partition.number) + " is empty");
    if (partition.first_byte >= disk->size()) {
        return failure(partition_name(partition.number) + " starts past the end of the image");
    }
    const auto volume = window_source(disk, partition.first_byte, partition.byte_length);
    std::array<uint8_t, boot_sector::kSize> sector{};
    if (volume->read_at(0, sector).complete() && !starts_with_jump(sector)) {
        return failure(partition_name(partition.number) + " holds no FAT boot sector");
    }
    MountResult result = mount_volume(volume);
    if (!result.drive) result.error = partition_name(partition.number) + ": " + result.error;
    return result;
}

bool holds_fat_boot_sector(const ByteSource& disk, const Partition& partition) {
    if (partition.empty || partition.first_byte >= disk.size()) return false;
    if (partition.byte_length < boot_sector::kSize) return false;
    std::array<uint8_t, boot_sector::kSize> sector{};
    return disk.read_at(partition.first_byte, sector).complete() &&
           looks_like_fat_boot_sector(sector);
}

MountResult mount_chosen(const std::shared_ptr<const ByteSource>& disk, const PartitionTable& table,
                         int number) {
    const int slots = table.kind == TableKind::Mbr ? kMbrSlots : kGptSlots;
    const char* kind = table.kind == TableKind::Mbr ? "an MBR" : "a GPT";
    if (number < 1 || number > slots) {
        return failure(partition_name(number) + " is out of range (1 to " + std::to_string(slots) +
                       " for " + kind + ")");
    }
    if (static_cast<size_t>(number) > table.partitions.size()) {
        return failure(partition_name(number) + " is out of range (the GPT lists " +
                       std::to_string(table.partitions.size()) + " entries)");
    }
    return mount_partition(disk, table.partitions[static_cast<size_t>(number) - 1]);
}

MountResult mount_first_fat(const std::shared_ptr<const ByteSource>& disk,
                            const PartitionTable& table) {
    for (const Partition& partition : table.partitions) {
        if (table.kind == TableKind::Mbr) {
            if (!partition.empty && is_fat_partition_type(partition.mbr_type)) {
                return mount_partition(disk, partition);
            }
        } else if (holds_fat_boot_sector(*disk, partition)) {
            return mount_partition(disk, partition);
        }
    }
    if (table.kind == TableKind::Mbr)
        return failure("no FAT volume found (MBR with no FAT partition)");
    return failure("no FAT volume found (GPT with no FAT partition)");
}

MountResult mount_source(const std::shared_ptr<const ByteSource>& disk, int partition) {
    std::array<uint8_t, boot_sector::kSize> sector0{};
    const ReadOutcome outcome = disk->read_at(0, sector0);
    if (outcome.status == ReadStatus::IoError) {
        return failure("cannot read the first sector (I/O error)");
    }
    if (!outcome.complete()) return failure("image too short for its boot sector");

    if (partition == 0 && looks_like_fat_boot_sector(sector0)) return mount_volume(disk);
    const PartitionTable table = read_partition_table(*disk, sector0);
    if (table.kind == TableKind::None) {
        if (partition != 0) {
            return failure(partition_name(partition) +
                           " chosen, but the image has no partition table");
        }
        // A boot sector with bogus fields: let its checks name the field.
        if (starts_with_jump(sector0)) return mount_volume(disk);
        return failure("no FAT volume found (neither a FAT boot sector nor a partition table)");
    }
    if (!table.error.empty()) return failure("no FAT volume found (" + table.error + ")");
    if (partition != 0) return mount_chosen(disk, table, partition);
    return mount_first_fat(disk, table);
}

}  // namespace

MountResult mount_image(const std::string& path, int partition) {
    OpenedSource opened = open_file_source(path);
    if (!opened.source) return failure(opened.error);
    return mount_source(opened.source, partition);
}

MountResult mount_image_data(std::vector<uint8_t> image, int partition) {
    return mount_source(memory_source(std::move(image)), partition);
}

}  // namespace zv::host

/*
 * Serves a FAT volume read-only from a byte source: open turns the boot sector into a layout, and
 * later reads are worked out from that layout. Path lookups run over for_each_entry, which filters
 * for_each_slot, which in turn follows chains through next_cluster and fat_entry. FatFileReader
 * walks a file's chain with the same next_cluster. The FAT block cache is written even by const
 * calls, so threads sharing one volume need a lock around it. A reader holds a plain reference to
 * its volume, which must outlive it.
 */
#include "host/fat/fat_volume.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "console/machine.h"
#include "host/cp437/dos_case.h"

namespace zv::host {
namespace {

// Blocks are aligned to the start of the source, not of the FAT. One block holds 2048 FAT16
// entries or 1024 FAT32 entries, so a chain of neighbouring clusters costs few reads.
constexpr size_t kFatBlockSize = 4096;

}  // namespace

ShortName DirectoryEntry::name() const {
    ShortName name{};
    std::copy_n(raw.begin(), name.size(), name.begin());
    // Only the copy is changed. raw keeps 05h as stored, since the long-name checksum is taken
    // over the stored bytes.
    if (name[0] == dir_entry::kEscapedE5) name[0] = dir_entry::kDeleted;
    return name;
}

uint32_t DirectoryEntry::first_cluster(FatType type) const {
    uint32_t cluster = read_le16(raw, dir_entry::kFirstClusterLow);
    // The high word counts on FAT32 alone, and the mask then drops the bits that are no part of a
    // cluster number. High 0001h and low 0005h give cluster 10005h.
    if (type == FatType::Fat32) {
        cluster |= uint32_t{read_le16(raw, dir_entry::kFirstClusterHigh)} << 16;
        cluster &= kFat32Traits.entry_mask;
    }
    return cluster;
}

uint32_t DirectoryEntry::size() const {
    return read_le32(raw, dir_entry::kFileSize);
}

// Letters keep the case they came in; comparing is left to same_name. "A.B" becomes A, seven
// blanks, B and two blanks, and "A." gives the same result as "A".
std::optional<ShortName> to_short_name(const std::string& name) {
    ShortName result;
    result.fill(' ');
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const size_t dot = name.find('.');
    // Without a dot, find gives npos and the whole name becomes the base.
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3) return std::nullopt;
    // The length test alone would let "A.B.C" through, because its extension "B.C" is three
    // characters long.
    if (extension.find('.') != std::string::npos) return std::nullopt;
    for (size_t i = 0; i < base.size(); ++i) result[i] = static_cast<uint8_t>(base[i]);
    for (size_t i = 0; i < extension.size(); ++i)
        result[8 + i] = static_cast<uint8_t>(extension[i]);
    return result;
}

FatVolume::FatVolume(std::shared_ptr<const ByteSource> source, const FatLayout& layout,
                     const std::array<uint8_t, boot_sector::kSize>& boot)
    : source_(std::move(source)), layout_(layout), boot_(boot) {}

FatVolume::Opened FatVolume::open(std::shared_ptr<const ByteSource> source) {
    std::array<uint8_t, boot_sector::kSize> boot{};
    const ReadOutcome outcome = source->read_at(0, boot);
    // Told apart from a short read first, so that a host error is not reported as a truncated
    // image.
    if (outcome.status == ReadStatus::IoError) {
        return {nullptr, "cannot read the boot sector (I/O error)"};
    }
    if (!outcome.complete()) return {nullptr, "image too short for its boot sector"};
    LayoutResult layout = read_fat_layout(boot);
    if (!layout.layout) return {nullptr, layout.error};
    // The constructor is private, out of reach of std::make_unique, hence the plain new.
    return {std::unique_ptr<FatVolume>(new FatVolume(std::move(source), *layout.layout, boot)), {}};
}

uint16_t FatVolume::read_sectors(uint64_t first_sector, uint32_t count,
                                 std::span<uint8_t> buffer) const {
    if (count == 0) return dos_error::kNone;
    // The end is exclusive: on a volume of 2880 sectors, sector 2879 with a count of 1 passes and
    // sector 2880 does not.
    if (first_sector + count > layout_.total_sectors) return dos_error::kSectorNotFound;
    const uint64_t bytes = uint64_t{count} * layout_.bytes_per_sector;
    // Must come before the read, because taking more than the span holds with first() is
    // undefined.
    if (bytes > buffer.size()) return dos_error::kGeneralFailure;
    const ReadOutcome outcome = source_->read_at(first_sector * layout_.bytes_per_sector,
                                                 buffer.first(static_cast<size_t>(bytes)));
    switch (outcome.status) {
        case ReadStatus::Complete:
            return dos_error::kNone;
        // The layout promises the sector but the image ends before it, so the caller sees the same
        // error as for a sector past the volume.
        case ReadStatus::Short:
            return dos_error::kSectorNotFound;
        case ReadStatus::IoError:
            return dos_error::kGeneralFailure;
    }
    return dos_error::kGeneralFailure;
}

// Reads through a cache of one block. With the FAT at byte 512, the FAT12 entry of cluster 2389
// starts at 512 + 3583 = 4095, so its two bytes lie in different blocks and it bypasses the cache.
std::optional<uint32_t> FatVolume::fat_entry(uint32_t cluster) const {
    if (cluster > layout_.last_cluster()) return std::nullopt;
    const FatTypeTraits& traits = layout_.traits();
    const size_t width = traits.entry_bytes();
    const uint64_t offset = layout_.fat_offset() + traits.entry_offset(cluster);
    const uint64_t block = offset / kFatBlockSize * kFatBlockSize;
    // An entry may straddle two blocks (FAT12); read it directly then.
    std::array<uint8_t, 4> bytes{};
    if (offset + width <= block + kFatBlockSize) {
        // An empty fat_block_offset_ differs from every block number, so the first call loads.
        if (fat_block_offset_ != block) {
            fat_block_.assign(kFatBlockSize, 0);
            const ReadOutcome outcome = source_->read_at(block, fat_block_);
            if (outcome.status == ReadStatus::IoError) {
                // The buffer was already overwritten, so the cache must forget its old block; the
                // next call reads again.
                fat_block_offset_.reset();
                return std::nullopt;
            }
            // Cut to what was really read: a block at the end of a short image still serves the
            // entries before the cut, and the length test below refuses the rest.
            fat_block_.resize(outcome.bytes);
            fat_block_offset_ = block;
        }
        const size_t at = static_cast<size_t>(offset - block);
        if (at + width > fat_block_.size()) return std::nullopt;
        std::copy_n(fat_block_.begin() + static_cast<std::ptrdiff_t>(at), width, bytes.begin());
    } else if (!source_->read_at(offset, std::span(bytes).first(width)).complete()) {
        return std::nullopt;
    }
    // The cluster is passed along because a FAT12 entry takes the upper or lower 12 of its 16 bits
    // by whether the number is odd.
    return traits.read_entry(cluster, bytes);
}

// Takes one step and checks the link it hands out. In a chain 5, 6, end, cluster 5 gives 6 and
// cluster 6 gives an empty `next`. A loop cannot be seen from here, so callers keep their own
// visited set.
uint16_t FatVolume::next_cluster(uint32_t cluster, std::optional<uint32_t>& next) const {
    next.reset();
    if (!layout_.is_data_cluster(cluster)) return kReadFault;
    const std::optional<uint32_t> entry = fat_entry(cluster);
    if (!entry) return kReadFault;
    // Must precede the range test, since end marks are not data clusters and would count as bad
    // links.
    if (is_end_of_chain(*entry)) return dos_error::kNone;
    if (is_free(*entry) || is_bad(*entry) || !layout_.is_data_cluster(*entry)) return kReadFault;
    // A link into a cluster that the FAT calls free or bad is as broken as a bad link.
    const std::optional<uint32_t> target = fat_entry(*entry);
    if (!target || is_free(*target) || is_bad(*target)) return kReadFault;
    next = *entry;
    return dos_error::kNone;
}

DirectoryLocation FatVolume::root() const {
    // The FAT32 root is an ordinary cluster chain; the older types keep it in a fixed run of
    // sectors outside the data clusters.
    if (layout_.type == FatType::Fat32) return {false, layout_.root_cluster};
    return {true, 0};
}

DirectoryLocation FatVolume::location_of(const DirectoryEntry& directory) const {
    const uint32_t cluster = directory.first_cluster(layout_.type);
    // ".." of a directory just below the root records cluster 0. Any other directory
    // with cluster 0 is broken; taken as the root, its lookups would find the root's files.
    if (cluster == 0 && directory.is_dot_entry()) return root();
    // A cluster 0 passed on here is refused by for_each_slot with kReadFault, as it is no data
    // cluster.
    return {false, cluster};
}

uint16_t FatVolume::for_each_slot(
    const DirectoryLocation& directory,
    const std::function<bool(const RawDirectoryEntry&)>& visit) const {
    // Returns false to stop: at the end marker, or when the visitor is done.
    auto scan = [&](std::span<const uint8_t> block) {
        for (size_t at = 0; at + kDirectoryEntrySize <= block.size(); at += kDirectoryEntrySize) {
            RawDirectoryEntry raw;
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(at), kDirectoryEntrySize,
                        raw.begin());
            // The end marker is tested before the visitor is called, so it is never handed on.
            // Both ways of stopping count as success for the caller of scan.
            if (raw[dir_entry::kName] == dir_entry::kEndMarker || !visit(raw)) return false;
        }
        return true;
    };

    if (directory.fixed_root) {
        std::vector<uint8_t> sector(layout_.bytes_per_sector);
        for (uint32_t i = 0; i < layout_.root_directory_sectors; ++i) {
            const uint16_t error = read_sectors(layout_.first_root_directory_sector + i, 1, sector);
            if (error != dos_error::kNone) return kReadFault;
            if (!scan(sector)) return dos_error::kNone;
        }
        return dos_error::kNone;
    }

    std::vector<uint8_t> cluster_bytes(static_cast<size_t>(layout_.cluster_bytes()));
    std::unordered_set<uint32_t> visited;
    std::optional<uint32_t> cluster = directory.first_cluster;
    while (cluster) {
        // The range test also protects the subtraction below, which would wrap for clusters 0 and
        // 1. A failed insert means the chain has come back to a cluster already read.
        if (!layout_.is_data_cluster(*cluster) || !visited.insert(*cluster).second) {
            return kReadFault;
        }
        // Data clusters are numbered from 2: with 4 sectors per cluster, cluster 5 starts 12
        // sectors after the first data sector.
        const uint64_t first_sector =
            layout_.first_data_sector +
            uint64_t{*cluster - kFirstDataCluster} * layout_.sectors_per_cluster;
        if (read_sectors(first_sector, layout_.sectors_per_cluster, cluster_bytes) !=
            dos_error::kNone) {
            return kReadFault;
        }
        if (!scan(cluster_bytes)) return dos_error::kNone;
        const uint32_t current = *cluster;
        // The link is followed only when the whole cluster held no end marker, so a broken link
        // behind the marker or behind the visitor's stop does no harm.
        if (next_cluster(current, cluster) != dos_error::kNone) return kReadFault;
    }
    // A directory that fills its last cluster has no end marker; the end of the chain ends it.
    return dos_error::kNone;
}

uint16_t FatVolume::for_each_entry(const DirectoryLocation& directory,
                                   const std::function<bool(const DirectoryEntry&)>& visit) const {
    return for_each_slot(directory, [&](const RawDirectoryEntry& raw) {
        // Returning true passes over the slot and keeps the walk going.
        if (raw[dir_entry::kName] == dir_entry::kDeleted) return true;
        const uint8_t attributes = raw[dir_entry::kAttributes];
        if ((attributes & dir_entry::kLongNameMask) == dir_entry::kLongName) return true;
        if (attributes & dir_entry::kVolumeLabel) return true;
        DirectoryEntry entry;
        entry.raw = raw;
        return visit(entry);
    });
}

namespace {

// All 11 bytes are compared, padding included, so both names must have the blank-padded form.
bool same_name(const ShortName& a, const ShortName& b) {
    auto text = [](const ShortName& name) {
        return std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
    };
    return same_dos_name(text(a), text(b));
}

}  // namespace

uint16_t FatVolume::find_directory(const std::vector<std::string>& path,
                                   DirectoryLocation& location) const {
    if (path.size() > kMaxPathDepth) return dos_error::kPathNotFound;
    DirectoryLocation here = root();
    for (const std::string& part : path) {
        // "." and ".." are no short names, so a path must have them resolved before it gets here.
        const std::optional<ShortName> wanted = to_short_name(part);
        if (!wanted) return dos_error::kPathNotFound;
        std::optional<DirectoryEntry> found;
        // The visitor stops at the first match, and a walk stopped that way reports no error. An
        // error therefore means the name was not met before the chain broke.
        const uint16_t error = for_each_entry(here, [&](const DirectoryEntry& entry) {
            if (entry.is_dot_entry() || !same_name(entry.name(), *wanted)) return true;
            found = entry;
            return false;
        });
        if (error != dos_error::kNone || !found || !found->is_directory()) {
            return dos_error::kPathNotFound;
        }
        here = location_of(*found);
    }
    // Set only once every part is found; on failure the caller's value stays as it was.
    location = here;
    return dos_error::kNone;
}

uint16_t FatVolume::find_entry(const std::vector<std::string>& path, DirectoryEntry& entry) const {
    if (path.empty()) return dos_error::kFileNotFound;
    DirectoryLocation directory;
    // A path of one part leaves an empty parent, for which find_directory gives the root.
    const std::vector<std::string> parent(path.begin(), path.end() - 1);
    if (find_directory(parent, directory) != dos_error::kNone) return dos_error::kPathNotFound;
    const std::optional<ShortName> wanted = to_short_name(path.back());
    // The directory exists but cannot hold such a name, hence error 2 and not 3.
    if (!wanted) return dos_error::kFileNotFound;
    bool found = false;
    const uint16_t error = for_each_entry(directory, [&](const DirectoryEntry& candidate) {
        if (candidate.is_dot_entry() || !same_name(candidate.name(), *wanted)) return true;
        entry = candidate;
        found = true;
        return false;
    });
    if (found) return dos_error::kNone;
    // A directory whose chain breaks before the name turns up: the name may lie beyond.
    return error != dos_error::kNone ? dos_error::kPathNotFound : dos_error::kFileNotFound;
}

FatFileReader::FatFileReader(const FatVolume& volume, uint32_t first_cluster, uint32_t size)
    : volume_(volume), size_(size), cluster_(first_cluster) {}

// Can be called again and again; each call goes on where the last one ended. On failure `count` is
// 0, though the front of the buffer may already be overwritten.
uint16_t FatFileReader::read(std::span<uint8_t> buffer, size_t& count) {
    count = 0;
    // A failure is final, as the position and the chain may have stopped partway.
    if (failed_) return kReadFault;
    const FatLayout& layout = volume_.layout();
    const uint64_t cluster_bytes = layout.cluster_bytes();
    auto fail = [this] {
        failed_ = true;
        return kReadFault;
    };
    size_t done = 0;
    while (done < buffer.size() && position_ < size_) {
        const uint64_t wanted_index = position_ / cluster_bytes;
        // The first cluster is checked only when a byte is wanted, so a file of size 0 reads as
        // empty whatever its first cluster says.
        if (cluster_index_ == 0 && visited_.empty()) {
            if (!layout.is_data_cluster(cluster_)) return fail();
            visited_.insert(cluster_);
        }
        // Links are followed only when a byte of the next cluster is needed. A chain that ends
        // before the recorded size does is a failure.
        while (cluster_index_ < wanted_index) {
            std::optional<uint32_t> next;
            if (volume_.next_cluster(cluster_, next) != dos_error::kNone || !next ||
                !visited_.insert(*next).second) {
                return fail();
            }
            cluster_ = *next;
            ++cluster_index_;
        }
        const uint64_t within = position_ % cluster_bytes;
        const uint64_t left_in_file = size_ - position_;
        // With clusters of 2048 bytes, a file of 5000, position 1500 and a buffer of 4096, the
        // rounds take 548, 2048 and 904 bytes, and `count` becomes 3500.
        const size_t n = static_cast<size_t>(
            std::min<uint64_t>({cluster_bytes - within, left_in_file, buffer.size() - done}));
        const ReadOutcome outcome = volume_.source().read_at(
            layout.cluster_offset(cluster_) + within, buffer.subspan(done, n));
        if (!outcome.complete()) return fail();
        done += n;
        position_ += n;
    }
    count = done;
    return dos_error::kNone;
}

}  // namespace zv::host

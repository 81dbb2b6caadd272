// Arbitrary bytes mounted as a disk image: every service of the drive must keep to its
// contract, never read or write outside its buffers, and end, whatever the boot sector,
// partition table, FAT and directories say. Loops, bad links and a truncated image are
// walked: directories found are searched and entered, files found are opened and read.
//
// Input: byte 0 chooses a partition (besides 0, which is always tried); the rest is the
// image.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "fuzz/partition_input.h"
#include "host/dos/image_drive.h"
#include "host/dos/mounts.h"
#include "host/fat/fat_volume.h"

namespace {

using zv::host::DirectoryEntry;
using zv::host::DosPath;
using zv::host::FatVolume;
using zv::host::ImageDrive;
using zv::host::ShortName;
namespace dos_error = zv::dos_error;

// Bounds on the work done for one input, so that a volume of a million directories or a
// file of 4 GiB costs no more than a small one.
constexpr size_t kFileByteBudget = 1 << 20;
// Counts calls to walk_directory, so a directory that turns out to have been entered before still
// uses up one of the 64.
constexpr size_t kDirectoryBudget = 64;
// A listing that reaches this count stops and is marked capped, even when the directory holds
// exactly 2048 entries. Checks that something is absent are then left out.
constexpr size_t kEntriesPerDirectory = 2048;
constexpr uint32_t kFatEntriesWalked = 8192;

// Aborting is how a broken promise reaches the fuzzer as a crash. Since it never returns, callers
// go on to use what they have just tested without an else.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fat volume: %s\n", what.c_str());
    std::abort();
}

// {"A", "B"} gives "\A\B"; the empty path, which is the root, gives "\".
std::string joined(const DosPath& path) {
    std::string text;
    for (const auto& name : path) text += "\\" + name;
    return text.empty() ? "\\" : text;
}

// "NAME.EXT" for an 11-byte name.
std::string name_text(const ShortName& name) {
    std::string base(name.begin(), name.begin() + 8);
    std::string extension(name.begin() + 8, name.end());
    // Only the padding at the end goes; spaces inside a name stay. For a part that is all spaces,
    // find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole part is erased.
    base.erase(base.find_last_not_of(' ') + 1);
    extension.erase(extension.find_last_not_of(' ') + 1);
    return extension.empty() ? base : base + "." + extension;
}

// ASCII letters only: bytes from 80h up are left as they are.
uint8_t upper(uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c;
}

ShortName upper(ShortName name) {
    for (auto& c : name) c = upper(c);
    return name;
}

// An entry with one of these bits set is passed over when the first normal file is worked out;
// other attribute bits do not matter.
constexpr uint8_t kNotNormal = zv::host::dir_entry::kHidden | zv::host::dir_entry::kSystem |
                               zv::host::dir_entry::kVolumeLabel | zv::host::dir_entry::kDirectory;

// One walk over one mounted drive. Services are called through drive_, and their answers are
// compared with what volume_ says of the same image. The counters and entered_ last for the whole
// recursion, so the budgets bound the volume and not each directory.
class VolumeWalk {
  public:
    explicit VolumeWalk(ImageDrive& drive) : drive_(drive), volume_(drive.volume()) {}

    void run() {
        check_device_parameters();
        check_sector_reads();
        check_fat_entries();
        walk_directory({});
    }

  private:
    void check_device_parameters() {
        zv::DeviceParameterBlock block;
        // The fill is not zero, so a head count of 0 can only be one that the drive wrote.
        block.fill(0xA5);
        if (drive_.device_parameters(block) != dos_error::kNone) fail("device parameters failed");
        if (zv::host::read_le16(block, zv::device_parameters::kHeads) == 0) fail("0 heads");
    }

    void check_sector_reads() {
        const auto& layout = volume_.layout();
        const uint32_t total = layout.total_sectors;
        // The ranges sit on the edges: no sectors at all, the last sector, one that straddles the
        // end, one just past it, and one whose end does not fit in 32 bits.
        const uint32_t ranges[][2] = {
            {0, 1},
            {0, 0},
            {1, 3},
            {static_cast<uint32_t>(layout.first_root_directory_sector), 1},
            {static_cast<uint32_t>(layout.first_data_sector), 2},
            {total - 1, 1},
            {total - 1, 2},
            {total, 1},
            {UINT32_MAX, 2},
        };
        for (const auto& [first, count] : ranges) {
            // Exactly the bytes asked for, so that a write of even one byte more leaves the
            // allocation, where a memory checker can see it.
            std::vector<uint8_t> exact(size_t{count} * layout.bytes_per_sector);
            const uint16_t error = drive_.read_sectors(first, static_cast<uint16_t>(count), exact);
            if (error != dos_error::kNone && error != dos_error::kSectorNotFound &&
                error != dos_error::kGeneralFailure) {
                fail("read_sectors gave " + std::to_string(error));
            }
            // The sum needs 64 bits: UINT32_MAX + 2 would wrap to 1 and pass for a range inside
            // the volume.
            const bool in_volume = uint64_t{first} + count <= total;
            // Inside the volume an error is allowed, since the image may be shorter than its boot
            // sector claims. Past the end only one answer will do.
            if (!in_volume && count > 0 && error != dos_error::kSectorNotFound)
                fail("sectors past the volume read with " + std::to_string(error));
            if (first == 0 && count > 0 && error == dos_error::kNone &&
                !std::equal(volume_.boot_sector().begin(), volume_.boot_sector().end(),
                            exact.begin())) {
                fail("sector 0 is not the boot sector");
            }
            // With a count of 0 the size below would wrap from 0 - 1 to a huge number. The short
            // buffer must be refused even where the full read failed, so its size has to be judged
            // before the sectors are.
            if (in_volume && count > 0) {
                std::vector<uint8_t> too_small(exact.size() - 1);
                if (drive_.read_sectors(first, static_cast<uint16_t>(count), too_small) !=
                    dos_error::kGeneralFailure) {
                    fail("a buffer too small was not refused");
                }
            }
        }
    }

    void check_fat_entries() {
        // The loop includes `last`, so up to 8193 entries are read, starting with 0 and 1, which
        // are no data clusters.
        const uint32_t last = std::min(volume_.layout().last_cluster(), kFatEntriesWalked);
        for (uint32_t cluster = 0; cluster <= last; ++cluster) {
            volume_.fat_entry(cluster);
            std::optional<uint32_t> next;
            // An error, or no next cluster, is a fair answer to any entry. A link given as good
            // must lead to a data cluster, because chain walks go on from it.
            if (volume_.next_cluster(cluster, next) == dos_error::kNone && next &&
                !volume_.layout().is_data_cluster(*next)) {
                fail("cluster " + std::to_string(cluster) + " links out of the data area");
            }
        }
    }

    // The caller must already know that `path` is a directory: it is the root, or check_directory
    // has passed it.
    void walk_directory(const DosPath& path) {
        if (directories_walked_++ >= kDirectoryBudget) return;
        zv::host::DirectoryLocation location;
        if (volume_.find_directory(path, location) != dos_error::kNone)
            fail("check_directory passed " + joined(path) + " but find_directory did not");
        // Directories are told apart by first cluster, not by path, so a subdirectory that links
        // back to a parent, or two entries that share a cluster, are walked once. A fixed root is
        // not recorded.
        if (!location.fixed_root && !entered_.insert(location.first_cluster).second) return;

        std::vector<DirectoryEntry> entries;
        bool capped = false;
        // Returning false ends the listing, which happens on the entry that fills the cap.
        volume_.for_each_entry(location, [&](const DirectoryEntry& entry) {
            entries.push_back(entry);
            capped = entries.size() == kEntriesPerDirectory;
            return !capped;
        });
        check_search(path, entries, capped);
        check_missing_name(path, entries, capped);

        std::set<ShortName> names_seen;
        for (const DirectoryEntry& entry : entries) {
            // These entries lead back to the directory itself or its parent.
            if (entry.is_dot_entry()) continue;
            // Lookups find the first entry of a name, in any case; later ones are shadowed.
            if (!names_seen.insert(upper(entry.name())).second) continue;
            const std::string name = name_text(entry.name());
            // The name is already in names_seen at this point, and must be: if "abc" is dropped
            // here, a later "ABC" is still shadowed by it and must not be checked as if a lookup
            // would reach it.
            if (zv::host::to_short_name(name) != entry.name()) continue;  // no DOS name
            DosPath child = path;
            child.push_back(name);
            if (child.size() > zv::host::kMaxPathDepth) continue;
            if (drive_.create(child).error != dos_error::kAccessDenied)
                fail("create on an image did not give 5");
            if (entry.is_directory()) {
                // This is also what entitles the walk_directory call below to treat a failed
                // find_directory as an error.
                if (drive_.check_directory(child) != dos_error::kNone)
                    fail("directory " + joined(child) + " listed but not found");
                if (drive_.open(child).error != dos_error::kAccessDenied)
                    fail("opening directory " + joined(child) + " did not give 5");
                walk_directory(child);
            } else {
                check_file(child, entry);
            }
        }
    }

    // find_first gives the first normal file of the directory, as its listing shows it.
    void check_search(const DosPath& path, const std::vector<DirectoryEntry>& entries,
                      bool capped) {
        const auto first_normal = std::find_if(entries.begin(), entries.end(), [](const auto& e) {
            return (e.attributes() & kNotNormal) == 0;
        });
        std::array<uint8_t, 11> any;
        // Eleven question marks match every name, so attributes alone decide which entry is found.
        any.fill('?');
        std::array<uint8_t, 32> found{};
        const uint8_t error = drive_.find_first(path, any, found);
        if (first_normal != entries.end()) {
            if (error != dos_error::kNone || found != first_normal->raw)
                fail("find_first in " + joined(path) + " missed the first normal file");
            // By its own name (E5h, not the 05h that records it), it is still the first.
            found.fill(0);
            if (drive_.find_first(path, first_normal->name(), found) != dos_error::kNone ||
                found != first_normal->raw) {
                fail("find_first in " + joined(path) + " missed a file by its own name");
            }
        } else if (!capped && error != dos_error::kNoMoreFiles) {
            fail("find_first in " + joined(path) + " found a file the listing has not");
        }
    }

    // A name that the directory lacks makes every lookup walk the whole directory, and so
    // reach a loop in its chain, which the listing above stops short of. Its answers are
    // checked when the listing is whole.
    void check_missing_name(const DosPath& path, const std::vector<DirectoryEntry>& entries,
                            bool capped) {
        ShortName missing;
        missing.fill(0x01);
        // The lookups below run in either case, since they must end on any chain; this only
        // decides whether their answers are judged. It is false when the directory really lists a
        // name of eleven 01h bytes.
        const bool checked =
            !capped && std::none_of(entries.begin(), entries.end(),
                                    [&](const auto& e) { return upper(e.name()) == missing; });
        std::array<uint8_t, 32> found{};
        const uint8_t searched = drive_.find_first(path, missing, found);
        if (checked && searched != dos_error::kNoMoreFiles)
            fail("find_first in " + joined(path) + " found a name it does not list");
        DosPath child = path;
        child.push_back(name_text(missing));
        if (child.size() > zv::host::kMaxPathDepth) return;
        const uint16_t opened = drive_.open(child).error;
        if (checked && opened != dos_error::kFileNotFound && opened != dos_error::kPathNotFound)
            fail("opening a name " + joined(path) + " lacks gave " + std::to_string(opened));
        const uint16_t entered = drive_.check_directory(child);
        if (checked && entered != dos_error::kPathNotFound)
            fail("a directory " + joined(path) + " lacks was found");
    }

    void check_file(const DosPath& path, const DirectoryEntry& entry) {
        zv::host::OpenedFile opened = drive_.open(path);
        if (opened.error != dos_error::kNone || !opened.file)
            fail("file " + joined(path) + " listed but did not open");
        // Every file reached is opened, but once the budget is spent no more are read.
        if (bytes_read_ >= kFileByteBudget) return;

        // Read in pieces of changing size, as the program's own reads vary.
        static constexpr size_t kPieces[] = {1, 509, 4096, 65535, 3};
        std::vector<uint8_t> content;
        bool broken = false;
        // The budget is tested before each read, so the last piece may overshoot it. One round of
        // sizes takes 70144 bytes.
        for (size_t i = 0; bytes_read_ < kFileByteBudget; ++i) {
            std::vector<uint8_t> piece(kPieces[i % std::size(kPieces)]);
            const zv::DosResult result = opened.file->read(piece);
            if (!result.ok()) {
                broken = true;
                break;
            }
            // Must come before the insert, which would otherwise copy from beyond the end of
            // `piece`.
            if (result.value > piece.size()) fail("read more than asked");
            content.insert(content.end(), piece.begin(), piece.begin() + result.value);
            bytes_read_ += result.value;
            if (content.size() > entry.size()) fail("read past the recorded size");
            // A short read marks the end of the file. A file of 510 bytes is read as 1, then 509,
            // then 0 of 4096, and stops there.
            if (result.value < piece.size()) break;
        }
        // A file that ends just as the budget runs out is not counted as whole, so its length goes
        // unchecked.
        const bool whole = !broken && bytes_read_ < kFileByteBudget;
        if (whole && content.size() != entry.size())
            fail("file " + joined(path) + " ended before its recorded size");
        // What was read before an error or the budget's end is still a prefix of the file, and is
        // compared as such.
        check_content(entry, content);
    }

    // The file's bytes are its clusters' sectors in chain order, as far as both could read.
    void check_content(const DirectoryEntry& entry, const std::vector<uint8_t>& content) {
        const auto& layout = volume_.layout();
        uint32_t cluster = entry.first_cluster(layout.type);
        std::set<uint32_t> visited;
        std::vector<uint8_t> sectors(static_cast<size_t>(layout.cluster_bytes()));
        // Empty content skips the loop, so the first cluster of an empty file is never judged.
        // With clusters of 2048 bytes, 5000 bytes are compared as 2048, 2048 and 904.
        for (size_t at = 0; at < content.size(); at += sectors.size()) {
            // The chain is followed here independently of the file's own reads: bytes that could
            // only come from a cluster outside the data area, or from going round a loop, are an
            // error.
            if (!layout.is_data_cluster(cluster) || !visited.insert(cluster).second)
                fail("a file read through a broken chain");
            // Data clusters are numbered from kFirstDataCluster, which lies at the first data
            // sector. The product is taken in 64 bits so that a large cluster number cannot wrap.
            const uint64_t first =
                layout.first_data_sector +
                uint64_t{cluster - zv::host::kFirstDataCluster} * layout.sectors_per_cluster;
            if (volume_.read_sectors(first, layout.sectors_per_cluster, sectors) !=
                dos_error::kNone) {
                return;  // the image ends inside this cluster; the file's part of it may not
            }
            const size_t n = std::min(sectors.size(), content.size() - at);
            if (!std::equal(sectors.begin(), sectors.begin() + n, content.begin() + at))
                fail("file bytes differ from their cluster's sectors");
            std::optional<uint32_t> next;
            // A chain may end or break once all the content is accounted for; before that, the
            // file has given bytes that no cluster holds.
            if (volume_.next_cluster(cluster, next) != dos_error::kNone || !next) {
                if (at + n < content.size()) fail("a file read beyond the end of its chain");
                return;
            }
            cluster = *next;
        }
    }

    // Both are references, so the mounted drive must outlive the walk.
    ImageDrive& drive_;
    const FatVolume& volume_;
    size_t directories_walked_ = 0;
    size_t bytes_read_ = 0;
    std::set<uint32_t> entered_;
};

// An image that does not mount is a normal outcome, provided the error says why. `mounted` keeps
// ownership of the drive while the walk borrows it.
void mount_and_walk(const std::vector<uint8_t>& image, int partition) {
    zv::host::MountResult mounted = zv::host::mount_image_data(image, partition);
    if (!mounted.drive) {
        if (mounted.error.empty()) fail("a mount failed without saying why");
        return;
    }
    auto* drive = dynamic_cast<ImageDrive*>(mounted.drive.get());
    if (drive == nullptr) fail("an image mounted as something else");
    VolumeWalk(*drive).run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::fuzz::try_partitions(data, size, mount_and_walk);
    return 0;
}

/*
 * Turns the raw 32-byte slots of a directory into calls of the caller's visitor. The fixed root is
 * read whole and scanned once, while a chained directory is read and scanned a cluster at a time
 * through one scanner, which keeps the slot number, the pending long name and the end state
 * between clusters. A failed read comes back as text.
 */
#include "check/check_directory.h"

#include <algorithm>
#include <optional>
#include <span>

namespace zv::batch {
namespace {

using host::kDirectoryEntrySize;
namespace dir_entry = host::dir_entry;

// The slots of one directory, handed on as the clusters that hold them are read.
class SlotScanner {
  public:
    explicit SlotScanner(const DirectoryVisit& visit) : visit_(visit) {}

    // False once the end marker has been met or `visit` asked to stop.
    bool more() const { return !ended_; }

    void scan(std::span<const uint8_t> bytes) {
        // The slot number runs on from one call to the next: after a 2,048-byte cluster the
        // following one starts at slot 64.
        for (size_t at = 0; at + kDirectoryEntrySize <= bytes.size() && !ended_;
             at += kDirectoryEntrySize, ++slot_) {
            host::DirectoryEntry entry;
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kDirectoryEntrySize,
                        entry.raw.begin());
            if (entry.raw[dir_entry::kName] == dir_entry::kEndMarker) {
                ended_ = true;
                break;
            }
            // The collector takes every slot before the end marker, dot entries too, since a long
            // name's pieces precede their entry and may lie in the previous cluster.
            std::optional<host::NamedEntry> named = names_.take(entry);
            if (!named || entry.is_dot_entry()) continue;
            if (!visit_(slot_, *named)) ended_ = true;
        }
    }

  private:
    // Held by reference, so the visitor must outlive the scanner.
    const DirectoryVisit& visit_;
    host::LongNameCollector names_;
    uint32_t slot_ = 0;
    bool ended_ = false;
};

// "" when `buffer` was filled from `offset`.
std::string read(const host::FatVolume& volume, uint64_t offset, std::span<uint8_t> buffer) {
    const host::ReadOutcome outcome = volume.source().read_at(offset, buffer);
    if (outcome.complete()) return {};
    // A read that starts past the end names the image's size: offset 4096 in a 1,000-byte image
    // gives 1000.
    return outcome.status == host::ReadStatus::IoError
               ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
               : "the image ends at byte " +
                     std::to_string(std::min(volume.source().size(), offset + outcome.bytes));
}

}  // namespace

std::string read_fixed_root(const host::FatVolume& volume, const DirectoryVisit& visit) {
    const host::FatLayout& layout = volume.layout();
    std::vector<uint8_t> buffer(uint64_t{layout.root_directory_sectors} * layout.bytes_per_sector);
    std::string error =
        read(volume, layout.first_root_directory_sector * layout.bytes_per_sector, buffer);
    if (error.empty()) SlotScanner(visit).scan(buffer);
    return error;
}

std::string read_directory(const host::FatVolume& volume, const NextCluster& next, uint32_t first,
                           uint32_t count, const std::function<bool(uint32_t)>& owns,
                           const DirectoryVisit& visit) {
    const host::FatLayout& layout = volume.layout();
    SlotScanner scanner(visit);
    std::vector<uint8_t> buffer(static_cast<size_t>(layout.cluster_bytes()));
    uint32_t read_count = 0;
    // The count bounds a chain that loops, and `owns` is asked about data clusters only.
    for (uint32_t c = first;
         scanner.more() && read_count < count && layout.is_data_cluster(c) && owns(c);
         c = next(c), ++read_count) {
        // Entries of earlier clusters have already been visited when this fails.
        if (std::string error = read(volume, layout.cluster_offset(c), buffer); !error.empty()) {
            return error;
        }
        scanner.scan(buffer);
        if (layout.traits().is_end_of_chain(next(c))) break;
    }
    return {};
}

}  // namespace zv::batch

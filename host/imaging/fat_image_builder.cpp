/*
 * Builds a FAT volume in memory from calls that add, damage and delete files. File bytes go into
 * the sparse image at once, while the FAT and the directories are kept apart as plain entries,
 * which the calls change. lay_out_tables writes those into the image when one is asked for, so a
 * change is seen in the next image taken. Paths lead through directory_at to an index in
 * directories_, where 0 is the root. Misuse throws std::invalid_argument, and an image taken from
 * an rvalue builder leaves that builder with none to give.
 */
#include "host/imaging/fat_image_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace zv::host {
namespace {

// A fixed stamp, so that the same calls always build the same bytes.
constexpr uint16_t kStampTime = 12 << 11;                             // 12:00:00
// Years since 1980 sit above bit 9, the month above bit 5 and the day below: 44, 6 and 1 give
// 0x58C1.
constexpr uint16_t kStampDate = ((2024 - 1980) << 9) | (6 << 5) | 1;  // 1 June 2024

std::invalid_argument misuse(const std::string& what) {
    return std::invalid_argument(what);
}

// Leading, trailing and doubled separators add no empty part, so "\DOCS\\A.TXT" gives DOCS and
// A.TXT. A path with no name in it gives no parts, which directory_at takes as the root.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Gives the 11 bytes as they stand in an entry, padded with blanks and without the dot. The two
// dot names are built by hand, since they are not 8.3 names with a base and an extension.
ShortName short_name_of(const std::string& name) {
    if (name == ".") return ShortName{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (name == "..") return ShortName{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    const std::optional<ShortName> short_name = to_short_name(name);
    if (!short_name) throw misuse("not an 8.3 name: " + name);
    return *short_name;
}

// Clears the entry first, so that fields not set here are 0. The start cluster is split over two
// 16-bit fields: 0x00012345 is stored as 0x0001 and 0x2345, and first_cluster_of joins them again.
void fill_entry(RawDirectoryEntry& entry, const ShortName& name, uint8_t attributes,
                uint32_t first_cluster, uint32_t size) {
    entry.fill(0);
    std::copy(name.begin(), name.end(), entry.begin());
    // A name that really begins with the deleted mark would read as a deleted entry, so the escape
    // byte stands in for it.
    if (entry[0] == dir_entry::kDeleted) entry[0] = dir_entry::kEscapedE5;
    entry[dir_entry::kAttributes] = attributes;
    write_le16(entry, 0x0E, kStampTime);  // created
    write_le16(entry, 0x10, kStampDate);
    write_le16(entry, 0x12, kStampDate);  // last access
    write_le16(entry, dir_entry::kFirstClusterHigh, static_cast<uint16_t>(first_cluster >> 16));
    write_le16(entry, 0x16, kStampTime);  // written
    write_le16(entry, 0x18, kStampDate);
    write_le16(entry, dir_entry::kFirstClusterLow, static_cast<uint16_t>(first_cluster));
    write_le32(entry, dir_entry::kFileSize, size);
}

uint32_t first_cluster_of(const RawDirectoryEntry& raw) {
    return read_le16(raw, dir_entry::kFirstClusterLow) |
           (uint32_t{read_le16(raw, dir_entry::kFirstClusterHigh)} << 16);
}

}  // namespace

// A geometry with 0 sectors per FAT gets the fewest that will do. The boot sector is then
// formatted and read back, so that the layout used from here on is the one a reader of the volume
// would find.
FatImageBuilder::FatImageBuilder(const Geometry& geometry) : geometry_(geometry) {
    if (geometry_.sectors_per_fat == 0)
        geometry_.sectors_per_fat = fewest_sectors_per_fat(geometry_);
    const std::vector<uint8_t> boot = format_boot_sector(geometry_, label_);
    const LayoutResult checked = read_fat_layout(boot);
    if (!checked.layout) throw misuse("geometry refused: " + checked.error);
    layout_ = *checked.layout;
    // The cluster count decides the type of a FAT volume, so a geometry can be valid and still
    // give another type than the one asked for.
    if (layout_.type != geometry_.fat_type) {
        throw misuse("geometry gives " + std::to_string(layout_.cluster_count) + " clusters, a " +
                     layout_.traits().name + " volume, not " + fat_traits(geometry_.fat_type).name);
    }
    fat_ = empty_fat(layout_, geometry_.media);
    image_ = format_volume(layout_, boot, fat_);
    directories_.push_back({});
    // Only FAT32 keeps its root in a cluster chain. Elsewhere the root's clusters stay empty, and
    // lay_out_tables knows the fixed root area by that.
    if (layout_.type == FatType::Fat32) {
        const std::vector<uint32_t> root = allocate(1);
        link(root);
        directories_[0].clusters = root;
        directory_by_cluster_[root[0]] = 0;
    }
}

uint32_t FatImageBuilder::end_of_chain() const {
    return layout_.traits().end_of_chain();
}

uint32_t FatImageBuilder::bad_cluster() const {
    return layout_.traits().bad;
}

// Picks the lowest free clusters in rising order: with 4, 7 and 8 free, a count of 2 gives 4 and
// 7. It reserves nothing, so the caller must link the chain before the next call, or the same
// clusters come out again. A count of 0 gives an empty chain.
std::vector<uint32_t> FatImageBuilder::allocate(size_t count) {
    std::vector<uint32_t> chain;
    for (uint32_t c = kFirstDataCluster; c <= layout_.last_cluster() && chain.size() < count; ++c) {
        if (fat_[c] == 0) chain.push_back(c);
    }
    if (chain.size() < count) throw misuse("the volume is full");
    return chain;
}

// Points each cluster at the next and the last at the end mark: 70, 71, 150 sets entry 70 to 71,
// 71 to 150 and 150 to the end. An empty chain changes nothing.
void FatImageBuilder::link(const std::vector<uint32_t>& chain) {
    for (size_t i = 0; i < chain.size(); ++i) {
        fat_[chain[i]] = i + 1 < chain.size() ? chain[i + 1] : end_of_chain();
    }
}

void FatImageBuilder::write_cluster_data(const std::vector<uint32_t>& chain,
                                         std::span<const uint8_t> bytes) {
    const size_t cluster_bytes = static_cast<size_t>(layout_.cluster_bytes());
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint64_t cluster = layout_.cluster_offset(chain[i]);
        // The whole cluster is zeroed first, because a deleted file's bytes stay in the image.
        // Without this they would show after the end of a shorter file, or as entries in a new
        // directory.
        image_.zero(cluster, cluster_bytes);
        const size_t from = i * cluster_bytes;
        if (from < bytes.size()) {
            // With clusters of 2048 bytes, 5000 bytes are written as 2048, 2048 and 904.
            image_.write(cluster,
                         bytes.subspan(from, std::min(cluster_bytes, bytes.size() - from)));
        }
    }
}

// Walks down from the root, one name at a time. Each entry found gives a first cluster, and
// directory_by_cluster_ turns that into the next index. Files of the same name do not match, and
// no parts at all give 0, the root.
size_t FatImageBuilder::directory_at(const std::vector<std::string>& parts) const {
    size_t here = 0;
    for (const std::string& part : parts) {
        const ShortName name = short_name_of(part);
        const Directory& directory = directories_[here];
        auto it = std::find_if(directory.entries.begin(), directory.entries.end(),
                               [&](const RawDirectoryEntry& raw) {
                                   DirectoryEntry entry{raw};
                                   return raw[0] != dir_entry::kDeleted && entry.is_directory() &&
                                          entry.name() == name;
                               });
        if (it == directory.entries.end()) throw misuse("no such directory: " + part);
        here = directory_by_cluster_.at(first_cluster_of(*it));
    }
    return here;
}

// Returns positions, not a reference, so that the caller can reach the directory as well as the
// entry. Attributes are not looked at, so a directory is found just as a file is.
FatImageBuilder::Place FatImageBuilder::find(std::string_view path) const {
    std::vector<std::string> parts = split_path(path);
    if (parts.empty()) throw misuse("the root has no entry");
    const ShortName name = short_name_of(parts.back());
    parts.pop_back();
    const size_t directory = directory_at(parts);
    const auto& entries = directories_[directory].entries;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i][0] != dir_entry::kDeleted && DirectoryEntry{entries[i]}.name() == name) {
            return {directory, i};
        }
    }
    throw misuse("no such entry: " + std::string(path));
}

// Gives back a blank entry for the caller to fill, after making sure that the name is new and that
// the directory has room. Deleted entries keep their slots and count as used.
RawDirectoryEntry& FatImageBuilder::add_entry(size_t index, const ShortName& name) {
    Directory& directory = directories_[index];
    if (name[0] != '.' && !directory.names.insert(name).second) {
        throw misuse("the name exists: " + std::string(name.begin(), name.end()));
    }
    const size_t per_cluster = static_cast<size_t>(layout_.cluster_bytes() / kDirectoryEntrySize);
    const bool fixed_root = index == 0 && layout_.type != FatType::Fat32;
    if (fixed_root) {
        if (directory.entries.size() >= layout_.root_entries)
            throw misuse("the root directory is full");
    } else if (directory.entries.size() >= directory.clusters.size() * per_cluster) {
        const uint32_t more = allocate(1)[0];
        fat_[directory.clusters.back()] = more;
        fat_[more] = end_of_chain();
        // The new cluster must be all zeros, since a zero first byte is what ends a directory
        // listing.
        write_cluster_data({more}, {});
        directory.clusters.push_back(more);
    }
    directory.entries.emplace_back();
    return directory.entries.back();
}

// Without clusters the file gets the lowest free ones; with them it gets those, in the order
// given, which is how fragments and backward chains are made. An empty file has no chain and a
// first cluster of 0.
std::vector<uint32_t> FatImageBuilder::add_file(std::string_view path,
                                                std::span<const uint8_t> bytes,
                                                std::vector<uint32_t> clusters,
                                                uint8_t attributes) {
    std::vector<std::string> parts = split_path(path);
    if (parts.empty()) throw misuse("a file needs a name");
    const ShortName name = short_name_of(parts.back());
    parts.pop_back();
    const size_t directory = directory_at(parts);
    // The size field in the entry has 32 bits.
    if (bytes.size() > UINT32_MAX) throw misuse("a FAT file holds less than 4 GiB");
    const size_t needed =
        static_cast<size_t>((bytes.size() + layout_.cluster_bytes() - 1) / layout_.cluster_bytes());
    if (clusters.empty()) {
        clusters = allocate(needed);
    } else {
        if (clusters.size() != needed) {
            throw misuse(std::to_string(needed) + " clusters are needed, " +
                         std::to_string(clusters.size()) + " were given");
        }
        std::set<uint32_t> seen;
        for (const uint32_t c : clusters) {
            // Each cluster must be in the data area, free, and named once. A repeated one would
            // make the chain loop.
            if (!layout_.is_data_cluster(c) || fat_[c] != 0 || !seen.insert(c).second) {
                throw misuse("cluster " + std::to_string(c) + " is not free");
            }
        }
    }
    // The chain is taken before the entry, so that a directory that grows for the entry
    // cannot be given the same free clusters.
    link(clusters);
    RawDirectoryEntry* added = nullptr;
    try {
        added = &add_entry(directory, name);
    } catch (...) {
        // The name may exist already, or the directory or the volume may be full. Freeing the
        // chain keeps its clusters from being lost to a file that has no entry.
        for (const uint32_t c : clusters) fat_[c] = 0;
        throw;
    }
    RawDirectoryEntry& entry = *added;
    write_cluster_data(clusters, bytes);
    fill_entry(entry, name, attributes, clusters.empty() ? 0 : clusters.front(),
               static_cast<uint32_t>(bytes.size()));
    return clusters;
}

std::vector<uint32_t> FatImageBuilder::add_file(std::string_view path, std::string_view text,
                                                std::vector<uint32_t> clusters,
                                                uint8_t attributes) {
    return add_file(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                    std::move(clusters), attributes);
}

uint32_t FatImageBuilder::add_directory(std::string_view path) {
    std::vector<std::string> parts = split_path(path);
    if (parts.empty()) throw misuse("a directory needs a name");
    const ShortName name = short_name_of(parts.back());
    parts.pop_back();
    const size_t parent = directory_at(parts);
    // The 0 holds on FAT32 too, although the root has a real first cluster there.
    const uint32_t parent_cluster =
        parent == 0 ? 0
                    : directories_[parent].clusters.front();  // ".." of the root's children is 0
    RawDirectoryEntry& entry = add_entry(parent, name);
    // Sought after add_entry, which may itself have taken the lowest free cluster to make the
    // parent longer.
    const std::vector<uint32_t> cluster = allocate(1);
    link(cluster);
    write_cluster_data(cluster, {});
    fill_entry(entry, name, dir_entry::kDirectory, cluster[0], 0);

    const size_t index = directories_.size();
    directories_.push_back({});
    // The cluster must be recorded before the dot entries are added, as add_entry measures the
    // room by it.
    directories_[index].clusters = cluster;
    // Lets directory_at find the new directory. If a deleted directory once had this cluster, its
    // record is replaced.
    directory_by_cluster_[cluster[0]] = index;
    fill_entry(add_entry(index, short_name_of(".")), short_name_of("."), dir_entry::kDirectory,
               cluster[0], 0);
    fill_entry(add_entry(index, short_name_of("..")), short_name_of(".."), dir_entry::kDirectory,
               parent_cluster, 0);
    return cluster[0];
}

// Sets the label in two places: an entry in the root, and label_, from which lay_out_tables
// formats the boot sector again. The label is padded to 11 bytes but otherwise taken as it is,
// with no 8.3 check.
void FatImageBuilder::add_volume_label(std::string_view label) {
    if (label.size() > 11) throw misuse("a label has at most 11 characters");
    ShortName name;
    name.fill(' ');
    std::copy(label.begin(), label.end(), name.begin());
    label_.assign(name.begin(), name.end());
    fill_entry(add_entry(0, name), name, dir_entry::kVolumeLabel, 0, 0);
}

void FatImageBuilder::delete_file(std::string_view path) {
    const Place place = find(path);
    Directory& directory = directories_[place.directory];
    RawDirectoryEntry& raw = directory.entries[place.entry];
    const DirectoryEntry entry{raw};
    if (entry.is_directory()) {
        const Directory& victim = directories_[directory_by_cluster_.at(first_cluster_of(raw))];
        // The dot entries and deleted ones do not count as contents.
        const bool empty = std::all_of(
            victim.entries.begin(), victim.entries.end(),
            [](const RawDirectoryEntry& e) { return e[0] == '.' || e[0] == dir_entry::kDeleted; });
        if (!empty) throw misuse("the directory is not empty: " + std::string(path));
    }
    // Frees the name for a later file. This comes before the next line, which overwrites the
    // name's first byte.
    directory.names.erase(entry.name());
    raw[0] = dir_entry::kDeleted;
    // Bounded by the cluster count, so a chain that a test made loop still ends.
    uint32_t cluster = first_cluster_of(raw);
    for (uint32_t steps = 0; layout_.is_data_cluster(cluster) && steps < layout_.cluster_count;
         ++steps) {
        // Read before the entry is cleared, or the rest of the chain would be lost. The walk ends
        // at the first value that is not a data cluster, such as the end mark. The bytes in the
        // clusters stay as they are.
        const uint32_t next = fat_[cluster];
        fat_[cluster] = 0;
        cluster = next;
    }
}

// Hands out the raw entry for any change. Only the entry changes: the FAT and the set of names
// stay as they were.
void FatImageBuilder::patch_entry(std::string_view path,
                                  const std::function<void(RawDirectoryEntry&)>& patch) {
    const Place place = find(path);
    patch(directories_[place.directory].entries[place.entry]);
}

void FatImageBuilder::mark_bad(uint32_t cluster) {
    if (!layout_.is_data_cluster(cluster))
        throw misuse("no data cluster " + std::to_string(cluster));
    // As the entry is no longer 0, allocate passes the cluster over and add_file refuses it.
    fat_[cluster] = bad_cluster();
}

// Takes any value, and entries 0 and 1 too, so that a test can build a broken chain.
void FatImageBuilder::set_fat_entry(uint32_t cluster, uint32_t value) {
    if (cluster >= fat_.size()) throw misuse("no FAT entry " + std::to_string(cluster));
    fat_[cluster] = value;
}

uint32_t FatImageBuilder::fat_entry(uint32_t cluster) const {
    return fat_.at(cluster);
}

// Works on a copy, so the builder can go on and give further images.
SparseBytes FatImageBuilder::sparse_image() const& {
    if (image_.size() == 0) throw misuse("the image was handed over already");
    SparseBytes image = image_;
    lay_out_tables(image);
    return image;
}

// Lays the tables into the builder's own image and moves it out, which saves the copy. Size 0 then
// marks the image as gone.
SparseBytes FatImageBuilder::sparse_image() && {
    if (image_.size() == 0) throw misuse("the image was handed over already");
    lay_out_tables(image_);
    return std::move(image_);
}

std::vector<uint8_t> FatImageBuilder::image() const& {
    return sparse_image().to_vector();
}

std::vector<uint8_t> FatImageBuilder::image() && {
    // std::move is needed to reach the && overload: inside the method *this is an lvalue, and the
    // copying one would be chosen.
    const SparseBytes image = std::move(*this).sparse_image();
    return image.to_vector();
}

// Writes the boot sector, the FAT and every directory entry, deleted ones included, into image,
// and leaves the builder unchanged.
void FatImageBuilder::lay_out_tables(SparseBytes& image) const {
    write_system_area(image, layout_, format_boot_sector(geometry_, label_), fat_);
    const uint64_t sector = layout_.bytes_per_sector;
    const size_t per_cluster = static_cast<size_t>(layout_.cluster_bytes() / kDirectoryEntrySize);
    for (size_t d = 0; d < directories_.size(); ++d) {
        const Directory& directory = directories_[d];
        for (size_t i = 0; i < directory.entries.size(); ++i) {
            uint64_t at = 0;
            if (directory.clusters.empty()) {
                at = layout_.first_root_directory_sector * sector + i * kDirectoryEntrySize;
            } else {
                // At 64 entries to a cluster, entry 70 goes into the second cluster of the chain,
                // 6 entries or 192 bytes in.
                at = layout_.cluster_offset(directory.clusters[i / per_cluster]) +
                     (i % per_cluster) * kDirectoryEntrySize;
            }
            image.write(at, directory.entries[i]);
        }
    }
}

void FatImageBuilder::write_to(const std::string& path) const {
    // A piece at a time, so that a volume of gigabytes needs no buffer of its size.
    const SparseBytes image = sparse_image();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<uint8_t> piece(64 * 1024);
    // The loop also stops at the first failed write, and the check after closing reports it.
    for (uint64_t at = 0; at < image.size() && out; at += piece.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece.size(), image.size() - at));
        image.read(at, std::span(piece).first(n));
        out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
    }
    // Closed before the check, because the last bytes may leave the stream's buffer only now, and
    // that can fail too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace zv::host

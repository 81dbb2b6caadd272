/*
 * Opens an exFAT volume from a byte source and answers questions about it: which clusters a file
 * has, which are free, what a directory holds and where a path leads. open() takes the geometry
 * from a boot region, lists the root to find the system entries, then loads the up-case table and
 * locates the bitmap, on which the later calls depend. Directory reads go through walk_runs, which
 * turns a chain or a contiguous run into cluster runs, then read_walk and parse_entry_set. Damage
 * is mostly gathered as ExfatFault values beside whatever could still be read. The const methods
 * share one cached block of the FAT and one of the bitmap, without locking.
 */
#include "host/exfat/exfat_volume.h"

#include <endian.h>

#include <algorithm>
#include <bit>
#include <cstdio>

#include "host/cp437/utf8.h"
#include "host/fat/fat_layout.h"

namespace zv::host {
namespace {

// One block covers 16384 FAT entries, or the bitmap bits of 524288 clusters, so walks and scans
// that move forward seldom need a new read.
constexpr uint64_t kFatBlockBytes = 64 * 1024;
// The format's bound on a directory's size.
constexpr uint64_t kMaxDirectoryBytes = 256ull * 1024 * 1024;
// A multiple of the 32-byte entry size, so that no entry is split between two pieces.
constexpr uint64_t kDirectoryPieceBytes = 16 * 1024;
// A primary entry and the 255 secondary entries that its count may claim.
constexpr uint64_t kLargestEntrySetBytes = 256 * kExfatEntrySize;
constexpr uint32_t kMediaEntry = 0xFFFFFFF8;
constexpr size_t kSystemFirstCluster = 20;
constexpr size_t kSystemDataLength = 24;
constexpr size_t kBitmapFlags = 1;
constexpr size_t kUpCaseChecksum = 4;
constexpr size_t kLabelLength = 1;
constexpr size_t kLabelUnits = 2;
constexpr size_t kMaxLabelUnits = 11;
// Primary entries that are not files, each followed by its own secondaries.
constexpr uint8_t kFirstBenignPrimary = 0xA0;
constexpr uint8_t kLastBenignPrimary = 0xBF;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%Xh", value);
    return text;
}

// The entry offset is left 0 here; the overload of clusters_of that takes an entry fills it in,
// since only there is the entry known.
ExfatFault fault(ExfatFaultKind kind, uint32_t cluster, std::string text) {
    return {kind, cluster, 0, std::move(text)};
}

// Both slashes separate, and empty parts are dropped: "/a//b\c" gives a, b and c, and "/" gives no
// parts, which find() takes as the root. The parts "." and ".." get no special meaning and are
// looked up as names.
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

uint64_t ClusterWalk::cluster_total() const {
    uint64_t total = 0;
    for (const ClusterRun& run : runs) total += run.count;
    return total;
}

// Fails only when neither boot region passes, the FAT's first two entries cannot be read, the root
// shows no system entry and has a fault, or the bitmap cannot be used. Other damage is recorded in
// faults_ and the volume still opens.
ExfatVolume::Opened ExfatVolume::open(std::shared_ptr<const ByteSource> source) {
    ExfatBootRegion region = read_exfat_boot_region(*source, 0);
    std::string main_error;
    if (!region.error.empty()) {
        main_error = region.error;
        region = read_exfat_boot_region(*source, kExfatBootRegionSectors);
        if (!region.error.empty())
            return {nullptr, "main boot region: " + main_error + "; backup: " + region.error};
    }
    // From here on the geometry has passed the field checks, and the methods below rely on that,
    // for instance for a cluster size that is not zero.
    std::unique_ptr<ExfatVolume> volume(new ExfatVolume(std::move(source), region.geometry));
    if (!main_error.empty()) {
        volume->uses_backup_ = true;
        volume->faults_.push_back(
            fault(ExfatFaultKind::BootRegion, 0,
                  "main boot region: " + main_error + "; the backup boot region is used"));
    }
    const auto media = volume->fat_entry(0);
    const auto second = volume->fat_entry(1);
    if (!media || !second) return {nullptr, "the image ends before the FAT"};
    // Odd values here are only reported, because no chain passes through entries 0 and 1.
    if (*media != kMediaEntry || *second != kExfatEndOfChain) {
        volume->faults_.push_back(
            fault(ExfatFaultKind::FatMediaEntry, 0,
                  "FAT entries 0 and 1 are " + hex(*media) + " and " + hex(*second)));
    }
    std::vector<uint8_t> system_entries;
    // The up-case table is itself found through this listing, so up_case_ has not been loaded yet.
    // Name hashes judged now may therefore be wrong, and the listing's entries and faults are
    // dropped, save for the test below.
    const ExfatListing root = volume->list_with(volume->root(), volume->up_case_, &system_entries);
    if (system_entries.empty() && !root.faults.empty())
        return {nullptr, "root directory: " + root.faults.front().text};
    volume->read_system_files(system_entries);
    // Looking at the last fault works because read_system_files deals with the bitmap after
    // everything else. A fault added behind it there would hide the reason from this test.
    if (!volume->has_bitmap_ && !volume->faults_.empty() &&
        volume->faults_.back().kind == ExfatFaultKind::Bitmap) {
        return {nullptr, volume->faults_.back().text};
    }
    return {std::move(volume), {}};
}

// Expects whole 32-byte entries one after another, as list_with copies them. The pointers taken in
// the loop point into that vector, so it must stay unchanged until the end.
void ExfatVolume::read_system_files(const std::vector<uint8_t>& system_entries) {
    const uint8_t active = (geometry_.flags & 1) != 0 && geometry_.fat_count == 2 ? 1 : 0;
    const uint8_t* bitmap = nullptr;
    const uint8_t* up_case = nullptr;
    for (size_t at = 0; at + kExfatEntrySize <= system_entries.size(); at += kExfatEntrySize) {
        const uint8_t* entry = system_entries.data() + at;
        if (entry[0] == exfat_entry::kBitmap) {
            // The first bitmap is held as a fallback until one turns up whose low flag bit names
            // the active FAT. With two FATs and flag bit 0 set, an entry with flags 0 is taken
            // first and one with flags 1 then replaces it.
            if (bitmap == nullptr || (entry[kBitmapFlags] & 1) == active) bitmap = entry;
        } else if (entry[0] == exfat_entry::kUpCase && up_case == nullptr) {
            up_case = entry;
        } else if (entry[0] == exfat_entry::kVolumeLabel && label_.empty()) {
            // The clamp keeps the reads inside the entry: 11 units from byte 2 end at byte 24 of
            // 32.
            const size_t length = std::min<size_t>(entry[kLabelLength], kMaxLabelUnits);
            std::vector<uint16_t> units;
            for (size_t i = 0; i < length; ++i)
                units.push_back(read_le16(std::span(entry, kExfatEntrySize), kLabelUnits + 2 * i));
            label_ = utf16_to_utf8(units);
        }
    }

    if (up_case == nullptr) {
        faults_.push_back(fault(ExfatFaultKind::UpCase, 0, "the root has no up-case table"));
    } else {
        const std::span<const uint8_t> entry(up_case, kExfatEntrySize);
        const uint32_t first = read_le32(entry, kSystemFirstCluster);
        const uint64_t length = read_le64(entry, kSystemDataLength);
        up_case_walk_ = clusters_of(first, length, false);
        const auto bytes = read_walk(up_case_walk_, length);
        // Without a table that can be read whole, up_case_ stays as it was constructed, and the
        // volume goes on with that.
        if (!up_case_walk_.faults.empty() || !bytes) {
            faults_.push_back(fault(
                ExfatFaultKind::UpCase, first,
                "the up-case table at cluster " + std::to_string(first) + " cannot be read whole"));
        } else {
            const uint32_t recorded = read_le32(entry, kUpCaseChecksum);
            const uint32_t sum = up_case_checksum(*bytes);
            if (sum != recorded) {
                faults_.push_back(fault(ExfatFaultKind::UpCaseChecksum, first,
                                        "the up-case table's TableChecksum is " + hex(recorded) +
                                            ", its bytes sum to " + hex(sum)));
            }
            // A table whose sum does not match is reported but loaded all the same.
            up_case_.load(*bytes);
        }
    }

    if (bitmap == nullptr) {
        faults_.push_back(fault(ExfatFaultKind::Bitmap, 0, "the root has no allocation bitmap"));
        return;
    }
    const std::span<const uint8_t> entry(bitmap, kExfatEntrySize);
    const uint32_t first = read_le32(entry, kSystemFirstCluster);
    const uint64_t length = read_le64(entry, kSystemDataLength);
    // One bit for each cluster, rounded up to whole bytes: 1001 clusters need 126.
    const uint64_t needed = (uint64_t{geometry_.cluster_count} + 7) / 8;
    if (length < needed) {
        faults_.push_back(fault(ExfatFaultKind::Bitmap, first,
                                "the allocation bitmap's DataLength is " + std::to_string(length) +
                                    ", short of " + std::to_string(needed)));
        return;
    }
    bitmap_walk_ = clusters_of(first, needed, false);
    // A bitmap of 32 MiB is read where it lies, a block at a time, as it is asked for.
    std::vector<uint8_t> first_block(static_cast<size_t>(std::min<uint64_t>(needed, 512)));
    has_bitmap_ = bitmap_walk_.faults.empty() && lies_within_image(bitmap_walk_, needed);
    // has_bitmap_ has to be set before this call, since read_bitmap refuses to read without it.
    // The trial read of up to 512 bytes shows a read error at the start now, not at the first
    // question about a cluster.
    if (!has_bitmap_ || !read_bitmap(0, first_block)) {
        has_bitmap_ = false;
        faults_.push_back(fault(
            ExfatFaultKind::Bitmap, first,
            "the allocation bitmap at cluster " + std::to_string(first) + " cannot be read whole"));
    }
}

// Gives the link stored for `cluster`, or nothing when it cannot be read. Blocks are counted from
// the volume's start, not the FAT's: with the FAT at byte 12288, the entry of cluster 20000 is at
// byte 92288, which is byte 26752 of block 1. The cluster is not held against the FAT's length, so
// callers pass 0, 1 or a heap cluster.
std::optional<uint32_t> ExfatVolume::fat_entry(uint32_t cluster) const {
    const uint64_t at = geometry_.active_fat_offset() + uint64_t{cluster} * 4;
    const uint64_t block = at / kFatBlockBytes;
    if (block != fat_block_index_) {
        fat_block_.resize(kFatBlockBytes);
        const ReadOutcome outcome = source_->read_at(block * kFatBlockBytes, fat_block_);
        if (outcome.status == ReadStatus::IoError) {
            // The buffer no longer holds the block it was cached for, so the index is set to one
            // that no offset can give, and the next call reads again.
            fat_block_index_ = UINT64_MAX;
            return std::nullopt;
        }
        // Near the image's end the block comes back short. It is cached at that length, and an
        // entry beyond it is found missing by the test below.
        fat_block_.resize(outcome.bytes);
        fat_block_index_ = block;
    }
    const uint64_t within = at % kFatBlockBytes;
    // An entry cannot straddle two blocks: the FAT starts on a sector boundary and its entries are
    // 4 bytes, so they all lie at multiples of 4.
    if (within + 4 > fat_block_.size()) return std::nullopt;
    return read_le32(fat_block_, static_cast<size_t>(within));
}

// Reads a stretch of the active FAT straight into `values`, past the cached block, then turns each
// value from little-endian in place. After a false return the values must not be used: they may be
// partly overwritten and are not converted.
bool ExfatVolume::read_fat(uint32_t first, std::span<uint32_t> values) const {
    if (values.empty()) return true;
    const auto bytes = std::as_writable_bytes(values);
    const std::span<uint8_t> raw(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
    if (!source_->read_at(geometry_.active_fat_offset() + uint64_t{first} * 4, raw).complete())
        return false;
    for (uint32_t& value : values) value = le32toh(value);
    return true;
}

// Copies a range of the bitmap by mapping it onto the bitmap's cluster runs. With a first run of 2
// clusters of 4096 bytes, a read of 400 bytes from byte 8000 takes 192 bytes from that run and 208
// from the next.
bool ExfatVolume::read_bitmap(uint64_t first_byte, std::span<uint8_t> bytes) const {
    if (!has_bitmap_) return false;
    const uint64_t cluster_bytes = geometry_.cluster_bytes();
    uint64_t run_start = 0;  // the bitmap byte where the run begins
    size_t done = 0;
    for (const ClusterRun& run : bitmap_walk_.runs) {
        if (done == bytes.size()) break;
        const uint64_t run_end = run_start + uint64_t{run.count} * cluster_bytes;
        const uint64_t at = first_byte + done;
        // Runs that end before the wanted byte are stepped over. Once copying has begun, `at`
        // equals the start of the following run, so the subtraction below does not go under zero.
        if (at < run_end) {
            const size_t piece =
                static_cast<size_t>(std::min<uint64_t>(run_end - at, bytes.size() - done));
            const uint64_t offset = geometry_.cluster_offset(run.first) + (at - run_start);
            if (!source_->read_at(offset, bytes.subspan(done, piece)).complete()) return false;
            done += piece;
        }
        run_start = run_end;
    }
    // False when the runs end before the range does.
    return done == bytes.size();
}

// Bit 0 of byte 0 is cluster 2, so cluster 10 is bit 0 of byte 1. False also stands for a cluster
// outside the heap, a missing bitmap and a failed read, so it does not by itself prove that a
// cluster is free.
bool ExfatVolume::is_allocated(uint32_t cluster) const {
    if (!geometry_.is_heap_cluster(cluster) || !has_bitmap_) return false;
    const uint64_t bit = cluster - kExfatFirstCluster;
    const uint64_t block = bit / 8 / kFatBlockBytes;
    if (block != bitmap_block_index_) {
        const uint64_t bitmap_bytes = (uint64_t{geometry_.cluster_count} + 7) / 8;
        const uint64_t first = block * kFatBlockBytes;
        // The last block is cut to the bitmap's end, since read_bitmap fails on a range that goes
        // past its runs.
        bitmap_block_.resize(
            static_cast<size_t>(std::min<uint64_t>(kFatBlockBytes, bitmap_bytes - first)));
        if (!read_bitmap(first, bitmap_block_)) {
            // Marks the cache as empty; free_in_bitmap looks at this value before it uses the
            // block directly.
            bitmap_block_index_ = UINT64_MAX;
            return false;
        }
        bitmap_block_index_ = block;
    }
    return (bitmap_block_[bit / 8 % kFatBlockBytes] >> (bit % 8) & 1) != 0;
}

uint32_t ExfatVolume::free_count() const {
    // The bitmap holds at least a bit for each cluster; bits past the last one are not
    // clusters.
    const uint32_t count = geometry_.cluster_count;
    // With no bitmap, or after a failed read further down, clusters that could not be looked up
    // count as free.
    if (!has_bitmap_) return count;
    const uint64_t bitmap_bytes = (uint64_t{count} + 7) / 8;
    std::vector<uint8_t> piece(
        static_cast<size_t>(std::min<uint64_t>(kFatBlockBytes, bitmap_bytes)));
    uint64_t used = 0;
    for (uint64_t first = 0; first < bitmap_bytes; first += piece.size()) {
        const std::span<uint8_t> bytes(piece.data(), static_cast<size_t>(std::min<uint64_t>(
                                                         piece.size(), bitmap_bytes - first)));
        if (!read_bitmap(first, bytes)) return count - static_cast<uint32_t>(used);
        // With 13 clusters the last byte has 5 bits that count and the mask is 1Fh. Set bits above
        // them would raise `used` past the cluster count and make the subtraction wrap.
        if (first + bytes.size() == bitmap_bytes && count % 8 != 0)
            bytes.back() &= static_cast<uint8_t>((1u << (count % 8)) - 1);
        for (const uint8_t byte : bytes) used += std::popcount(byte);
    }
    return count - static_cast<uint32_t>(used);
}

// Hands `take` each stretch of free clusters inside `run`, neighbours joined, so that a large free
// area gives one call and not one for each cluster.
void ExfatVolume::free_in_bitmap(const ClusterRun& run, const RunSink& take) const {
    uint32_t free_first = 0;
    uint32_t free_count = 0;
    const auto pass = [&](uint32_t cluster, uint32_t count, bool used) {
        if (!used) {
            if (free_count == 0) free_first = cluster;
            free_count += count;
        } else if (free_count != 0) {
            take({free_first, free_count});
            free_count = 0;
        }
    };
    for (uint32_t i = 0; i < run.count;) {
        const uint32_t cluster = run.first + i;
        const bool used = is_allocated(cluster);
        // A byte of the bitmap all used or all free passes its eight clusters at once.
        const uint64_t bit = cluster - kExfatFirstCluster;
        // The call to is_allocated just above has brought the block of this bit into the cache, or
        // marked the cache empty when the read failed. The shortcut needs a bit on a byte boundary
        // and eight clusters left, or it would pass clusters beyond the run.
        if (bit % 8 == 0 && run.count - i >= 8 && bitmap_block_index_ != UINT64_MAX) {
            const uint8_t byte = bitmap_block_[bit / 8 % kFatBlockBytes];
            if (byte == 0xFF || byte == 0) {
                pass(cluster, 8, byte == 0xFF);
                i += 8;
                continue;
            }
        }
        pass(cluster, 1, used);
        ++i;
    }
    // Reports itself as used so that a free stretch reaching the run's end is handed on too.
    pass(0, 0, true);
}

// Keeps all the runs in memory; walk_runs serves callers that want to deal with each run as it
// comes.
ClusterWalk ExfatVolume::clusters_of(uint32_t first_cluster, std::optional<uint64_t> data_length,
                                     bool no_fat_chain) const {
    ClusterWalk walk;
    walk.faults = walk_runs(first_cluster, data_length, no_fat_chain,
                            [&](const ClusterRun& run) { walk.runs.push_back(run); });
    return walk;
}

// Follows a file's clusters, hands them to `take` as runs and returns what is wrong with them. The
// runs up to a fault have been handed on by then, so callers can use the part before it. Without a
// data length the chain's own end decides; with one, the walk stops after the clusters that the
// length needs, and the link found there must be an end mark.
std::vector<ExfatFault> ExfatVolume::walk_runs(uint32_t first_cluster,
                                               std::optional<uint64_t> data_length,
                                               bool no_fat_chain, const RunSink& take) const {
    std::vector<ExfatFault> faults;
    // The chain's clusters gather into the run that they continue, handed on once it ends.
    ClusterRun current;
    const auto add_cluster = [&](uint32_t cluster) {
        // The chain 5, 6, 7, 12 gives the runs {5, 3} and {12, 1}.
        if (current.count != 0 && current.first + current.count == cluster) {
            ++current.count;
            return;
        }
        if (current.count != 0) take(current);
        current = {cluster, 1};
    };
    // Each way out must go through this, or the last run gathered would be lost. It moves the
    // faults out, so it can be called only once.
    const auto done = [&] {
        if (current.count != 0) take(current);
        return std::move(faults);
    };
    const uint64_t cluster_bytes = geometry_.cluster_bytes();
    // Rounded up: 10000 bytes in clusters of 4096 need 3.
    const std::optional<uint64_t> needed =
        data_length ? std::optional((*data_length + cluster_bytes - 1) / cluster_bytes)
                    : std::nullopt;
    if (first_cluster == 0) {
        // An empty file has neither clusters nor length, which is no fault. An unknown length
        // counts as 1 here, so a directory without a first cluster is reported.
        if (needed.value_or(1) != 0)
            faults.push_back(fault(ExfatFaultKind::PastHeap, 0,
                                   "DataLength " + std::to_string(data_length.value_or(0)) +
                                       " with no first cluster"));
        return done();
    }
    // A length of 0 ends the walk before the first cluster is looked at, so whatever number is
    // recorded there raises no fault.
    if (needed && *needed == 0) return done();
    if (!geometry_.is_heap_cluster(first_cluster)) {
        faults.push_back(fault(ExfatFaultKind::PastHeap, first_cluster,
                               "first cluster " + std::to_string(first_cluster) +
                                   " is outside the heap (2 to " +
                                   std::to_string(geometry_.last_cluster()) + ")"));
        return done();
    }
    if (no_fat_chain) {
        // The clusters from the first one to the heap's end. The run is cut to this before the
        // cast, so the count fits 32 bits however large the recorded length is.
        const uint64_t room = uint64_t{geometry_.last_cluster()} - first_cluster + 1;
        // Without a length nothing tells how far a contiguous run goes, so one cluster is taken.
        const uint64_t wanted = needed.value_or(1);
        take({first_cluster, static_cast<uint32_t>(std::min(wanted, room))});
        if (wanted > room) {
            faults.push_back(fault(ExfatFaultKind::PastHeap, geometry_.last_cluster(),
                                   "the run of " + std::to_string(wanted) + " clusters from " +
                                       std::to_string(first_cluster) +
                                       " passes the heap's last cluster " +
                                       std::to_string(geometry_.last_cluster())));
        }
        return done();
    }
    // Brent's cycle finding: a loop is caught within twice its length past where it
    // begins, with no memory for the clusters seen.
    uint32_t saved = first_cluster;
    uint64_t power = 1;
    uint64_t since_saved = 0;
    uint32_t cluster = first_cluster;
    const uint64_t limit = needed.value_or(UINT64_MAX);
    for (uint64_t taken = 1;; ++taken) {
        add_cluster(cluster);
        const std::optional<uint32_t> next = fat_entry(cluster);
        if (!next) {
            faults.push_back(
                fault(ExfatFaultKind::Unreadable, cluster,
                      "the FAT entry of cluster " + std::to_string(cluster) + " cannot be read"));
            return done();
        }
        const auto at = [cluster] { return "cluster " + std::to_string(cluster); };
        // This comes before the other tests on the link: once the length is covered, any link but
        // an end mark is ChainLong, even one to a free cluster or back into the chain.
        if (taken == limit) {
            if (*next != kExfatEndOfChain)
                faults.push_back(fault(ExfatFaultKind::ChainLong, cluster,
                                       at() + " links on to " + hex(*next) + " past the " +
                                           std::to_string(limit) + " clusters of its file"));
            return done();
        }
        // An end mark is a fault only when a length was given and is not yet covered.
        if (*next == kExfatEndOfChain) {
            if (needed)
                faults.push_back(fault(ExfatFaultKind::ChainShort, cluster,
                                       "the chain ends at " + at() + " after " +
                                           std::to_string(taken) + " of " + std::to_string(limit) +
                                           " clusters"));
            return done();
        }
        if (*next == 0) {
            faults.push_back(
                fault(ExfatFaultKind::ChainToFree, cluster, at() + " links to a free entry"));
            return done();
        }
        // The marks for free and bad have to be tested before the heap's range. Both lie outside
        // it and would otherwise be reported as PastHeap.
        if (*next == kExfatBadCluster) {
            faults.push_back(
                fault(ExfatFaultKind::ChainToBad, cluster, at() + " links to a bad cluster"));
            return done();
        }
        if (!geometry_.is_heap_cluster(*next)) {
            faults.push_back(fault(ExfatFaultKind::PastHeap, cluster,
                                   at() + " links to " + hex(*next) + ", past the heap"));
            return done();
        }
        // For 5, 6, 7 and back to 5, the saved cluster moves to 6, then to 5, and the loop is seen
        // at the sixth cluster taken. The sink has by then had the run {5, 3} twice, so runs can
        // repeat ahead of this fault. The count is a second bound, as a chain without repeats
        // cannot be longer than the heap.
        if (*next == saved || taken >= geometry_.cluster_count) {
            faults.push_back(fault(ExfatFaultKind::ChainLoop, *next,
                                   "the chain from " + std::to_string(first_cluster) +
                                       " comes back to cluster " + std::to_string(*next)));
            return done();
        }
        // The saved cluster moves forward after 1, 2, 4 and more steps. The growing gap is what
        // lets a loop of any length fit between two moves.
        if (++since_saved == power) {
            saved = *next;
            power *= 2;
            since_saved = 0;
        }
        cluster = *next;
    }
}

// Adds to the plain walk what only an entry can tell: where it lies, for each fault, and whether
// the bitmap agrees that its clusters are in use.
ClusterWalk ExfatVolume::clusters_of(const ExfatEntry& entry) const {
    ClusterWalk walk = clusters_of(entry.first_cluster, entry.data_length, entry.no_fat_chain);
    for (auto& f : walk.faults) f.entry_offset = entry.offset;
    // A deleted set's clusters may rightly be free, so they are not held against the bitmap.
    if (!entry.in_use || !has_bitmap_) return walk;
    for (const ClusterRun& run : walk.runs) {
        free_in_bitmap(run, [&](const ClusterRun& free_run) {
            walk.faults.push_back(
                {ExfatFaultKind::FreeInBitmap, free_run.first, entry.offset,
                 entry.name + ": cluster " + std::to_string(free_run.first) +
                     (free_run.count > 1
                          ? " and the " + std::to_string(free_run.count - 1) + " after it are"
                          : " is") +
                     " free in the bitmap"});
        });
    }
    return walk;
}

// Compares offsets with the source's size and reads nothing. The last run counts only as far as
// `length` reaches, so a cluster cut off by the image's end passes when the missing part is not
// wanted. A walk with fewer bytes than `length` gives false.
bool ExfatVolume::lies_within_image(const ClusterWalk& walk, uint64_t length) const {
    const uint64_t cluster_bytes = geometry_.cluster_bytes();
    uint64_t checked = 0;
    for (const ClusterRun& run : walk.runs) {
        if (checked >= length) break;
        const uint64_t piece =
            std::min<uint64_t>(uint64_t{run.count} * cluster_bytes, length - checked);
        if (geometry_.cluster_offset(run.first) + piece > source_->size()) return false;
        checked += piece;
    }
    return checked >= length;
}

// Reads the bytes of a walk into one buffer, in the order of its runs. Nothing comes back when a
// read fails or the clusters leave the image; a walk shorter than `length` gives just the bytes it
// has, so callers who need them all look at the walk's faults.
std::optional<std::vector<uint8_t>> ExfatVolume::read_walk(const ClusterWalk& walk,
                                                           std::optional<uint64_t> length,
                                                           bool to_end_of_directory) const {
    const uint64_t cluster_bytes = geometry_.cluster_bytes();
    const uint64_t whole = walk.cluster_total() * cluster_bytes;
    const uint64_t wanted = std::min(length.value_or(whole), whole);
    if (wanted > kMaxDirectoryBytes && !length) return std::nullopt;
    // A run past the image's end fails before its bytes are held: a cluster may be 32 MiB.
    if (!lies_within_image(walk, wanted)) return std::nullopt;
    // A directory is read a piece at a time up to a little past its end-of-directory
    // entry: most of a directory of large clusters is never used.
    const uint64_t step = to_end_of_directory ? kDirectoryPieceBytes : wanted;
    std::optional<uint64_t> keep;  // how many bytes are wanted, once the end is seen
    std::vector<uint8_t> bytes;
    // Room for a directory whose end lies in its first piece, so that the piece after it
    // is not a copy of the whole.
    if (to_end_of_directory)
        bytes.reserve(static_cast<size_t>(std::min(wanted, step + kLargestEntrySetBytes)));
    uint64_t at = 0;
    for (const ClusterRun& run : walk.runs) {
        const uint64_t run_bytes = uint64_t{run.count} * cluster_bytes;
        for (uint64_t within = 0; within < run_bytes && at < keep.value_or(wanted);) {
            // The smallest of what is left in the run, what is left to read and one step, so a
            // piece does not cross into clusters that lie elsewhere.
            const uint64_t piece = std::min({run_bytes - within, keep.value_or(wanted) - at, step});
            bytes.resize(static_cast<size_t>(at + piece));
            if (!source_
                     ->read_at(geometry_.cluster_offset(run.first) + within,
                               std::span(bytes.data() + at, static_cast<size_t>(piece)))
                     .complete()) {
                return std::nullopt;
            }
            if (to_end_of_directory && !keep) {
                // Only the first byte of each 32-byte entry is a type, so a zero elsewhere in an
                // entry is not taken for the end.
                for (uint64_t entry = at; entry < at + piece; entry += kExfatEntrySize) {
                    if (bytes[entry] != exfat_entry::kEndOfDirectory) continue;
                    // An entry set just before the end may claim more entries than there
                    // are: the most that one may claim stay readable.
                    keep = std::min(wanted, entry + kLargestEntrySetBytes);
                    break;
                }
            }
            at += piece;
            within += piece;
        }
    }
    return bytes;
}

ExfatListing ExfatVolume::list(const ExfatDirectory& directory) const {
    // A null last argument means that the bitmap, up-case and label entries are passed over.
    return list_with(directory, up_case_, nullptr);
}

// Reads a directory and parses it entry by entry. The table is a parameter because open() calls
// this before the volume's own table is loaded. Faults in the cluster walk do not end the listing:
// the entries in the clusters that were reached are still returned beside them.
ExfatListing ExfatVolume::list_with(const ExfatDirectory& directory, const UpCaseTable& table,
                                    std::vector<uint8_t>* system_entries) const {
    ExfatListing listing;
    std::optional<uint64_t> length = directory.data_length;
    // A recorded length is tested before the walk. A directory without one can only be measured
    // once its chain has been followed, hence the second test below.
    if (length && *length > kMaxDirectoryBytes) {
        listing.faults.push_back(fault(ExfatFaultKind::EntrySet, directory.first_cluster,
                                       "a directory's DataLength is " + std::to_string(*length)));
        return listing;
    }
    ClusterWalk walk = clusters_of(directory.first_cluster, length, directory.no_fat_chain);
    listing.faults = walk.faults;
    if (walk.cluster_total() * geometry_.cluster_bytes() > kMaxDirectoryBytes) {
        listing.faults.push_back(fault(ExfatFaultKind::EntrySet, directory.first_cluster,
                                       "the directory at cluster " +
                                           std::to_string(directory.first_cluster) +
                                           " is longer than 256 MiB"));
        return listing;
    }
    const auto bytes = read_walk(walk, length, true);
    if (!bytes) {
        listing.faults.push_back(fault(ExfatFaultKind::Unreadable, directory.first_cluster,
                                       "the directory at cluster " +
                                           std::to_string(directory.first_cluster) +
                                           " cannot be read"));
        return listing;
    }
    // Where byte `at` of the directory lies in the volume.
    const auto volume_offset = [&](size_t at) {
        // Directory bytes need not lie together on the volume. With runs of one 4096-byte cluster,
        // byte 5000 is byte 904 of the second run.
        uint64_t left = at;
        for (const ClusterRun& run : walk.runs) {
            const uint64_t run_bytes = uint64_t{run.count} * geometry_.cluster_bytes();
            if (left < run_bytes) return geometry_.cluster_offset(run.first) + left;
            left -= run_bytes;
        }
        return uint64_t{0};
    };
    const std::span<const uint8_t> all(*bytes);
    for (size_t at = 0; at + kExfatEntrySize <= all.size();) {
        const uint8_t type = all[at];
        if (type == exfat_entry::kEndOfDirectory) break;
        // Leaving out the in-use bit matches 85h and the deleted form 05h alike, so deleted files
        // are listed with in_use false.
        if ((type & 0x7F) == (exfat_entry::kFile & 0x7F)) {
            const uint64_t offset = volume_offset(at);
            // The rest of the directory is passed on, not one entry, because the set's length is
            // known only from its own count.
            ParsedEntrySet parsed = parse_entry_set(all.subspan(at), offset, table);
            if (!parsed.entry) {
                // A deleted set may be partly overwritten by newer entries, so a broken one is no
                // fault.
                if ((type & exfat_entry::kInUse) != 0)
                    listing.faults.push_back(
                        {ExfatFaultKind::EntrySet, 0, offset,
                         "the entry set at byte " + std::to_string(offset) + ": " + parsed.error});
                // A broken set's count cannot be relied on, so only its first entry is stepped
                // over. Its stream and name entries then fall through to the last step below, and
                // a File entry among them is still found.
                at += kExfatEntrySize;
                continue;
            }
            ExfatEntry& entry = *parsed.entry;
            if (entry.in_use) {
                if (!entry.set_checksum_ok)
                    listing.faults.push_back({ExfatFaultKind::SetChecksum, 0, offset,
                                              entry.name + ": the SetChecksum does not match"});
                if (!entry.name_hash_ok)
                    listing.faults.push_back({ExfatFaultKind::NameHash, 0, offset,
                                              entry.name + ": the NameHash does not match"});
                if (entry.valid_data_length > entry.data_length)
                    listing.faults.push_back(
                        {ExfatFaultKind::ValidDataLength, entry.first_cluster, offset,
                         entry.name + ": ValidDataLength " +
                             std::to_string(entry.valid_data_length) + " is above DataLength " +
                             std::to_string(entry.data_length)});
            }
            at += size_t{parsed.entries} * kExfatEntrySize;
            listing.entries.push_back(std::move(entry));
            continue;
        }
        if (system_entries != nullptr &&
            (type == exfat_entry::kBitmap || type == exfat_entry::kUpCase ||
             type == exfat_entry::kVolumeLabel)) {
            // Copied because the directory's bytes are gone when this method returns.
            system_entries->insert(system_entries->end(), all.begin() + at,
                                   all.begin() + at + kExfatEntrySize);
        }
        if (type >= kFirstBenignPrimary && type <= kLastBenignPrimary) {
            // A count of 2 steps over 3 entries, 96 bytes, so that the secondaries are not read as
            // entries of their own. A count that leads past the directory's end just ends the
            // loop.
            at += (size_t{all[at + 1]} + 1) * kExfatEntrySize;
            continue;
        }
        // System entries, stray secondaries and other deleted entries are passed one at a time.
        at += kExfatEntrySize;
    }
    return listing;
}

// Walks the path from the root, listing one directory for each part. The result has is_root set,
// or an entry, or an error with the path as far as it was walked. The root has no entry set of its
// own, which is why it needs a flag.
ExfatFound ExfatVolume::find(const std::string& path) const {
    ExfatFound found;
    const std::vector<std::string> parts = split_path(path);
    if (parts.empty()) {
        found.is_root = true;
        return found;
    }
    ExfatDirectory directory = root();
    std::string walked;
    for (size_t i = 0; i < parts.size(); ++i) {
        bool valid = false;
        // Both sides are up-cased with the volume's own table, so case is ignored as far as that
        // table maps it. `valid` is set by utf16_units, and the converted name is dropped when it
        // is false.
        const std::vector<uint16_t> wanted = up_case_.upper(utf16_units(parts[i], valid));
        if (!valid) {
            found.error = "\"" + parts[i] + "\" is not valid UTF-8";
            return found;
        }
        // The listing's faults are not passed on: a name that a damaged directory could not show
        // is reported as not found.
        const ExfatListing listing = list(directory);
        const auto match = std::find_if(
            listing.entries.begin(), listing.entries.end(), [&](const ExfatEntry& entry) {
                // Names are compared unit by unit and not by their hashes, so an entry with a
                // wrong NameHash can still be found. Of two equal names the first is taken.
                return entry.in_use && up_case_.upper(entry.units) == wanted;
            });
        walked += "/" + parts[i];
        if (match == listing.entries.end()) {
            found.error = walked + " not found";
            return found;
        }
        if (i + 1 == parts.size()) {
            found.entry = *match;
            return found;
        }
        // A file can only be the last part of a path; its data must not be read as entries.
        if (!match->is_directory()) {
            found.error = walked + " is not a directory";
            return found;
        }
        directory = directory_of(*match);
    }
    return found;
}

}  // namespace zv::host

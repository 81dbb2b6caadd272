/*
 * Compares two exFAT volumes of equal geometry and reports where they differ, as text or as one
 * JSON object. run_exfat_compare builds a Comparison, whose go() runs check_exfat over each Side
 * to learn which holder claims which cluster, then compares the FATs, the bitmaps, the data
 * clusters and the files and directories. That order matters, since the comparison of files reads
 * the bits that the cluster comparison set. Neighbouring differences that look alike are joined in
 * a pending line, written once the next one does not fit. A failed read sets read_error_, and the
 * sections after it are skipped.
 */
#include "check/exfat_compare.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

#include "check/check_runs.h"
#include "check/cluster_tables.h"
#include "check/compare_writer.h"
#include "check/exfat_check.h"
#include "check/exfat_compare_areas.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"

namespace zv::batch {
namespace {

using json = nlohmann::ordered_json;

// The FAT entries and bitmap bytes read at once from each volume.
constexpr uint32_t kFatPiece = 1 << 16;
// In bytes, where kFatPiece is in entries of four bytes: one piece covers 65,536 * 8 = 524,288
// clusters.
constexpr uint64_t kBitmapPiece = 1 << 16;
// The data clusters read at once from each volume, at least one cluster.
constexpr uint64_t kReadBytes = 1 << 20;
// Progress is told once every this many entries or clusters, plus one.
constexpr uint64_t kProgressEvery = (uint64_t{1} << 16) - 1;

// What a volume says of a cluster, as Side::owner_of decides it. Reserved is a number outside the
// cluster heap, such as FAT entries 0 and 1. Lost is allocated in the bitmap but claimed by no
// holder, and Bad is given just to clusters without a holder.
enum class OwnerState { Reserved, Held, Lost, Free, Bad };

// These words also go into the JSON report as "state", so changing one changes the output format.
const char* state_name(OwnerState state) {
    switch (state) {
        case OwnerState::Reserved:
            return "reserved";
        case OwnerState::Held:
            return "held";
        case OwnerState::Lost:
            return "lost";
        case OwnerState::Free:
            return "free";
        case OwnerState::Bad:
            return "bad";
    }
    return "";
}

// Holders are ids into one side's own list, so equality means something only between two owners of
// the same volume. The lines are joined by comparing A with A and B with B.
struct Owner {
    OwnerState state = OwnerState::Free;
    std::vector<uint32_t> holders;  // Held: the first claimer, then those a cross-link adds
    bool operator==(const Owner&) const = default;
};

// One side's half of a FAT line. In a run of kind Next the value of a later entry is this value
// plus its distance from the first entry.
struct EntryValue {
    ValueKind kind = ValueKind::Free;
    uint32_t value = 0;  // of the line's first entry
    Owner owner;
};

// A run of differing FAT entries, both ends included, that can be told in one line because each
// side's entries are alike.
struct FatLine {
    uint32_t first = 0;
    uint32_t last = 0;
    EntryValue a;
    EntryValue b;
};

// A run of clusters with one owner in each volume: a run of bitmap bits (`used_in_a`
// telling which way they differ) or of data clusters.
struct OwnerLine {
    uint32_t first = 0;
    uint32_t last = 0;
    bool used_in_a = false;
    Owner a;
    Owner b;
};

// One volume with what go() learns about it. It keeps references, so the volume and its bytes must
// outlive it. The owners are empty until check_exfat has filled them, and owner_of and used index
// them by cluster, so neither may be called before that.
struct Side {
    Side(const ComparedExfat& v) : volume(v.volume), bytes(v.bytes), g(v.volume.geometry()) {}
    const host::ExfatVolume& volume;
    const host::ByteSource& bytes;
    const host::ExfatGeometry& g;
    ExfatOwners owners;
    std::vector<uint32_t> by_path;  // the ids of the files and directories, by their path
    std::optional<uint64_t> label_offset;

    // Id 0 stands for no holder, so callers pass ids from 1 up.
    const ExfatHolder& holder(uint32_t id) const { return owners.holders[id]; }

    bool is_bad(uint32_t cluster) const {
        return volume.fat_entry(cluster) == host::kExfatBadCluster;
    }

    // The heap test comes first because FAT entries 0 and 1 are asked about too. A claimed cluster
    // counts as held even when its FAT entry marks it bad or its bitmap bit is clear.
    Owner owner_of(uint32_t cluster) const {
        Owner owner;
        if (!g.is_heap_cluster(cluster)) {
            owner.state = OwnerState::Reserved;
            return owner;
        }
        if (const uint32_t id = owners.owner[cluster]; id != 0) {
            owner.state = OwnerState::Held;
            owner.holders.push_back(id);
            // The binary search needs owners.shared sorted by cluster; it finds the first record
            // of this cluster, and the loop takes those that follow.
            auto at = std::lower_bound(
                owners.shared.begin(), owners.shared.end(), cluster,
                [](const ExfatOwners::Shared& s, uint32_t c) { return s.cluster < c; });
            for (; at != owners.shared.end() && at->cluster == cluster; ++at) {
                // A holder is listed once however often it claims the cluster. With first claimer
                // 3 and shared records for 5, 3 and 5, the list becomes 3, 5.
                if (std::find(owner.holders.begin(), owner.holders.end(), at->holder) ==
                    owner.holders.end()) {
                    owner.holders.push_back(at->holder);
                }
            }
            return owner;
        }
        // Tested before the bitmap, so an unclaimed bad cluster whose bit is set is Bad and not
        // Lost.
        if (is_bad(cluster)) {
            owner.state = OwnerState::Bad;
        } else {
            owner.state = volume.is_allocated(cluster) ? OwnerState::Lost : OwnerState::Free;
        }
        return owner;
    }

    // Used by the bitmap or a holder, and not bad.
    bool used(uint32_t cluster) const {
        // The cluster must lie in the heap, as there is no range test here. Leaving bad clusters
        // out keeps compare_clusters from choosing a cluster that is bad in both volumes.
        return (owners.owner[cluster] != 0 || volume.is_allocated(cluster)) && !is_bad(cluster);
    }

    // The first `count` clusters of holder `id`'s walk, in file order.
    std::vector<uint32_t> clusters_of(uint32_t id, uint64_t count) const {
        // With runs 5-7 and 20-21 and a count of 4 this gives 5, 6, 7, 20. If the runs hold fewer
        // clusters than `count`, all of them come back. The 64-bit loop counter cannot wrap at the
        // largest 32-bit cluster number.
        std::vector<uint32_t> clusters;
        for (const ClusterRun& run : holder(id).runs) {
            for (uint64_t c = run.first; c <= run.last && clusters.size() < count; ++c)
                clusters.push_back(static_cast<uint32_t>(c));
        }
        return clusters;
    }
};

// One comparison of two volumes. The counts, pending lines and errors build up in the members and
// are not reset, so go() is meant to run once on each object.
class Comparison : CompareWriter {
  public:
    Comparison(const ComparedExfat& a, const ComparedExfat& b, const std::string& name_a,
               const std::string& name_b, bool json, std::FILE* out,
               const CompareProgress& progress)
        : CompareWriter(json, out),
          a_(a),
          b_(b),
          name_a_(name_a),
          name_b_(name_b),
          progress_(progress),
          g_(a.volume.geometry()) {}

    // Returns kDone when nothing differs, kFaultsFound when something counted does, and kFailure
    // with `failure` filled in when the geometries differ, a read fails or the report cannot be
    // written. Differing geometries end it before any output, since the sections use one cluster
    // numbering and one cluster size for both volumes.
    int go(CompareFailure& failure) {
        if (const auto differs = exfat_geometry_difference(a_.g, b_.g)) {
            failure = {CompareFailure::Side::Both, "the geometries differ in " + *differs};
            return exit_status::kFailure;
        }
        // Both volumes are checked before the report begins, because each section names the owners
        // of the clusters it lists.
        for (Side* side : {&a_, &b_}) {
            const bool second = side == &b_;
            check_exfat(side->volume, nullptr, &side->owners,
                        [&](CheckPhase phase, uint64_t done, uint64_t total) {
                            if (progress_) {
                                progress_(std::string(second ? "B: " : "A: ") + phase_name(phase),
                                          done, total);
                            }
                        });
            const std::vector<ExfatHolder>& holders = side->owners.holders;
            // Ids start at 1, as 0 means no holder. System holders stay out of by_path and so are
            // not listed as files, but their clusters are still compared as data.
            for (uint32_t id = 1; id < holders.size(); ++id)
                if (!holders[id].system) side->by_path.push_back(id);
            // compare_entries walks both lists in step and needs them in the order of
            // path.compare, which this comparison follows. Being stable, the sort leaves holders
            // with equal paths in id order.
            std::stable_sort(
                side->by_path.begin(), side->by_path.end(),
                [&](uint32_t x, uint32_t y) { return holders[x].path < holders[y].path; });
            side->label_offset = exfat_label_entry_offset(side->volume, side->bytes);
        }
        // One bit more than the last cluster number, so that a cluster number serves directly as
        // the index.
        bytes_differ_ = ClusterBits(size_t{g_.last_cluster()} + 1);

        // Each section runs only while no read has failed. compare_clusters has to come before
        // compare_entries, which relies on bytes_differ_, and finish() runs in either case to say
        // how the comparison ended.
        begin();
        compare_fats();
        if (read_error_.empty()) compare_bitmaps();
        if (read_error_.empty()) compare_clusters();
        if (read_error_.empty()) compare_entries();
        if (read_error_.empty()) list_apart();
        finish();
        // Buffered output may fail only when it reaches the file, so the stream is flushed and its
        // error flag tested before write_error_ decides the result.
        if (std::fflush(out_) != 0 || std::ferror(out_)) note_failure();
        // A write error is tested first and so hides a read error of the same run.
        if (write_error_ != 0) {
            failure = {CompareFailure::Side::Both,
                       std::string("cannot write the report: ") + std::strerror(write_error_)};
            return exit_status::kFailure;
        }
        if (!read_error_.empty()) {
            failure = {read_error_side_, read_error_};
            return exit_status::kFailure;
        }
        return same() ? exit_status::kDone : exit_status::kFaultsFound;
    }

  private:
    // Looks at the four counts alone: what list_apart reports changes neither this answer nor the
    // exit status.
    bool same() const {
        return fat_count_ == 0 && bitmap_count_ == 0 && data_count_ == 0 && entry_count_ == 0;
    }

    // The callback may be empty, so it is tested before each call.
    void tell(const char* phase, uint64_t done, uint64_t total) {
        if (progress_) progress_(phase, done, total);
    }

    // Keeps the first failure and ignores later ones. The text must not be empty, since a
    // non-empty read_error_ is what stops the loops. The side is told by address, so `side` must
    // be a_ or b_ itself and not a copy.
    void read_failed(const Side& side, const std::string& what) {
        if (!read_error_.empty()) return;
        read_error_side_ = &side == &a_ ? CompareFailure::Side::A : CompareFailure::Side::B;
        read_error_ = what;
    }

    // --- The FATs ------------------------------------------------------------------------

    ValueKind kind_of(uint32_t cluster, uint32_t value) const {
        // The order of the tests matters: the end-of-chain mark is itself above the bad-cluster
        // mark and would be called Reserved if the range test came first. For cluster 7, a value
        // of 8 is Next and a value of 12 in the heap is Link.
        if (value == 0) return ValueKind::Free;
        if (value == host::kExfatBadCluster) return ValueKind::Bad;
        if (value == host::kExfatEndOfChain) return ValueKind::EndOfChain;
        if (value == 1 || value > host::kExfatBadCluster) return ValueKind::Reserved;
        if (!g_.is_heap_cluster(value)) return ValueKind::OutOfRange;
        return value == uint64_t{cluster} + 1 ? ValueKind::Next : ValueKind::Link;
    }

    // Walks the entries from 0 to the last cluster, so the two entries before the first data
    // cluster are compared as well. The final piece is cut to what is left: 70,000 entries are
    // read as 65,536 and then 4,464.
    void compare_fats() {
        const uint64_t entries = uint64_t{g_.last_cluster()} + 1;
        std::vector<uint32_t> x(kFatPiece), y(kFatPiece);
        begin_section("fat_entries", "FAT entries that differ (in A | in B):");
        tell("comparing the FATs", 0, entries);
        for (uint64_t first = 0; first < entries; first += kFatPiece) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(kFatPiece, entries - first));
            const auto at = static_cast<uint32_t>(first);
            for (Side* side : {&a_, &b_}) {
                if (!side->volume.read_fat(at, std::span(side == &a_ ? x : y).first(n))) {
                    read_failed(*side, "the FAT cannot be read from entry " + std::to_string(at));
                    return;
                }
            }
            for (size_t i = 0; i < n; ++i) {
                if (x[i] != y[i]) fat_entry(static_cast<uint32_t>(at + i), x[i], y[i]);
            }
            tell("comparing the FATs", first + n, entries);
        }
        // fat_entry writes a line only when a later entry does not extend it, so the last one is
        // still waiting here.
        if (fat_line_) write_fat_line(*fat_line_);
        end_section("fat_entries", fat_count_);
    }

    // Takes the differing entries in rising order and either lengthens the pending line or writes
    // it and starts another. fat_count_ rises by one for each entry, not for each line.
    void fat_entry(uint32_t c, uint32_t va, uint32_t vb) {
        FatLine line{
            c, c, {kind_of(c, va), va, a_.owner_of(c)}, {kind_of(c, vb), vb, b_.owner_of(c)}};
        ++fat_count_;
        // Next entries have different values by nature, so their values are not compared: 10 to 11
        // and 11 to 12 belong in one line. Other kinds must have the same value, and in both cases
        // the owners must match.
        auto like = [](const EntryValue& p, const EntryValue& q) {
            return p.kind == q.kind && (p.kind == ValueKind::Next || p.value == q.value) &&
                   p.owner == q.owner;
        };
        if (fat_line_ && c == fat_line_->last + 1 && like(fat_line_->a, line.a) &&
            like(fat_line_->b, line.b)) {
            fat_line_->last = c;
            return;
        }
        if (fat_line_) write_fat_line(*fat_line_);
        fat_line_ = std::move(line);
    }

    // --- The bitmaps ---------------------------------------------------------------------

    void compare_bitmaps() {
        const uint64_t clusters = g_.cluster_count;
        // Rounded up to whole bytes: 10 clusters take 2 bytes.
        const uint64_t bytes = (clusters + 7) / 8;
        std::vector<uint8_t> x(kBitmapPiece), y(kBitmapPiece);
        begin_section("bitmap_bits", "Allocation bitmap bits that differ (in A | in B):");
        tell("comparing the bitmaps", 0, clusters);
        for (uint64_t first = 0; first < bytes; first += kBitmapPiece) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(kBitmapPiece, bytes - first));
            for (Side* side : {&a_, &b_}) {
                if (!side->volume.read_bitmap(first, std::span(side == &a_ ? x : y).first(n))) {
                    read_failed(*side, "the allocation bitmap cannot be read from byte " +
                                           std::to_string(first));
                    return;
                }
            }
            for (size_t i = 0; i < n; ++i) {
                const uint8_t differ = x[i] ^ y[i];
                if (differ == 0) continue;
                for (uint32_t bit = 0; bit < 8; ++bit) {
                    // Bit 0 of byte 0 stands for the first data cluster, number 2. Byte 3, bit 5
                    // is index 3 * 8 + 5 = 29, hence cluster 31.
                    const uint64_t index = (first + i) * 8 + bit;
                    // Bits of the last byte past the cluster count stand for no cluster, so
                    // differences there are passed over.
                    if ((differ >> bit & 1) == 0 || index >= clusters) continue;
                    bitmap_bit(static_cast<uint32_t>(index + host::kExfatFirstCluster),
                               (x[i] >> bit & 1) != 0);
                }
            }
            // The last byte may cover more bits than there are clusters, so the progress is capped
            // at the total.
            tell("comparing the bitmaps", std::min(clusters, (first + n) * 8), clusters);
        }
        if (bitmap_line_) write_owner_line("bitmap_bits", *bitmap_line_);
        end_section("bitmap_bits", bitmap_count_);
    }

    // Joins bits as fat_entry joins entries, but a run also ends where the direction of the
    // difference turns, since one `used_in_a` serves the whole line.
    void bitmap_bit(uint32_t c, bool used_in_a) {
        ++bitmap_count_;
        OwnerLine line{c, c, used_in_a, a_.owner_of(c), b_.owner_of(c)};
        if (bitmap_line_ && c == bitmap_line_->last + 1 && bitmap_line_->used_in_a == used_in_a &&
            bitmap_line_->a == line.a && bitmap_line_->b == line.b) {
            bitmap_line_->last = c;
            return;
        }
        if (bitmap_line_) write_owner_line("bitmap_bits", *bitmap_line_);
        bitmap_line_ = std::move(line);
    }

    // --- The data clusters ---------------------------------------------------------------

    bool read(Side& side, uint64_t offset, std::span<uint8_t> buffer) {
        // False means that read_error_ is set, so callers need only stop. The byte told is the
        // first one not read; for a short image it is capped at the image's size, as the read may
        // have started beyond the end.
        const host::ReadOutcome outcome = side.bytes.read_at(offset, buffer);
        if (outcome.complete()) return true;
        read_failed(side,
                    outcome.status == host::ReadStatus::IoError
                        ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
                        : "the image ends at byte " +
                              std::to_string(std::min(side.bytes.size(), offset + outcome.bytes)));
        return false;
    }

    // True when `x` and `y`, the `n` bytes of each volume from its byte `offset`, agree,
    // the label's entry of either aside.
    bool same_bytes(const uint8_t* x, const uint8_t* y, size_t n, uint64_t offset) const {
        // `at` is how far the bytes have been dealt with. With offset 1000, n 100 and 32-byte
        // entries at 1010 and 1020, bytes 0-9 are compared, `at` goes to 42 and then to 52, and
        // bytes 52-99 are compared last.
        size_t at = 0;
        std::optional<uint64_t> masks[] = {a_.label_offset, b_.label_offset};
        // `at` only moves forward, so the masks must come in rising order. An empty optional sorts
        // before any value and is skipped in the loop.
        std::sort(std::begin(masks), std::end(masks));
        for (const std::optional<uint64_t>& mask : masks) {
            if (!mask || *mask + host::kExfatEntrySize <= offset + at || *mask >= offset + n)
                continue;
            // Where the two label entries overlap, the second starts before `at`; the maximum
            // keeps `from` from falling behind it.
            const size_t from = static_cast<size_t>(std::max(*mask, offset + at) - offset);
            if (from > at && std::memcmp(x + at, y + at, from - at) != 0) return false;
            at = static_cast<size_t>(std::min<uint64_t>(*mask + host::kExfatEntrySize - offset, n));
        }
        return n == at || std::memcmp(x + at, y + at, n - at) == 0;
    }

    // Compares the clusters used in at least one volume and records those that differ in
    // bytes_differ_ for change_of.
    void compare_clusters() {
        const uint64_t cb = g_.cluster_bytes();
        // Clusters of 4 KiB are read 256 at a time; one larger than kReadBytes is read alone, as
        // the quotient of 0 is raised to 1.
        const auto per_read = static_cast<uint32_t>(std::max<uint64_t>(1, kReadBytes / cb));
        std::vector<uint8_t> x(static_cast<size_t>(per_read * cb)), y(x.size());
        const uint32_t last = g_.last_cluster();
        begin_section("data_clusters",
                      "Data clusters whose bytes differ, of those used in either (in A | in B):");
        tell("comparing the clusters", 0, g_.cluster_count);
        uint64_t told = 0;
        for (uint32_t c = host::kExfatFirstCluster; c <= last && read_error_.empty();) {
            // Left-over bytes in a cluster that neither volume uses are not a difference.
            if (!a_.used(c) && !b_.used(c)) {
                ++c;
                continue;
            }
            // Gathers adjoining used clusters so that one read from each volume covers them, up to
            // the size of the buffers.
            uint32_t n = 1;
            while (n < per_read && c + n <= last && (a_.used(c + n) || b_.used(c + n))) ++n;
            const uint64_t offset = g_.cluster_offset(c);
            const auto length = static_cast<size_t>(n * cb);
            // Zeros on both sides agree; a sparse image's unwritten clusters need no read.
            const bool both_holes =
                a_.bytes.is_hole(offset, length) && b_.bytes.is_hole(offset, length);
            if (!both_holes && (!read(a_, offset, std::span(x).first(length)) ||
                                !read(b_, offset, std::span(y).first(length)))) {
                break;
            }
            for (uint32_t k = 0; k < n && !both_holes; ++k) {
                const size_t at = static_cast<size_t>(k * cb);
                if (!same_bytes(x.data() + at, y.data() + at, static_cast<size_t>(cb), offset + at))
                    data_cluster(c + k);
            }
            // Clusters passed over as holes count as compared too, since their bytes are known to
            // agree.
            compared_ += n;
            c += n;
            // `c` moves on by whole runs, so a test for exact multiples could be stepped over; the
            // distance since the last report cannot.
            if (c - told > kProgressEvery) {
                told = c;
                tell("comparing the clusters", c - host::kExfatFirstCluster, g_.cluster_count);
            }
        }
        // A failed read also leads here, so the differences found before it are still written.
        if (data_line_) write_owner_line("data_clusters", *data_line_);
        end_section("data_clusters", data_count_);
    }

    // The bit set here is what later lets change_of tell an altered file without reading it again.
    // `used_in_a` has no meaning for data clusters and stays false, so it is not compared when
    // lines are joined.
    void data_cluster(uint32_t c) {
        bytes_differ_.set(c);
        ++data_count_;
        OwnerLine line{c, c, false, a_.owner_of(c), b_.owner_of(c)};
        if (data_line_ && c == data_line_->last + 1 && data_line_->a == line.a &&
            data_line_->b == line.b) {
            data_line_->last = c;
            return;
        }
        if (data_line_) write_owner_line("data_clusters", *data_line_);
        data_line_ = std::move(line);
    }

    // --- Files and directories -----------------------------------------------------------

    // The clusters that hold a holder's content: as many as its DataLength needs, of
    // those it claimed.
    uint64_t content_clusters(const ExfatHolder& h) const {
        // Rounds the size up to whole clusters: 10,000 bytes in clusters of 4,096 need 3. If the
        // holder claimed only 2, the answer is 2, so clusters_of is not asked for more than was
        // claimed.
        const uint64_t cb = g_.cluster_bytes();
        return std::min<uint64_t>(h.claimed, (h.size + cb - 1) / cb);
    }

    // The bytes of `h`'s content in its cluster at `place`.
    size_t content_bytes(const ExfatHolder& h, uint64_t place) const {
        const uint64_t cb = g_.cluster_bytes();
        // For 10,000 bytes in clusters of 4,096, place 2 starts at 8,192 and holds 1,808 bytes,
        // while place 3 lies past the end and holds 0.
        const uint64_t from = place * cb;
        return static_cast<size_t>(from >= h.size ? 0 : std::min<uint64_t>(cb, h.size - from));
    }

    // Cluster `ca` of A and `cy` of B agree in their first `n` bytes.
    bool clusters_agree(uint32_t ca, uint32_t cy, size_t n) {
        // A failed read also gives false, then with read_error_ set, which is how the two cases
        // can be told apart.
        scratch_a_.resize(n);
        scratch_b_.resize(n);
        if (!read(a_, g_.cluster_offset(ca), scratch_a_) ||
            !read(b_, g_.cluster_offset(cy), scratch_b_)) {
            return false;
        }
        // An empty buffer may have a null data pointer, which memcmp must not be given.
        if (n == 0) return true;
        // same_bytes takes a single offset for both volumes, so the label's entry can be masked
        // only when both clusters have the same number. Clusters at different places are compared
        // byte for byte.
        if (ca != cy) return std::memcmp(scratch_a_.data(), scratch_b_.data(), n) == 0;
        return same_bytes(scratch_a_.data(), scratch_b_.data(), n, g_.cluster_offset(ca));
    }

    struct Change {
        // Points to a string literal, so nothing has to free it. The word goes into the report as
        // it stands.
        const char* change = "";
        uint32_t a = 0;  // the holder's id in A, 0 when it has none
        uint32_t b = 0;
        std::vector<ClusterRun> differing;  // changed in place: the clusters that differ
    };

    // Returns nothing when the two holders agree. A different size settles it at once as grown or
    // shrunk, without a look at the content. With equal sizes, the same clusters are judged by
    // bytes_differ_, and different ones are read from both volumes to tell a moved file from a
    // changed one.
    std::optional<Change> change_of(uint32_t ida, uint32_t idb) {
        const ExfatHolder& x = a_.holder(ida);
        const ExfatHolder& y = b_.holder(idb);
        Change change{"", ida, idb, {}};
        if (x.size != y.size) {
            change.change = y.size > x.size ? "grown" : "shrunk";
            return change;
        }
        // Only clusters that the size needs are compared. A file of 5,000 bytes that claimed 4
        // clusters of 4,096 is judged by its first 2, so a difference in the spare ones is no
        // change.
        const uint64_t counted = content_clusters(x);
        const std::vector<uint32_t> in_a = a_.clusters_of(ida, counted);
        const std::vector<uint32_t> in_b = b_.clusters_of(idb, content_clusters(y));
        if (in_a == in_b) {
            for (uint64_t place = 0; place < in_a.size(); ++place) {
                const uint32_t c = in_a[place];
                // compare_clusters has already found these bytes equal, or the cluster was used in
                // neither volume, so nothing is read again.
                if (!bytes_differ_.test(c)) continue;
                // Past a file's size the bytes are no content of it.
                const size_t n = content_bytes(x, place);
                // Just the partly filled last cluster needs a second look, as the differing byte
                // may lie behind the end of the file. In a full cluster any difference is one of
                // content.
                if (n < g_.cluster_bytes() && clusters_agree(c, c, n)) continue;
                add_to_runs(change.differing, c);
            }
            if (change.differing.empty()) return std::nullopt;
            change.differing = runs_of_runs(change.differing);
            change.change = "changed";
            return change;
        }
        // Equal sizes can still give lists of different length when one holder claimed too few
        // clusters; that counts as changed and nothing is read.
        bool same = in_a.size() == in_b.size();
        for (uint64_t place = 0; same && place < in_a.size(); ++place)
            same = clusters_agree(in_a[place], in_b[place], content_bytes(x, place));
        change.change = same ? "moved" : "changed";
        return change;
    }

    // Merges the two path lists: the smaller path is missing from the other volume, and equal
    // paths are compared. Equal paths within one volume are paired one by one, so if A has a path
    // twice and B once, A's second is reported as removed.
    void compare_entries() {
        const std::vector<uint32_t>& xs = a_.by_path;
        const std::vector<uint32_t>& ys = b_.by_path;
        begin_section("entries", "Files and directories that differ:");
        size_t i = 0, j = 0;
        while ((i < xs.size() || j < ys.size()) && read_error_.empty()) {
            // A side that has run out counts as greater, so the rest of the other side is listed
            // as added or removed. Both cannot have run out, as the loop would have ended.
            const int order = i == xs.size() ? 1
                              : j == ys.size()
                                  ? -1
                                  : a_.holder(xs[i]).path.compare(b_.holder(ys[j]).path);
            if (order < 0) {
                write_change({"removed", xs[i++], 0, {}});
            } else if (order > 0) {
                write_change({"added", 0, ys[j++], {}});
            } else if (a_.holder(xs[i]).directory != b_.holder(ys[j]).directory) {
                // A path that turned from file to directory, or back, is told as two changes and
                // adds 2 to entry_count_.
                write_change({"removed", xs[i++], 0, {}});
                write_change({"added", 0, ys[j++], {}});
            } else {
                if (auto change = change_of(xs[i], ys[j])) write_change(*change);
                ++i;
                ++j;
            }
        }
        end_section("entries", entry_count_);
    }

    // --- Writing -------------------------------------------------------------------------

    static std::string hex(uint32_t value) {
        // Eight digits, the h and the closing zero take 10 of the 16 bytes. 255 becomes 000000FFh.
        char text[16];
        std::snprintf(text, sizeof text, "%08" PRIX32 "h", value);
        return text;
    }

    void begin() {
        if (json_) {
            json head;
            head["report"] = "compare";
            head["format"] = kCompareJsonFormat;
            head["type"] = "exFAT";
            head["a"] = name_a_;
            head["b"] = name_b_;
            head["cluster_bytes"] = g_.cluster_bytes();
            head["first_cluster"] = host::kExfatFirstCluster;
            head["last_cluster"] = g_.last_cluster();
            std::string text = dump(head);
            // Takes off the closing brace so that the sections can be added as further members of
            // the same object; finish() writes the brace back.
            text.pop_back();
            write(text);
        } else {
            write("Comparing A, " + host::printable(name_a_, true) + ", with B, " +
                  host::printable(name_b_, true) + ": exFAT volumes of " +
                  std::to_string(g_.cluster_count) + " clusters (" +
                  span_text(host::kExfatFirstCluster, g_.last_cluster()) + ") of " +
                  std::to_string(g_.cluster_bytes()) + " bytes\n");
        }
    }

    // `owner` must come from the same side, as its ids are looked up in that side's list. System
    // holders are named by path alone, without the word file or directory.
    std::string owner_text(const Side& side, const Owner& owner) const {
        switch (owner.state) {
            case OwnerState::Held: {
                std::string text = owner.holders.size() > 1 ? "cross-link: " : "";
                for (size_t i = 0; i < owner.holders.size(); ++i) {
                    const ExfatHolder& h = side.holder(owner.holders[i]);
                    if (i > 0) text += "; ";
                    text += h.system      ? host::printable(h.path, true)
                            : h.directory ? "directory " + host::printable(h.path, true)
                                          : "file " + host::printable(h.path, true);
                }
                return text;
            }
            case OwnerState::Lost:
                return "lost (used in the bitmap, held by nothing)";
            default:
                return state_name(owner.state);
        }
    }

    static json owner_json(const Side& side, const Owner& owner) {
        json record;
        // Only a Held owner ever has holders, so more than one of them is enough to call it a
        // cross-link.
        record["state"] = owner.holders.size() > 1 ? "cross-link" : state_name(owner.state);
        if (owner.state == OwnerState::Held) {
            json holders = json::array();
            for (const uint32_t id : owner.holders) {
                const ExfatHolder& h = side.holder(id);
                holders.push_back({{"path", h.path}, {"directory", h.directory}});
            }
            record["holders"] = std::move(holders);
        }
        return record;
    }

    // A run of Next entries is told by its first and last values: entries 10 to 12 with first
    // value 11 give 0000000Bh-0000000Dh, the last being 11 + (12 - 10) = 13.
    std::string value_text(const Side& side, const EntryValue& v, uint32_t first,
                           uint32_t last) const {
        std::string text;
        if (v.kind == ValueKind::Next && first != last) {
            text = "each to the next (" + hex(v.value) + "-" + hex(v.value + (last - first)) + ")";
        } else {
            text = hex(v.value);
            // For Next and Link the value is itself the cluster pointed to, so no word is added;
            // the other kinds need their name.
            if (v.kind != ValueKind::Next && v.kind != ValueKind::Link)
                text += std::string(" ") + kind_name(v.kind);
        }
        // Leaves just Held and Lost to be named after the value.
        if (v.owner.state != OwnerState::Free && v.owner.state != OwnerState::Bad &&
            v.owner.state != OwnerState::Reserved) {
            text += ", " + owner_text(side, v.owner);
        }
        return text;
    }

    // Fills either the record or the text, depending on json_, and hands both to section_line. The
    // JSON gives the first entry's value alone, so for a Next run a reader has to work out the
    // others.
    void write_fat_line(const FatLine& line) {
        json record;
        std::string text;
        if (json_) {
            record["first"] = line.first;
            record["last"] = line.last;
            record["a"] = {{"kind", kind_name(line.a.kind)},
                           {"value", line.a.value},
                           {"owner", owner_json(a_, line.a.owner)}};
            record["b"] = {{"kind", kind_name(line.b.kind)},
                           {"value", line.b.value},
                           {"owner", owner_json(b_, line.b.owner)}};
        } else {
            text = span_text(line.first, line.last) + ": A " +
                   value_text(a_, line.a, line.first, line.last) + " | B " +
                   value_text(b_, line.b, line.first, line.last);
        }
        section_line(record, text);
    }

    void write_owner_line(const char* section, const OwnerLine& line) {
        // The section name also chooses the form: only "bitmap_bits" adds whether each side uses
        // the clusters, so the callers' spelling must match it exactly.
        const bool bitmap = std::strcmp(section, "bitmap_bits") == 0;
        json record;
        std::string text;
        if (json_) {
            record["first"] = line.first;
            record["last"] = line.last;
            record["a"] = owner_json(a_, line.a);
            record["b"] = owner_json(b_, line.b);
            if (bitmap) {
                record["a"]["used"] = line.used_in_a;
                // The line exists because the bits differ, so B's bit is the opposite of A's.
                record["b"]["used"] = !line.used_in_a;
            }
        } else {
            auto side_text = [&](const Side& side, const Owner& owner, bool used) {
                if (!bitmap) return owner_text(side, owner);
                std::string t = used ? "used" : "free";
                // A lost or free owner would add nothing to the word used or free, so only holders
                // and bad clusters are named.
                if (owner.state == OwnerState::Held || owner.state == OwnerState::Bad)
                    t += ", " + owner_text(side, owner);
                return t;
            };
            text = span_text(line.first, line.last) + ": A " +
                   side_text(a_, line.a, line.used_in_a) + " | B " +
                   side_text(b_, line.b, !line.used_in_a);
        }
        section_line(record, text);
    }

    // Gives null for a side where the path does not exist. A holder without clusters has
    // first_cluster 0, which is no data cluster. The list shows what was claimed, which may be
    // more than the size needs.
    json entry_json(const Side& side, uint32_t id) const {
        if (id == 0) return nullptr;
        const ExfatHolder& h = side.holder(id);
        json record;
        record["size"] = h.size;
        record["first_cluster"] = h.runs.empty() ? 0 : h.runs.front().first;
        record["cluster_count"] = h.claimed;
        record["clusters"] = format_runs(claimed_runs(side, id));
        return record;
    }

    // The runs of the clusters that holder `id` claimed, in file order.
    static std::vector<ClusterRun> claimed_runs(const Side& side, uint32_t id) {
        std::vector<ClusterRun> runs;
        for (const uint32_t c : side.clusters_of(id, side.holder(id).claimed)) add_to_runs(runs, c);
        return runs;
    }

    // At least one of the two ids must be set. When both are, the path and the kind are the same
    // on either side, so `any` may stand for both.
    void write_change(const Change& change) {
        ++entry_count_;
        const ExfatHolder& any = change.a != 0 ? a_.holder(change.a) : b_.holder(change.b);
        json record;
        std::string text;
        if (json_) {
            record["change"] = change.change;
            record["path"] = any.path;
            record["directory"] = any.directory;
            record["a"] = entry_json(a_, change.a);
            record["b"] = entry_json(b_, change.b);
            if (!change.differing.empty())
                record["differing_clusters"] = format_runs(change.differing);
        } else {
            text = std::string(change.change) + ": " + (any.directory ? "directory " : "file ") +
                   host::printable(any.path, true);
            auto size_of = [](const ExfatHolder& h) { return std::to_string(h.size) + " bytes"; };
            auto clusters_of = [&](const Side& side, uint32_t id) {
                const std::vector<ClusterRun> runs = claimed_runs(side, id);
                return runs.empty() ? std::string("no clusters") : "clusters " + format_runs(runs);
            };
            if (change.a == 0 || change.b == 0) {
                const Side& side = change.a != 0 ? a_ : b_;
                text += ", " + size_of(any) + ", " +
                        clusters_of(side, change.a != 0 ? change.a : change.b);
            } else {
                // Each fact is written once when the sides agree and twice otherwise, such as
                // "5000 bytes in A, 9000 bytes in B". A moved file thus shows one size and two
                // cluster lists.
                const std::string sa = size_of(a_.holder(change.a));
                const std::string sb = size_of(b_.holder(change.b));
                text += ", " + (sa == sb ? sa : sa + " in A, " + sb + " in B");
                const std::string ca = clusters_of(a_, change.a);
                const std::string cb = clusters_of(b_, change.b);
                text += ", " + (ca == cb ? ca : ca + " in A, " + cb + " in B");
                if (!change.differing.empty())
                    text += "; bytes differ in " + format_runs(change.differing);
            }
        }
        section_line(record, text);
    }

    // Lists the area differences for information only: no count changes, so volumes that differ in
    // nothing else are still reported as the same.
    void list_apart() {
        const std::vector<AreaDifference> apart =
            exfat_area_differences(a_.volume, a_.bytes, b_.volume, b_.bytes);
        begin_section("apart", "Apart, not counted as differences:");
        for (const AreaDifference& d : apart) {
            json record;
            if (json_) {
                record = {{"area", d.area},     {"field", d.field}, {"offset", d.offset},
                          {"length", d.length}, {"a", d.a},         {"b", d.b}};
            }
            // Where area and field have the same name it is written once.
            const std::string field = d.area == d.field ? "" : d.field + ": ";
            section_line(record, d.area + ": " + field + d.a + " in A, " + d.b + " in B");
        }
        // No count is written for this section, so the array is closed here by hand. When nothing
        // was listed, the bracket stays on the line that opened it.
        if (json_) {
            write(in_section_ == 0 ? "]" : "\n]");
        } else if (in_section_ == 0) {
            write("  none\n");
        }
    }

    // Closes the report. In JSON the text starts with a comma because begin() left the object
    // open, and it carries either "error" or "same", since a comparison that was cut short cannot
    // say whether the volumes agree.
    void finish() {
        if (json_) {
            std::string text = ",\n\"clusters_compared\": " + std::to_string(compared_);
            if (!read_error_.empty()) {
                text += ",\n\"error\": " + dump(json(read_error_));
            } else {
                text += ",\n\"same\": " + std::string(same() ? "true" : "false");
            }
            write(text + "}\n");
        } else if (!read_error_.empty()) {
            write("Stopped: " + host::printable(read_error_, true) + "\n");
        } else if (same()) {
            write("The volumes are the same (" + std::to_string(compared_) +
                  " data clusters compared)\n");
        } else {
            write("The volumes differ: " + std::to_string(fat_count_) + " FAT entries, " +
                  std::to_string(bitmap_count_) + " bitmap bits, " + std::to_string(data_count_) +
                  " of " + std::to_string(compared_) + " data clusters compared, " +
                  std::to_string(entry_count_) + " files and directories\n");
        }
        // Has to come before go() flushes out_, so that the end of the report is part of what is
        // tested for write errors.
        flush_buffer();
    }

    Side a_;
    Side b_;
    // References to the caller's strings, as progress_ is to its callback, so they must live until
    // go() returns.
    const std::string& name_a_;
    const std::string& name_b_;
    const CompareProgress& progress_;
    // A's geometry, used for both volumes once go() has found no difference between them.
    const host::ExfatGeometry& g_;

    // Indexed by cluster number and empty until go() sizes it; data_cluster sets the bits and
    // change_of reads them.
    ClusterBits bytes_differ_;
    // The pending line of each section, still open to the next cluster. Each section writes out
    // its own before it closes.
    std::optional<FatLine> fat_line_;
    std::optional<OwnerLine> bitmap_line_;
    std::optional<OwnerLine> data_line_;
    // These count single entries, bits, clusters and changes, not report lines: one line for
    // entries 10 to 12 adds 3.
    uint64_t fat_count_ = 0;
    uint64_t bitmap_count_ = 0;
    uint64_t data_count_ = 0;
    uint64_t entry_count_ = 0;
    uint64_t compared_ = 0;
    // Kept between calls so that clusters_agree need not allocate anew for each pair of clusters.
    std::vector<uint8_t> scratch_a_;
    std::vector<uint8_t> scratch_b_;
    // Empty means that no read has failed; read_error_side_ has meaning only when this is set.
    std::string read_error_;
    CompareFailure::Side read_error_side_ = CompareFailure::Side::Both;
};

}  // namespace

// Each call makes a new Comparison, so no counts carry over. `failure` is written only when the
// result is kFailure and is otherwise left as the caller passed it.
int run_exfat_compare(const ComparedExfat& a, const ComparedExfat& b, const std::string& name_a,
                      const std::string& name_b, bool json, std::FILE* out, CompareFailure& failure,
                      const CompareProgress& progress) {
    return Comparison(a, b, name_a, name_b, json, out, progress).go(failure);
}

}  // namespace zv::batch

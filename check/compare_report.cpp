/*
 * Compares two FAT volumes of one geometry by FAT entry, by data cluster and by file, and writes
 * the differences as they are found. go() first checks both volumes, which fills each Side's owner
 * table and entry list; the later passes take chains and owners from there. compare_clusters marks
 * unequal clusters in bytes_differ_, and compare_entries relies on those marks, so their order has
 * to stay. Neighbouring results wait in fat_line_ and data_line_ until one comes that does not
 * continue them. A read error skips the passes still to come, but finish() closes the report all
 * the same.
 */
#include "check/compare_report.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <unordered_map>

#include "check/check_runs.h"
#include "check/cluster_tables.h"
#include "check/compare_areas.h"
#include "check/compare_writer.h"
#include "check/owner_table.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"

namespace zv::batch {
namespace {

using json = nlohmann::ordered_json;

// The clusters whose owners are looked up together: as for --owner, enough to keep the
// walks of the holders' chains rare, few enough that no answer for the whole volume is
// held at once.
constexpr size_t kBatch = 1 << 16;

// The data clusters read at once from each volume, at least one cluster.
constexpr uint64_t kReadBytes = 1 << 20;

// Progress is told once every this many entries or clusters, plus one.
constexpr uint64_t kProgressEvery = (uint64_t{1} << 16) - 1;

// A file or directory as the check met it: enough to find its chain again.
struct EntryRecord {
    std::string path;
    bool directory = false;
    uint64_t size = 0;
    uint32_t first_cluster = 0;
    // Walks along the chain stop after this many clusters and not at an end mark, so a loop or a
    // broken link in the FAT cannot lead them astray.
    uint64_t clusters = 0;  // of its chain that are its own, from the first on
};

// Copies what the comparison needs of each entry as the check meets it. The vector belongs to the
// Side and outlives the recorder, which go() makes anew for each volume.
class Recorder : public CheckListener {
  public:
    explicit Recorder(std::vector<EntryRecord>& entries) : entries_(entries) {}
    void on_volume(const VolumeFacts&) override {}
    void on_entry(const CheckedEntry& entry) override {
        entries_.push_back(
            {entry.path, entry.directory, entry.size, entry.first_cluster, entry.cluster_count});
    }

  private:
    std::vector<EntryRecord>& entries_;
};

// What can be said of a FAT entry's cluster: the states of the owner table, and Reserved for the
// entries 0 and 1, which stand for no data cluster and are never looked up there.
enum class OwnerState { Reserved, Held, LostChain, Free, Bad, Unclaimed };

const char* state_name(OwnerState state) {
    switch (state) {
        case OwnerState::Reserved:
            return "reserved";
        case OwnerState::Held:
            return "held";
        case OwnerState::LostChain:
            return "lost chain";
        case OwnerState::Free:
            return "free";
        case OwnerState::Bad:
            return "bad";
        case OwnerState::Unclaimed:
            return "unclaimed";
    }
    return "";
}

// The node is the number of the file or directory in its own volume's owner table. It means
// nothing in the other volume's table.
struct Holder {
    uint32_t node = 0;
    std::string path;
    bool directory = false;
};

// Only the members that fit the state are filled: holders for Held, lost_head for LostChain. The
// others keep their defaults, which lets same_as compare all of them without looking at the state.
struct Owner {
    OwnerState state = OwnerState::Free;
    std::vector<Holder> holders;  // Held: the first claimer, then those a cross-link adds
    uint32_t lost_head = 0;       // LostChain: the chain's first cluster

    // Compares by node and not by path, which is enough within one volume. Owners from A and B
    // must not be compared this way, as their nodes are numbered apart. The holders have to stand
    // in the same order as well.
    bool same_as(const Owner& other) const {
        if (state != other.state || lost_head != other.lost_head ||
            holders.size() != other.holders.size()) {
            return false;
        }
        for (size_t i = 0; i < holders.size(); ++i) {
            if (holders[i].node != other.holders[i].node) return false;
        }
        return true;
    }
};

// One side of a FAT line. For a line of several entries that each link to the next, the later
// values follow from the first.
struct EntryValue {
    ValueKind kind = ValueKind::Free;
    uint32_t value = 0;  // of the line's first entry
    Owner owner;
};

// A run of neighbouring FAT entries that differ in the same manner, both ends included.
struct FatLine {
    uint32_t first = 0;
    uint32_t last = 0;
    EntryValue a;
    EntryValue b;
};

struct DataLine {
    uint32_t first = 0;
    uint32_t last = 0;
    Owner a;
    Owner b;
};

// One volume of the two.
struct Side {
    // The layout is a reference into the volume, so the volume has to outlive the Side.
    explicit Side(const host::FatVolume& v) : volume(v), layout(v.layout()) {}
    const host::FatVolume& volume;
    const host::FatLayout& layout;
    OwnerTable table;
    std::vector<EntryRecord> entries;  // sorted by path once both checks are done
    std::optional<uint64_t> label_offset;
};

// Which of the entries of a file or directory count for its content: a file's up to its
// size, a directory's all.
uint64_t content_clusters(const EntryRecord& e, uint64_t cluster_bytes) {
    if (e.directory) return e.clusters;
    // Rounds the size up to whole clusters: 10000 bytes in clusters of 2048 give (10000 + 2047) /
    // 2048 = 5. A chain that is shorter than the size sets the limit, and clusters past the size
    // are left out. An empty file has none.
    return std::min<uint64_t>(e.clusters, (uint64_t{e.size} + cluster_bytes - 1) / cluster_bytes);
}

class Comparison : CompareWriter {
  public:
    Comparison(const host::FatVolume& a, const host::FatVolume& b, const std::string& name_a,
               const std::string& name_b, bool json, std::FILE* out,
               const CompareProgress& progress)
        : CompareWriter(json, out),
          a_(a),
          b_(b),
          name_a_(name_a),
          name_b_(name_b),
          progress_(progress),
          layout_(a.layout()) {}

    int go(CompareFailure& failure) {
        // Everything below uses A's layout for both volumes, so unequal geometries have to end the
        // comparison here, before anything is written to the report.
        if (const auto differs = geometry_difference(a_.layout, b_.layout)) {
            failure = {CompareFailure::Side::Both, "the geometries differ in " + *differs};
            return exit_status::kFailure;
        }
        for (Side* side : {&a_, &b_}) {
            Recorder recorder(side->entries);
            const bool second = side == &b_;
            const CheckResult checked = check_volume(
                side->volume, &recorder, &side->table,
                [&](CheckPhase phase, uint64_t done, uint64_t total) {
                    if (progress_) {
                        progress_(std::string(second ? "B: " : "A: ") + phase_name(phase), done,
                                  total);
                    }
                });
            // Without a complete table neither chains nor owners can be looked up. Faults that the
            // check found do not stop the comparison; only a table that is not ready does.
            if (!side->table.ready()) {
                failure = {second ? CompareFailure::Side::B : CompareFailure::Side::A,
                           checked.error.empty() ? "the volume could not be read to its end"
                                                 : checked.error};
                return exit_status::kFailure;
            }
            auto by_path = [](const EntryRecord& x, const EntryRecord& y) {
                return x.path < y.path;
            };
            // compare_entries walks both lists side by side and needs them in one order. The
            // stable sort keeps entries that share a path in the order the check met them, so that
            // the first is matched with the first.
            std::stable_sort(side->entries.begin(), side->entries.end(), by_path);
            // Has to be known before the clusters are compared, since same_bytes leaves this entry
            // out.
            side->label_offset = label_entry_offset(side->volume);
        }
        // One bit for each cluster number from 0 to the last, so a cluster number is its own
        // index.
        bytes_differ_ = ClusterBits(layout_.last_cluster() + 1);

        begin();
        compare_fats();
        if (read_error_.empty()) compare_clusters();
        if (read_error_.empty()) compare_entries();
        if (read_error_.empty()) list_apart();
        // Also runs after a read error, so that the JSON document is closed and the text says
        // where it stopped.
        finish();
        // Output may still be waiting in the stream, so a full disk can first show itself here.
        // The flush has to come before write_error_ is looked at.
        if (std::fflush(out_) != 0 || std::ferror(out_)) note_failure();
        // A failed write is told before a failed read, since the report itself is then incomplete.
        if (write_error_ != 0) {
            failure = {CompareFailure::Side::Both,
                       std::string("cannot write the report: ") + std::strerror(write_error_)};
            return exit_status::kFailure;
        }
        if (!read_error_.empty()) {
            failure = {read_error_side_, read_error_};
            return exit_status::kFailure;
        }
        for (Side* side : {&a_, &b_}) {
            // The FAT is read again in pieces; one that failed this time read as free.
            if (!side->table.fat_error().empty()) {
                failure = {side == &a_ ? CompareFailure::Side::A : CompareFailure::Side::B,
                           side->table.fat_error()};
                return exit_status::kFailure;
            }
        }
        // Differences are a result and not a failure, so they have a status of their own.
        return same() ? exit_status::kDone : exit_status::kFaultsFound;
    }

  private:
    // The fields listed apart have no counter here, so two volumes that differ only in their label
    // or FSInfo are still the same.
    bool same() const { return fat_count_ == 0 && data_count_ == 0 && entry_count_ == 0; }

    void tell(const char* phase, uint64_t done, uint64_t total) {
        // The callback may be empty, and calling an empty std::function would throw.
        if (progress_) progress_(phase, done, total);
    }

    // --- Owners --------------------------------------------------------------------------

    // The owner of each of `clusters` (ascending, each once) in `side`.
    static std::vector<Owner> owners_of(Side& side, const std::vector<uint32_t>& clusters) {
        std::vector<Owner> owners(clusters.size());
        // The clusters that need a further lookup are gathered, each with its place in the answer,
        // so that the table is asked once for the whole batch and the results can be put back
        // where they belong.
        std::vector<uint32_t> held, lost;
        std::vector<size_t> held_at, lost_at;
        for (size_t i = 0; i < clusters.size(); ++i) {
            const uint32_t c = clusters[i];
            // Has to come before the table is asked for a state: compare_fats also passes entries
            // 0 and 1 when they differ.
            if (!side.layout.is_data_cluster(c)) {
                owners[i].state = OwnerState::Reserved;
                continue;
            }
            switch (side.table.state(c)) {
                case ClusterState::Held:
                    owners[i].state = OwnerState::Held;
                    held.push_back(c);
                    held_at.push_back(i);
                    break;
                case ClusterState::LostChain:
                    owners[i].state = OwnerState::LostChain;
                    lost.push_back(c);
                    lost_at.push_back(i);
                    break;
                case ClusterState::Free:
                    owners[i].state = OwnerState::Free;
                    break;
                case ClusterState::Bad:
                    owners[i].state = OwnerState::Bad;
                    break;
                case ClusterState::Unclaimed:
                    owners[i].state = OwnerState::Unclaimed;
                    break;
            }
        }
        if (!lost.empty()) {
            // heads[k] answers lost[k], and lost_at[k] leads back to the place in `owners`.
            const std::vector<uint32_t> heads = side.table.lost_chain_heads(lost);
            for (size_t k = 0; k < lost.size(); ++k) owners[lost_at[k]].lost_head = heads[k];
        }
        if (held.empty()) return owners;
        const std::vector<std::vector<Holding>> holders = side.table.holders(held);
        std::vector<uint32_t> nodes;
        for (const auto& list : holders) {
            for (const Holding& h : list) nodes.push_back(h.node);
        }
        // One file often holds many clusters of a batch. Dropping repeated nodes means that its
        // path is put together once and then shared.
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        const std::unordered_map<uint32_t, std::string> paths = side.table.paths(nodes);
        for (size_t k = 0; k < held.size(); ++k) {
            for (const Holding& h : holders[k]) {
                owners[held_at[k]].holders.push_back(
                    {h.node, paths.at(h.node), side.table.node(h.node).directory});
            }
        }
        return owners;
    }

    // --- The FATs ------------------------------------------------------------------------

    ValueKind kind_of(uint32_t cluster, uint32_t value) const {
        const host::FatTypeTraits& traits = layout_.traits();
        // The order of these tests matters. Free, bad and end-of-chain values are no data clusters
        // either, so they must be told apart before the range test, which would call them out of
        // range.
        if (traits.is_free(value)) return ValueKind::Free;
        if (traits.is_bad(value)) return ValueKind::Bad;
        if (traits.is_end_of_chain(value)) return ValueKind::EndOfChain;
        if (value == 1) return ValueKind::Reserved;
        if (!layout_.is_data_cluster(value)) return ValueKind::OutOfRange;
        // Cluster 8 holding 9 is Next, holding 12 or 5 it is Link. The sum is made in 64 bits, so
        // that it cannot wrap.
        return value == uint64_t{cluster} + 1 ? ValueKind::Next : ValueKind::Link;
    }

    void compare_fats() {
        // Entries 0 and 1 are compared too, though they belong to no data cluster, so the count is
        // the last cluster number plus one.
        const uint32_t entries = layout_.last_cluster() + 1;
        std::vector<uint32_t> pending;
        tell("comparing the FATs", 0, entries);
        for (uint32_t c = 0; c < entries; ++c) {
            if (a_.table.fat_value(c) != b_.table.fat_value(c)) {
                pending.push_back(c);
                // Owners are looked up a batch at a time. fat_lines empties the vector, so
                // gathering starts over.
                if (pending.size() >= kBatch) fat_lines(pending);
            }
            if ((c & kProgressEvery) == kProgressEvery) {
                tell("comparing the FATs", c + uint64_t{1}, entries);
            }
        }
        // The rest, which did not fill a batch. The line still held back must be written after it,
        // since these entries may lengthen it.
        fat_lines(pending);
        if (fat_line_) write_fat_line(*fat_line_);
        end_section("fat_entries", fat_count_);
    }

    // Turns the gathered entries into lines and leaves `clusters` empty. The last line is not
    // written but stays in fat_line_, so that a run that crosses the border of two batches still
    // comes out as one line.
    void fat_lines(std::vector<uint32_t>& clusters) {
        if (clusters.empty()) return;
        std::vector<Owner> in_a = owners_of(a_, clusters);
        std::vector<Owner> in_b = owners_of(b_, clusters);
        for (size_t i = 0; i < clusters.size(); ++i) {
            const uint32_t c = clusters[i];
            FatLine line;
            line.first = line.last = c;
            const uint32_t va = a_.table.fat_value(c);
            const uint32_t vb = b_.table.fat_value(c);
            line.a = {kind_of(c, va), va, std::move(in_a[i])};
            line.b = {kind_of(c, vb), vb, std::move(in_b[i])};
            // Counts entries and not lines, so a line for 4-6 adds 3.
            ++fat_count_;
            if (fat_line_ && continues(*fat_line_, line)) {
                // Only the end moves. The value stays that of the first entry, from which
                // value_text works out the last one.
                fat_line_->last = c;
                continue;
            }
            if (fat_line_) write_fat_line(*fat_line_);
            fat_line_ = std::move(line);
        }
        clusters.clear();
    }

    // Like entries: the next entry, the same kind of value on each side (the same value,
    // or each linking to the next), the same owners.
    static bool continues(const FatLine& line, const FatLine& next) {
        auto like = [&](const EntryValue& x, const EntryValue& y) {
            // Next entries differ in their values by nature: 4, 5 and 6 holding 5, 6 and 7 are one
            // line. Any other kind has to hold the same value, so two links to different clusters
            // are two lines.
            return x.kind == y.kind && (x.kind == ValueKind::Next || x.value == y.value) &&
                   x.owner.same_as(y.owner);
        };
        return next.first == line.last + 1 && like(line.a, next.a) && like(line.b, next.b);
    }

    // --- The data clusters ---------------------------------------------------------------

    bool used(const Side& side, uint32_t cluster) const {
        const uint32_t value = side.table.fat_value(cluster);
        return !layout_.traits().is_free(value) && !layout_.traits().is_bad(value);
    }

    // True when `x` and `y`, the `n` bytes of each volume from its byte `offset`, agree,
    // the label's directory entry of either aside.
    bool same_bytes(const uint8_t* x, const uint8_t* y, size_t n, uint64_t offset) const {
        // `at` is how far the bytes have been dealt with. With bytes from 4096 on and a label at
        // 4128, bytes 0-31 are compared, 32-63 skipped, and the comparison goes on at 64.
        size_t at = 0;
        std::optional<uint64_t> masks[] = {a_.label_offset, b_.label_offset};
        // The masks must be taken in ascending order, because `at` only moves forward. A missing
        // offset sorts before the others and is passed over in the loop.
        std::sort(std::begin(masks), std::end(masks));
        for (const std::optional<uint64_t>& mask : masks) {
            // Passes over a label that lies wholly outside this range or that has been skipped
            // already, as when both volumes keep it in the same slot.
            if (!mask || *mask + host::kDirectoryEntrySize <= offset + at || *mask >= offset + n) {
                continue;
            }
            const size_t from = static_cast<size_t>(std::max(*mask, offset + at) - offset);
            if (from > at && std::memcmp(x + at, y + at, from - at) != 0) return false;
            at = static_cast<size_t>(
                std::min<uint64_t>(*mask + host::kDirectoryEntrySize - offset, n));
        }
        // A label at the very end leaves nothing more to compare.
        return n == at || std::memcmp(x + at, y + at, n - at) == 0;
    }

    // Reads `buffer.size()` bytes of `side` from its byte `offset`; false, with the read
    // error set, when they cannot be read.
    bool read(Side& side, uint64_t offset, std::span<uint8_t> buffer) {
        const host::ReadOutcome outcome = side.volume.source().read_at(offset, buffer);
        if (outcome.complete()) return true;
        // Only the first error is kept. It is the one that stopped the comparison, and later ones
        // must not change its place or side.
        if (read_error_.empty()) {
            read_error_side_ = &side == &a_ ? CompareFailure::Side::A : CompareFailure::Side::B;
            read_error_ = outcome.status == host::ReadStatus::IoError
                              ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
                              : "the image ends at byte " +
                                    std::to_string(std::min(side.volume.source().size(),
                                                            offset + outcome.bytes));
        }
        return false;
    }

    void compare_clusters() {
        const uint64_t cb = layout_.cluster_bytes();
        // With clusters of 2048 bytes this is 512 clusters to a read. A cluster larger than the
        // read size is still read whole.
        const uint32_t per_read = static_cast<uint32_t>(std::max<uint64_t>(1, kReadBytes / cb));
        std::vector<uint8_t> x(static_cast<size_t>(per_read * cb));
        std::vector<uint8_t> y(x.size());
        std::vector<uint32_t> pending;
        const uint32_t last = layout_.last_cluster();
        begin_section("data_clusters",
                      "Data clusters whose bytes differ, of those used in either (in A | in B):");
        tell("comparing the clusters", 0, layout_.cluster_count);
        for (uint32_t c = host::kFirstDataCluster; c <= last && read_error_.empty();) {
            // A cluster that is free or bad in both volumes is not read, and what is left in it is
            // no difference. When one side uses it, the bytes of both are compared.
            if (!used(a_, c) && !used(b_, c)) {
                ++c;
                continue;
            }
            // A run of used clusters, read at once from each volume.
            uint32_t n = 1;
            while (n < per_read && c + n <= last && (used(a_, c + n) || used(b_, c + n))) ++n;
            const uint64_t offset = layout_.cluster_offset(c);
            const auto length = static_cast<size_t>(n * cb);
            // Zeros on both sides agree; a sparse image's unwritten clusters need no read.
            const bool both_holes = a_.volume.source().is_hole(offset, length) &&
                                    b_.volume.source().is_hole(offset, length);
            if (!both_holes && (!read(a_, offset, std::span(x).first(length)) ||
                                !read(b_, offset, std::span(y).first(length)))) {
                // The run that failed is not counted as compared. Differences found before it are
                // still written below, and the section is closed.
                break;
            }
            for (uint32_t k = 0; k < n && !both_holes; ++k) {
                const size_t at = static_cast<size_t>(k * cb);
                if (!same_bytes(x.data() + at, y.data() + at, static_cast<size_t>(cb),
                                offset + at)) {
                    // Kept for compare_entries, which then need not read these clusters again to
                    // judge a file that lies in the same place in both volumes.
                    bytes_differ_.set(c + k);
                    pending.push_back(c + k);
                    if (pending.size() >= kBatch) data_lines(pending);
                }
            }
            // Holes count as compared too, since they are known to agree.
            compared_ += n;
            const uint32_t before = c - host::kFirstDataCluster;
            c += n;
            // The step is a whole run, so it can jump over an exact multiple. Both positions are
            // rounded down to a multiple of 65536 instead: from 65500 to 66012 the result goes
            // from 0 to 65536, and progress is told.
            if ((before & ~kProgressEvery) != ((c - host::kFirstDataCluster) & ~kProgressEvery)) {
                tell("comparing the clusters", c - host::kFirstDataCluster, layout_.cluster_count);
            }
        }
        data_lines(pending);
        // As with the FAT lines, the last line can only be written once the final batch has had
        // its chance to lengthen it.
        if (data_line_) write_data_line(*data_line_);
        end_section("data_clusters", data_count_);
    }

    // Joins neighbours whose owners are the same on both sides. The last line waits in data_line_
    // for the next batch, and `clusters` is left empty.
    void data_lines(std::vector<uint32_t>& clusters) {
        if (clusters.empty()) return;
        std::vector<Owner> in_a = owners_of(a_, clusters);
        std::vector<Owner> in_b = owners_of(b_, clusters);
        for (size_t i = 0; i < clusters.size(); ++i) {
            ++data_count_;
            const uint32_t c = clusters[i];
            // The owners are compared before they are moved into a new line below. Moving them
            // earlier would leave empty holders here and join clusters of different files.
            if (data_line_ && data_line_->last + 1 == c && data_line_->a.same_as(in_a[i]) &&
                data_line_->b.same_as(in_b[i])) {
                data_line_->last = c;
                continue;
            }
            if (data_line_) write_data_line(*data_line_);
            data_line_ = DataLine{c, c, std::move(in_a[i]), std::move(in_b[i])};
        }
        clusters.clear();
    }

    // --- Files and directories -----------------------------------------------------------

    // Calls `visit` with each cluster of `e`'s chain in `side` that is its own, in order.
    template <typename Visit>
    static void for_chain(const Side& side, const EntryRecord& e, Visit visit) {
        uint32_t c = e.first_cluster;
        for (uint64_t i = 0; i < e.clusters; ++i) {
            visit(c, i);
            // The entry of the last cluster is not followed: it may hold an end mark or a link to
            // a cluster that is not the entry's own.
            if (i + 1 < e.clusters) c = side.table.fat_value(c);
        }
    }

    static std::vector<ClusterRun> runs_of(const Side& side, const EntryRecord& e) {
        std::vector<ClusterRun> runs;
        for_chain(side, e, [&](uint32_t c, uint64_t) { add_to_runs(runs, c); });
        return runs;
    }

    // The content of `x` in A and of `y` in B lies in the same clusters, place by place.
    bool same_places(const EntryRecord& x, const EntryRecord& y) const {
        const uint64_t counted = content_clusters(x, layout_.cluster_bytes());
        // The same size with chains of unequal usable length cannot match place by place.
        if (counted != content_clusters(y, layout_.cluster_bytes())) return false;
        uint32_t ca = x.first_cluster;
        uint32_t cy = y.first_cluster;
        for (uint64_t place = 0; place < counted; ++place) {
            // Both chains are followed in step, each through its own FAT, and the first place that
            // differs ends it. Two empty files have no place to compare and count as the same.
            if (ca != cy) return false;
            if (place + 1 < counted) {
                ca = a_.table.fat_value(ca);
                cy = b_.table.fat_value(cy);
            }
        }
        return true;
    }

    // The bytes of `x`'s content that cluster `c` of it, at `place`, holds.
    size_t content_bytes(const EntryRecord& x, uint64_t place) const {
        const uint64_t cb = layout_.cluster_bytes();
        if (x.directory) return static_cast<size_t>(cb);
        const uint64_t from = place * cb;
        // The last cluster of a file is mostly filled only in part: of 10000 bytes, place 4 starts
        // at 8192 and holds 1808. From the size on there is none, which also keeps the subtraction
        // from going below zero.
        return static_cast<size_t>(from >= x.size ? 0 : std::min<uint64_t>(cb, x.size - from));
    }

    // Cluster `ca` of A and `cb` of B agree in their first `n` bytes.
    bool clusters_agree(uint32_t ca, uint32_t cb, size_t n) {
        std::vector<uint8_t>& x = scratch_a_;
        std::vector<uint8_t>& y = scratch_b_;
        // The scratch buffers are members, so their memory is used again from one cluster to the
        // next.
        x.resize(n);
        y.resize(n);
        if (!read(a_, layout_.cluster_offset(ca), x) || !read(b_, layout_.cluster_offset(cb), y)) {
            return false;
        }
        if (n == 0) return true;
        // In different clusters the two buffers come from different offsets, so the label's offset
        // cannot be matched to both and the bytes are compared as they are. In the same cluster
        // the label entry is left out.
        if (ca != cb) return std::memcmp(x.data(), y.data(), n) == 0;
        return same_bytes(x.data(), y.data(), n, layout_.cluster_offset(ca));
    }

    // The clusters of `x`'s content, in the same places in both, whose bytes differ.
    std::vector<ClusterRun> differing_in_place(const EntryRecord& x) {
        std::vector<ClusterRun> runs;
        const uint64_t cb = layout_.cluster_bytes();
        const uint64_t counted = content_clusters(x, cb);
        for_chain(a_, x, [&](uint32_t c, uint64_t place) {
            // A cluster that compare_clusters did not mark agrees in full and needs no second
            // look. Clusters after the content are no part of the answer.
            if (place >= counted || !bytes_differ_.test(c)) return;
            // Past a file's size the bytes are no content of it.
            const size_t n = content_bytes(x, place);
            // The mark was set for the whole cluster. When the content ends inside it, the part
            // that counts is read again, so that a change in the slack after the end does not make
            // the file a changed one.
            if (n < cb && clusters_agree(c, c, n)) return;
            add_to_runs(runs, c);
        });
        // The chain may run backwards or jump, so the runs are put in ascending order: 9 4 5
        // becomes 4-5 9.
        return runs_of_runs(runs);
    }

    // The content of `x` in A and `y` in B, cluster by cluster along both chains.
    bool same_content(const EntryRecord& x, const EntryRecord& y) {
        const uint64_t cb = layout_.cluster_bytes();
        const uint64_t counted = content_clusters(x, cb);
        // The sizes already agree when change_of calls this, but a chain can still end too early
        // for its size.
        if (counted != content_clusters(y, cb)) return false;
        uint32_t ca = x.first_cluster;
        uint32_t cy = y.first_cluster;
        for (uint64_t place = 0; place < counted; ++place) {
            // Two files that lie in different clusters are read here in full, up to the first
            // cluster that differs.
            if (!clusters_agree(ca, cy, content_bytes(x, place))) return false;
            if (place + 1 < counted) {
                ca = a_.table.fat_value(ca);
                cy = b_.table.fat_value(cy);
            }
        }
        return true;
    }

    // The fixed root of FAT12 and FAT16, which lies in no cluster.
    bool same_fixed_root() {
        const uint64_t offset = layout_.first_root_directory_sector * layout_.bytes_per_sector;
        const auto n = static_cast<size_t>(uint64_t{layout_.root_directory_sectors} *
                                           layout_.bytes_per_sector);
        scratch_a_.resize(n);
        scratch_b_.resize(n);
        // A failed read gives true so that no change is listed for it; the read error then ends
        // the walk of compare_entries.
        if (!read(a_, offset, scratch_a_) || !read(b_, offset, scratch_b_)) return true;
        return same_bytes(scratch_a_.data(), scratch_b_.data(), n, offset);
    }

    // One line of the entries section. A side without the entry is null, and at least one of the
    // two is set. The pointers lead into the sides' entry lists, which no longer change at this
    // point.
    struct Change {
        const char* change = "";
        const EntryRecord* a = nullptr;
        const EntryRecord* b = nullptr;
        std::vector<ClusterRun> differing;  // changed in place: the clusters that differ
        bool fixed_root = false;
    };

    std::optional<Change> change_of(const EntryRecord& x, const EntryRecord& y) {
        Change change{"", &x, &y, {}, false};
        // Outside FAT32 the root has no chain to follow, so its sectors are compared directly. On
        // FAT32 it is treated as any other directory.
        if (x.path == "/" && layout_.type != host::FatType::Fat32) {
            if (same_fixed_root()) return std::nullopt;
            change.change = "changed";
            change.fixed_root = true;
            return change;
        }
        // A directory is measured by its clusters, a file by its bytes.
        const uint64_t size_x = x.directory ? x.clusters : x.size;
        const uint64_t size_y = y.directory ? y.clusters : y.size;
        if (size_x != size_y) {
            // Told from A to B: 10000 bytes in A and 12000 in B is "grown". The contents are then
            // not compared.
            change.change = size_y > size_x ? "grown" : "shrunk";
            return change;
        }
        // The cheap way is tried first: in the same places the marks of compare_clusters give the
        // answer, and only partly filled clusters are read again.
        if (same_places(x, y)) {
            change.differing = differing_in_place(x);
            if (change.differing.empty()) return std::nullopt;
            change.change = "changed";
            return change;
        }
        // Same bytes in other clusters is "moved". It counts as a difference, though the file
        // reads the same.
        change.change = same_content(x, y) ? "moved" : "changed";
        return change;
    }

    void compare_entries() {
        const std::vector<EntryRecord>& xs = a_.entries;
        const std::vector<EntryRecord>& ys = b_.entries;
        begin_section("entries", "Files and directories that differ:");
        size_t i = 0, j = 0;
        while ((i < xs.size() || j < ys.size()) && read_error_.empty()) {
            // Both lists are sorted by path, so the smaller path cannot come up later in the other
            // list. A list that has ended counts as larger than anything, which drains the other
            // one. With /A /C in A and /B /C in B, /A is removed, /B is added and /C is compared.
            const int order = i == xs.size()   ? 1
                              : j == ys.size() ? -1
                                               : xs[i].path.compare(ys[j].path);
            if (order < 0) {
                write_change({"removed", &xs[i++], nullptr, {}, false});
            } else if (order > 0) {
                write_change({"added", nullptr, &ys[j++], {}, false});
            } else if (xs[i].directory != ys[j].directory) {
                // A file that became a directory, or the other way: one gone, one new.
                write_change({"removed", &xs[i++], nullptr, {}, false});
                write_change({"added", nullptr, &ys[j++], {}, false});
            } else {
                if (auto change = change_of(xs[i], ys[j])) write_change(*change);
                ++i;
                ++j;
            }
        }
        end_section("entries", entry_count_);
    }

    // --- Writing -------------------------------------------------------------------------

    std::string hex(uint32_t value) const {
        // One digit for every four bits, rounded up: 12 bits give 3 digits and 16 bits give 4.
        const int digits = static_cast<int>(layout_.traits().bits_per_entry + 3) / 4;
        char text[24];
        std::snprintf(text, sizeof text, "%0*" PRIX32 "h", digits, value);
        return text;
    }

    void begin() {
        const std::string type = layout_.traits().name;
        if (json_) {
            json head;
            head["report"] = "compare";
            head["format"] = kCompareJsonFormat;
            head["type"] = type;
            head["a"] = name_a_;
            head["b"] = name_b_;
            head["cluster_bytes"] = layout_.cluster_bytes();
            head["first_cluster"] = host::kFirstDataCluster;
            head["last_cluster"] = layout_.last_cluster();
            std::string text = dump(head);
            // The closing brace is taken off, so that the sections become further fields of the
            // same object. finish() writes it at the end.
            text.pop_back();
            write(text);
        } else {
            write("Comparing A, " + host::printable(name_a_, true) + ", with B, " +
                  host::printable(name_b_, true) + ": " + type + " volumes of " +
                  std::to_string(layout_.cluster_count) + " clusters (" +
                  span_text(host::kFirstDataCluster, layout_.last_cluster()) + ") of " +
                  std::to_string(layout_.cluster_bytes()) + " bytes\n");
        }
        // The first section is opened here, so compare_fats only adds its lines and closes it.
        begin_section("fat_entries", "FAT entries that differ (in A | in B):");
    }

    static std::string owner_text(const Owner& owner) {
        switch (owner.state) {
            case OwnerState::Held: {
                // More than one holder is what makes a cross-link. The first named is the one that
                // claimed the cluster first.
                std::string text = owner.holders.size() > 1 ? "cross-link: " : "";
                for (size_t i = 0; i < owner.holders.size(); ++i) {
                    if (i > 0) text += "; ";
                    text += (owner.holders[i].directory ? "directory " : "file ") +
                            host::printable(owner.holders[i].path, true);
                }
                return text;
            }
            case OwnerState::LostChain:
                return "lost chain from cluster " + std::to_string(owner.lost_head);
            case OwnerState::Unclaimed:
                return "claimed by nothing";
            default:
                return state_name(owner.state);
        }
    }

    static json owner_json(const Owner& owner) {
        json record;
        // "cross-link" is no state of its own: it is Held with more than one holder, and the
        // holders are listed in either case.
        record["state"] = owner.holders.size() > 1 ? "cross-link" : state_name(owner.state);
        if (owner.state == OwnerState::Held) {
            json holders = json::array();
            for (const Holder& h : owner.holders) {
                holders.push_back({{"path", h.path}, {"directory", h.directory}});
            }
            record["holders"] = std::move(holders);
        } else if (owner.state == OwnerState::LostChain) {
            record["lost_chain"] = owner.lost_head;
        }
        return record;
    }

    std::string value_text(const EntryValue& v, uint32_t first, uint32_t last) const {
        std::string text;
        if (v.kind == ValueKind::Next && first != last) {
            // The last value is worked out from the first: entries 4-6 that hold 5, 6 and 7 on
            // FAT16 give "each to the next (0005h-0007h)".
            text = "each to the next (" + hex(v.value) + "-" + hex(v.value + (last - first)) + ")";
        } else {
            text = hex(v.value);
            // Links and the value 1 are written as the bare number.
            if (v.kind == ValueKind::Free || v.kind == ValueKind::Bad ||
                v.kind == ValueKind::EndOfChain || v.kind == ValueKind::OutOfRange) {
                text += std::string(" ") + kind_name(v.kind);
            }
        }
        // A free or bad entry's owner is what its value says.
        if (v.owner.state != OwnerState::Free && v.owner.state != OwnerState::Bad) {
            text += ", " + owner_text(v.owner);
        }
        return text;
    }

    void write_fat_line(const FatLine& line) {
        // The record stays empty for text and the value texts stay empty for JSON, so that only
        // the form asked for is put together.
        json record;
        if (json_) {
            record["first"] = line.first;
            record["last"] = line.last;
            for (const auto& [key, v] : {std::pair{"a", &line.a}, std::pair{"b", &line.b}}) {
                record[key] = {{"kind", kind_name(v->kind)},
                               {"value", v->value},
                               {"owner", owner_json(v->owner)}};
            }
        }
        section_line(record, span_text(line.first, line.last) + ": A " +
                                 (json_ ? "" : value_text(line.a, line.first, line.last)) +
                                 " | B " +
                                 (json_ ? "" : value_text(line.b, line.first, line.last)));
    }

    void write_data_line(const DataLine& line) {
        json record;
        if (json_) {
            record["first"] = line.first;
            record["last"] = line.last;
            record["a"] = owner_json(line.a);
            record["b"] = owner_json(line.b);
        }
        section_line(record, span_text(line.first, line.last) + ": A " +
                                 (json_ ? "" : owner_text(line.a)) + " | B " +
                                 (json_ ? "" : owner_text(line.b)));
    }

    // An entry that one volume lacks becomes null. Its runs are found by walking the chain again
    // in the volume it belongs to, so `side` must be the one that `e` came from.
    json entry_json(const Side& side, const EntryRecord* e) const {
        if (e == nullptr) return nullptr;
        json record;
        record["size"] = e->size;
        record["first_cluster"] = e->first_cluster;
        record["cluster_count"] = e->clusters;
        record["clusters"] = format_runs(runs_of(side, *e));
        return record;
    }

    void write_change(const Change& change) {
        // Counted here, so whatever is written as a change also makes the volumes differ.
        ++entry_count_;
        // Path and kind are the same on both sides when both are there, so either record will do.
        // With only one side, it is the one that is not null.
        const EntryRecord& any = change.a ? *change.a : *change.b;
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
            if (change.fixed_root) record["fixed_root"] = true;
        } else {
            text = std::string(change.change) + ": " + (any.directory ? "directory " : "file ") +
                   host::printable(any.path, true);
            auto size_of = [](const EntryRecord& e) {
                return e.directory ? std::to_string(e.clusters) +
                                         (e.clusters == 1 ? " cluster" : " clusters")
                                   : std::to_string(e.size) + " bytes";
            };
            auto clusters_of = [&](const Side& side, const EntryRecord& e) {
                const std::vector<ClusterRun> runs = runs_of(side, e);
                return runs.empty() ? std::string("no clusters") : "clusters " + format_runs(runs);
            };
            if (change.fixed_root) {
                text += ", in its sectors before the clusters";
            } else if (!change.a || !change.b) {
                const Side& side = change.a ? a_ : b_;
                text += ", " + size_of(any) + ", " + clusters_of(side, any);
            } else {
                const std::string sa = size_of(*change.a);
                const std::string sb = size_of(*change.b);
                // The finished texts are compared, and equal ones are written once: "10000 bytes",
                // but "10000 bytes in A, 12000 bytes in B".
                text += ", " + (sa == sb ? sa : sa + " in A, " + sb + " in B");
                const std::string ca = clusters_of(a_, *change.a);
                const std::string cb = clusters_of(b_, *change.b);
                text += ", " + (ca == cb ? ca : ca + " in A, " + cb + " in B");
                if (!change.differing.empty()) {
                    text += "; bytes differ in " + format_runs(change.differing);
                }
            }
        }
        section_line(record, text);
    }

    void list_apart() {
        // Reads FSInfo and the labels from the volumes themselves, not from the owner tables.
        const std::vector<AreaDifference> apart = area_differences(a_.volume, b_.volume);
        begin_section("apart", "Apart, not counted as differences:");
        for (const AreaDifference& d : apart) {
            json record;
            if (json_) {
                record = {{"area", d.area},     {"field", d.field}, {"offset", d.offset},
                          {"length", d.length}, {"a", d.a},         {"b", d.b}};
            }
            // The label's area and field bear the same name, which would otherwise stand twice in
            // the line.
            const std::string field = d.area == d.field ? "" : d.field + ": ";
            section_line(record, d.area + ": " + field + d.a + " in A, " + d.b + " in B");
        }
        // This section closes itself, since it has no count to write. An empty one becomes [] in
        // JSON and "none" in text.
        if (json_) {
            write(in_section_ == 0 ? "]" : "\n]");
        } else if (in_section_ == 0) {
            write("  none\n");
        }
    }

    void finish() {
        if (json_) {
            std::string text = ",\n\"clusters_compared\": " + std::to_string(compared_);
            if (!read_error_.empty()) {
                text += ",\n\"error\": " + dump(json(read_error_));
            } else {
                // "same" is given only when the comparison came to its end; after an error the
                // fields "error" and "same" never stand together.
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
                  std::to_string(data_count_) + " of " + std::to_string(compared_) +
                  " data clusters compared, " + std::to_string(entry_count_) +
                  " files and directories\n");
        }
        // The last text has to leave the writer's own buffer before go() flushes the stream.
        flush_buffer();
    }

    Side a_;
    Side b_;
    // The names and the progress callback are held by reference and must stay valid until go()
    // returns.
    const std::string& name_a_;
    const std::string& name_b_;
    const CompareProgress& progress_;
    // A's layout, used for both volumes once go() has found that the geometries agree.
    const host::FatLayout& layout_;

    ClusterBits bytes_differ_;  // the data clusters whose bytes differ
    // The line not yet written, empty until the first difference is found.
    std::optional<FatLine> fat_line_;
    std::optional<DataLine> data_line_;
    uint64_t fat_count_ = 0;   // entries
    uint64_t data_count_ = 0;  // clusters
    uint64_t entry_count_ = 0;
    uint64_t compared_ = 0;
    // Shared by clusters_agree and same_fixed_root, which overwrite them on each call, so nothing
    // in them may be relied on afterwards.
    std::vector<uint8_t> scratch_a_;
    std::vector<uint8_t> scratch_b_;
    std::string read_error_;
    CompareFailure::Side read_error_side_ = CompareFailure::Side::Both;
};

}  // namespace

int run_compare(const host::FatVolume& a, const host::FatVolume& b, const std::string& name_a,
                const std::string& name_b, bool json, std::FILE* out, CompareFailure& failure,
                const CompareProgress& progress) {
    // The object lives only for this one expression, so the references it keeps to the arguments
    // stay valid.
    return Comparison(a, b, name_a, name_b, json, out, progress).go(failure);
}

}  // namespace zv::batch

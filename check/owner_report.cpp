/*
 * Reports what each asked cluster or 512-byte sector is and which files or directories hold it, as
 * text or JSON. An OwnerVolume, one class for FAT and one for exFAT, runs the check first and then
 * answers for batches of clusters from the owners the check found. OwnerRun merges the asked
 * ranges, turns their data clusters into probes, resolves these in batches into lines, and joins
 * lines that run on. Units must pass through in ascending order, since both the joining and the
 * lookup of a probe's answer depend on it.
 */
#include "check/owner_report.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <unordered_map>

#include "check/exfat_check.h"
#include "check/exfat_places.h"
#include "check/owner_table.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "host/cp437/printable.h"

namespace zv::batch {
namespace {

using json = nlohmann::ordered_json;

// The clusters resolved together: enough to keep a walk of each holder's chain rare, few
// enough that the answers of a whole volume are never held at once.
constexpr size_t kBatch = 1 << 16;

// A cross-link has no kind of its own: it is Held with more than one holder, and the writers tell
// it apart by that count.
enum class Answer {
    Held,
    LostChain,
    Free,
    Bad,
    Unclaimed,
    Reserved,  // clusters 0 and 1
    Outside,
    BootSector,
    ReservedSectors,
    Fat,
    RootDirectory,
    PastLastCluster,  // the sectors after the last whole cluster
    // exFAT's own:
    LostClusters,  // used in the allocation bitmap, held by nothing
    BootRegion,
    BackupBootRegion,
    FatAlignment,   // between the backup boot region and the FAT
    HeapAlignment,  // between the last FAT and the cluster heap
};

// These words also go into the JSON as "answer", so changing one changes what readers of the
// report must match. The switch has no default, which lets a compiler warn about a kind that was
// left out.
const char* answer_name(Answer answer) {
    switch (answer) {
        case Answer::Held:
            return "held";
        case Answer::LostChain:
            return "lost chain";
        case Answer::Free:
            return "free";
        case Answer::Bad:
            return "bad";
        case Answer::Unclaimed:
            return "unclaimed";
        case Answer::Reserved:
            return "reserved";
        case Answer::Outside:
            return "outside the volume";
        case Answer::BootSector:
            return "boot sector";
        case Answer::ReservedSectors:
            return "reserved sectors";
        case Answer::Fat:
            return "FAT";
        case Answer::RootDirectory:
            return "root directory";
        case Answer::PastLastCluster:
            return "past the last cluster";
        case Answer::LostClusters:
            return "lost";
        case Answer::BootRegion:
            return "boot region";
        case Answer::BackupBootRegion:
            return "backup boot region";
        case Answer::FatAlignment:
            return "FAT alignment";
        case Answer::HeapAlignment:
            return "heap alignment";
    }
    return "";
}

// One holder over a line's units: its places in its chain and the bytes of it they hold.
struct HolderSpan {
    // The holder's key in its volume's table: an OwnerNode for FAT, an index into the holders for
    // exFAT. Lines are joined and hits are summed by it, not by path.
    uint32_t node = 0;
    std::string path;
    bool directory = false;
    bool system = false;  // exFAT's allocation bitmap or up-case table
    uint64_t size = 0;
    uint64_t first_place = 0;  // from 0
    uint64_t last_place = 0;
    bool has_bytes = false;  // false for the clusters of a file past its size
    // Both ends are included, and both are 0 when has_bytes is false.
    uint64_t first_byte = 0;
    uint64_t last_byte = 0;
};

// One line of the report, over units `first` to `last`, both included. Fields that belong to
// another answer keep their defaults, so continues() can compare them all without looking at the
// kind.
struct Line {
    uint64_t first = 0;  // units: clusters or sectors
    uint64_t last = 0;
    Answer answer = Answer::Free;
    uint32_t fat = 0;        // Fat: counted from 1
    uint32_t lost_head = 0;  // LostChain
    uint32_t value = 0;      // Unclaimed: the FAT value
    bool in_data = false;    // sectors of the data area, which name their clusters too
    uint32_t first_cluster = 0;
    uint32_t last_cluster = 0;
    std::vector<HolderSpan> holders;
};

// True when `next` carries `line` on: the next units, the same answer, each holder's
// places and bytes running on.
bool continues(const Line& line, const Line& next) {
    if (next.first != line.last + 1 || next.answer != line.answer || next.fat != line.fat ||
        next.lost_head != line.lost_head || next.value != line.value ||
        next.in_data != line.in_data || next.holders.size() != line.holders.size()) {
        return false;
    }
    // The cluster may stay the same or go up by one; a jump begins a new line.
    if (line.in_data && next.first_cluster != line.last_cluster &&
        next.first_cluster != line.last_cluster + 1) {
        return false;
    }
    for (size_t i = 0; i < line.holders.size(); ++i) {
        // Holders are compared by position, so two lines with the same holders in a different
        // order are not joined.
        const HolderSpan& a = line.holders[i];
        const HolderSpan& b = next.holders[i];
        // The clusters past a file's size get a line apart from those with its data, since they
        // have no bytes that could run on.
        if (a.node != b.node || a.has_bytes != b.has_bytes) return false;
        // Neighbouring clusters need not be neighbours in the chain: clusters 10 and 11 at places
        // 3 and 7 stay on two lines.
        if (b.first_place != a.last_place && b.first_place != a.last_place + 1) return false;
        if (a.has_bytes && b.first_byte != a.last_byte + 1) return false;
    }
    return true;
}

// Moves only the ends; the starts stay those of the first line. Needs continues() to have said
// yes, for it takes `next` to have as many holders as `line`, in the same order.
void extend(Line& line, const Line& next) {
    line.last = next.last;
    line.last_cluster = next.last_cluster;
    for (size_t i = 0; i < line.holders.size(); ++i) {
        line.holders[i].last_place = next.holders[i].last_place;
        line.holders[i].last_byte = next.holders[i].last_byte;
    }
}

std::string span_text(uint64_t first, uint64_t last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

// A part of a cluster that a query asks for: its units and its bytes, from the cluster's
// first byte.
struct Probe {
    uint32_t cluster = 0;
    uint64_t first = 0;
    uint64_t last = 0;
    // Both offsets are included, so a whole cluster of 4096 bytes is 0 to 4095.
    uint64_t offset_first = 0;
    uint64_t offset_last = 0;
};

// A stretch of the volume that is not made of clusters, or the data area.
struct Region {
    Answer answer;
    uint32_t fat = 0;
    uint64_t first_byte = 0;  // from the volume's start
    uint64_t end_byte = 0;    // one past the last
};

// Sorts the ranges and joins those that overlap or touch, so that each unit is answered once and
// in ascending order. 1-5, 4-8 and 9-9 become 1-9, while 11-12 stays apart because 10 was not
// asked for.
std::vector<UnitRange> merged(std::vector<UnitRange> ranges) {
    std::sort(ranges.begin(), ranges.end(),
              [](const UnitRange& a, const UnitRange& b) { return a.first < b.first; });
    std::vector<UnitRange> result;
    for (const UnitRange& r : ranges) {
        // The gap is taken by subtraction rather than as last + 1, which would wrap to 0 for the
        // largest value. The first test makes sure that the subtraction cannot go below 0.
        if (!result.empty() &&
            (r.first <= result.back().last || r.first - result.back().last == 1)) {
            // A range may lie wholly inside the one before it, so the larger end is kept: 1-9 and
            // then 3-4 remains 1-9.
            result.back().last = std::max(result.back().last, r.last);
        } else {
            result.push_back(r);
        }
    }
    return result;
}

// What a cluster is: its answer, and for a held one each holder at the cluster's place
// in its chain (first_place), the bytes not yet set.
struct ClusterAnswer {
    Answer answer = Answer::Free;
    // Empty unless the answer is Held; more than one makes a cross-link.
    std::vector<HolderSpan> holders;
    uint32_t lost_head = 0;
    uint32_t value = 0;
};

// The volume as the report asks about it, FAT or exFAT: its shape, and the answers that
// its check's walk gives.
class OwnerVolume {
  public:
    virtual ~OwnerVolume() = default;
    // Runs the check and fills the owners; gives "" or the reason it failed.
    virtual std::string check(const CheckProgress& progress) = 0;
    virtual const char* type() const = 0;
    virtual uint64_t cluster_bytes() const = 0;
    virtual uint32_t cluster_count() const = 0;
    virtual uint32_t last_cluster() const = 0;
    virtual uint64_t total_bytes() const = 0;
    // Counted from the volume's start, not the source's; the report adds the place where the
    // volume begins.
    virtual uint64_t data_first_byte() const = 0;
    // The hex digits of an unclaimed cluster's FAT value.
    virtual int value_digits() const = 0;
    // The volume's stretches in order; the data area's answer is Held.
    virtual std::vector<Region> regions() const = 0;
    // The answer for each of `clusters` (data clusters, ascending, each once).
    virtual std::vector<ClusterAnswer> answers(std::span<const uint32_t> clusters) = 0;
    // A read that failed while answering; "" while none has.
    virtual std::string late_error() const { return {}; }
};

// Answers from the OwnerTable that check_volume() fills. It keeps references to the volume and its
// layout, so the volume must outlive it.
class FatOwnerVolume : public OwnerVolume {
  public:
    explicit FatOwnerVolume(const host::FatVolume& volume)
        : volume_(volume), layout_(volume.layout()) {}

    std::string check(const CheckProgress& progress) override {
        const CheckResult checked = check_volume(volume_, nullptr, &table_, progress);
        // The table decides, not the error text: once it is ready the report can be made, whatever
        // else the check found. When it is not ready and no reason was given, a general one is
        // returned, because "" would mean success.
        if (table_.ready()) return {};
        return checked.error.empty() ? "the volume could not be read to its end" : checked.error;
    }
    const char* type() const override { return layout_.traits().name; }
    uint64_t cluster_bytes() const override { return layout_.cluster_bytes(); }
    uint32_t cluster_count() const override { return layout_.cluster_count; }
    uint32_t last_cluster() const override { return layout_.last_cluster(); }
    uint64_t total_bytes() const override {
        return uint64_t{layout_.total_sectors} * layout_.bytes_per_sector;
    }
    uint64_t data_first_byte() const override {
        return uint64_t{layout_.first_data_sector} * layout_.bytes_per_sector;
    }
    int value_digits() const override {
        // Rounds up to whole hex digits: 12 bits give 15 / 4 = 3, and 16 bits give 19 / 4 = 4.
        return static_cast<int>(layout_.traits().bits_per_entry + 3) / 4;
    }
    std::string late_error() const override { return table_.fat_error(); }

    std::vector<Region> regions() const override {
        const host::FatLayout& l = layout_;
        // Held in 64 bits so that the products of sector numbers and sector size below do not
        // overflow 32.
        const uint64_t bps = l.bytes_per_sector;
        std::vector<Region> list;
        list.push_back({Answer::BootSector, 0, 0, bps});
        // The boot sector is itself the first reserved sector, so a volume with just one has no
        // further stretch to list.
        if (l.reserved_sectors > 1)
            list.push_back({Answer::ReservedSectors, 0, bps, l.fat_offset()});
        for (uint32_t k = 0; k < l.fat_count; ++k) {
            const uint64_t start = l.fat_offset() + uint64_t{k} * l.sectors_per_fat * bps;
            list.push_back({Answer::Fat, k + 1, start, start + uint64_t{l.sectors_per_fat} * bps});
        }
        const uint64_t data = l.first_data_sector * bps;
        // Only a root directory in a fixed area is listed; FAT32 keeps its root in clusters, where
        // it is answered like other directories.
        if (l.root_directory_sectors > 0) {
            list.push_back({Answer::RootDirectory, 0, l.first_root_directory_sector * bps, data});
        }
        const uint64_t data_end = data + uint64_t{l.cluster_count} * l.cluster_bytes();
        list.push_back({Answer::Held, 0, data, data_end});  // the clusters
        const uint64_t total = uint64_t{l.total_sectors} * bps;
        // What remains at the end is too small for a cluster, or is not counted as one.
        if (total > data_end) list.push_back({Answer::PastLastCluster, 0, data_end, total});
        return list;
    }

    // First sorts the clusters by state, so that holders and lost chain heads are each looked up
    // once for the whole batch, then goes through `unique` again to build the answers. held_at and
    // lost_at step along with that second pass, which works because `held` and `lost` were filled
    // in the same order.
    std::vector<ClusterAnswer> answers(std::span<const uint32_t> unique) override {
        std::vector<uint32_t> held, lost;
        for (const uint32_t c : unique) {
            const ClusterState state = table_.state(c);
            if (state == ClusterState::Held) held.push_back(c);
            if (state == ClusterState::LostChain) lost.push_back(c);
        }
        const std::vector<std::vector<Holding>> holders = table_.holders(held);
        const std::vector<uint32_t> heads =
            lost.empty() ? std::vector<uint32_t>{} : table_.lost_chain_heads(lost);
        std::vector<uint32_t> nodes;
        for (const auto& list : holders) {
            for (const Holding& h : list) nodes.push_back(h.node);
        }
        // Many clusters of a batch often belong to one file, so each node's path is asked for
        // once.
        std::sort(nodes.begin(), nodes.end());
        nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
        const std::unordered_map<uint32_t, std::string> paths = table_.paths(nodes);

        std::vector<ClusterAnswer> result;
        size_t held_at = 0;
        size_t lost_at = 0;
        for (const uint32_t c : unique) {
            ClusterAnswer answer;
            switch (table_.state(c)) {
                case ClusterState::Held:
                    answer.answer = Answer::Held;
                    // The place is all that is known of the span here; OwnerRun::span_of() sets
                    // the last place and the bytes once it knows which part of the cluster was
                    // asked for.
                    for (const Holding& h : holders[held_at]) {
                        const OwnerNode& n = table_.node(h.node);
                        HolderSpan span;
                        span.node = h.node;
                        span.path = paths.at(h.node);
                        span.directory = n.directory;
                        span.size = n.size;
                        span.first_place = h.place;
                        answer.holders.push_back(std::move(span));
                    }
                    // Moves on once for each held cluster, not for each holder, since one entry of
                    // `holders` lists all that hold the cluster.
                    ++held_at;
                    break;
                case ClusterState::LostChain:
                    answer.answer = Answer::LostChain;
                    answer.lost_head = heads[lost_at++];
                    break;
                case ClusterState::Free:
                    answer.answer = Answer::Free;
                    break;
                case ClusterState::Bad:
                    answer.answer = Answer::Bad;
                    break;
                case ClusterState::Unclaimed:
                    answer.answer = Answer::Unclaimed;
                    answer.value = table_.fat_value(c);
                    break;
            }
            result.push_back(std::move(answer));
        }
        return result;
    }

  private:
    const host::FatVolume& volume_;
    const host::FatLayout& layout_;
    OwnerTable table_;
};

// Answers from the owners that check_exfat() fills in. Owner id 0 stands for no holder, and other
// ids are indexes into the holders. The places are worked out from the holders' runs on first use
// and kept, so check() must have filled the owners before answers() is called and must not run
// again after it.
class ExfatOwnerVolume : public OwnerVolume {
  public:
    explicit ExfatOwnerVolume(const host::ExfatVolume& volume)
        : volume_(volume), g_(volume.geometry()) {}

    std::string check(const CheckProgress& progress) override {
        check_exfat(volume_, nullptr, &owners_, progress);
        return {};
    }
    const char* type() const override { return "exFAT"; }
    uint64_t cluster_bytes() const override { return g_.cluster_bytes(); }
    uint32_t cluster_count() const override { return g_.cluster_count; }
    uint32_t last_cluster() const override { return g_.last_cluster(); }
    uint64_t total_bytes() const override { return g_.volume_length * g_.bytes_per_sector; }
    uint64_t data_first_byte() const override {
        return uint64_t{g_.heap_offset} * g_.bytes_per_sector;
    }
    // An exFAT FAT entry is 32 bits wide, which makes 8 hex digits.
    int value_digits() const override { return 8; }

    std::vector<Region> regions() const override {
        const uint64_t bps = g_.bytes_per_sector;
        const uint64_t region = uint64_t{host::kExfatBootRegionSectors} * bps;
        const uint64_t fat = uint64_t{g_.fat_offset} * bps;
        const uint64_t fat_bytes = uint64_t{g_.fat_length} * bps;
        const uint64_t heap_end =
            data_first_byte() + uint64_t{g_.cluster_count} * g_.cluster_bytes();
        std::vector<Region> list;
        // Each stretch starts where the one before it ends, so a geometry whose areas
        // overlap still names each byte once.
        uint64_t at = 0;
        const auto add = [&](Answer answer, uint32_t fat_number, uint64_t end) {
            // An area that ends at or before `at` is left out. With the FAT right behind the
            // backup boot region, the alignment's end equals `at` and no empty stretch is listed.
            if (end > at) list.push_back({answer, fat_number, at, end});
            at = std::max(at, end);
        };
        add(Answer::BootRegion, 0, region);
        add(Answer::BackupBootRegion, 0, 2 * region);
        add(Answer::FatAlignment, 0, fat);
        for (uint32_t k = 0; k < g_.fat_count; ++k)
            add(Answer::Fat, k + 1, fat + (k + 1) * fat_bytes);
        // Ends where the clusters begin, whether or not the FATs reach that far.
        add(Answer::HeapAlignment, 0, data_first_byte());
        add(Answer::Held, 0, heap_end);
        add(Answer::PastLastCluster, 0, total_bytes());
        return list;
    }

    std::vector<ClusterAnswer> answers(std::span<const uint32_t> unique) override {
        std::vector<ClusterAnswer> result;
        for (const uint32_t c : unique) {
            ClusterAnswer answer;
            const uint32_t first = owners_.owner[c];
            // The order of the tests ranks the answers: a holder comes before a bad mark in the
            // FAT, and a bad mark before the allocation bitmap. So a bad cluster that the bitmap
            // shows as used is Bad, not LostClusters.
            if (first != 0) {
                answer.answer = Answer::Held;
                // The table keeps one owner for each cluster and no place, so the place is derived
                // from that holder's runs. Further holders stand in `shared`, which records their
                // places.
                answer.holders.push_back(span(first, places_.place_in(first, c)));
                // The search needs `shared` to be sorted by cluster. It finds the first entry for
                // `c`, and the loop takes all that follow for the same cluster.
                auto it = std::lower_bound(owners_.shared.begin(), owners_.shared.end(), c,
                                           [](const ExfatOwners::Shared& s, uint32_t cluster) {
                                               return s.cluster < cluster;
                                           });
                for (; it != owners_.shared.end() && it->cluster == c; ++it)
                    answer.holders.push_back(span(it->holder, it->place));
            } else if (volume_.fat_entry(c) == host::kExfatBadCluster) {
                answer.answer = Answer::Bad;
            } else if (volume_.is_allocated(c)) {
                answer.answer = Answer::LostClusters;
            } else {
                answer.answer = Answer::Free;
            }
            result.push_back(std::move(answer));
        }
        return result;
    }

  private:
    // Leaves the last place and the bytes unset, as FatOwnerVolume's answers do, for
    // OwnerRun::span_of() to fill.
    HolderSpan span(uint32_t id, uint64_t place) const {
        const ExfatHolder& h = owners_.holders[id];
        HolderSpan span;
        span.node = id;
        span.path = h.path;
        span.directory = h.directory;
        span.system = h.system;
        span.size = h.size;
        span.first_place = place;
        return span;
    }

    const host::ExfatVolume& volume_;
    const host::ExfatGeometry& g_;
    ExfatOwners owners_;
    // Refers to owners_, so it is declared after it.
    ExfatPlaces places_{owners_};
};

// Writes one report. What is asked passes through three stores on its way out: probes_ until a
// batch is resolved, pending_ until a line comes that does not carry it on, and buffer_ until
// enough text has gathered. go() empties them in that order at the end.
class OwnerRun {
  public:
    OwnerRun(OwnerVolume& volume, const OwnerQuery& query, bool json, std::FILE* out)
        : volume_(volume), query_(query), json_(json), out_(out) {}

    // Gives the exit status, with the reason in `error` on failure. A failed check ends the run
    // before anything is written; a failed write or a late read error shows only after the report
    // has been put out.
    int go(std::string& error, const CheckProgress& progress) {
        error = volume_.check(progress);
        if (!error.empty()) return exit_status::kFailure;
        begin();
        for (const UnitRange& range : merged(query_.ranges)) {
            if (query_.unit == OwnerUnit::Cluster) {
                clusters(range);
            } else {
                sectors(range);
            }
        }
        // The last batch is seldom full, and resolving it adds lines, so this comes before the
        // last pending line is written.
        resolve_probes();
        if (pending_) write_line(*pending_);
        finish();
        // A full disk may show only when the stream passes its own buffer on, so the flush is
        // tested as well as the writes before it.
        if (std::fflush(out_) != 0 || std::ferror(out_)) note_failure();
        if (write_error_ != 0) {
            error = std::string("cannot write the report: ") + std::strerror(write_error_);
            return exit_status::kFailure;
        }
        // The FAT is read again in pieces for the answers; one that failed this time read
        // as free, so the report cannot stand.
        if (const std::string late = volume_.late_error(); !late.empty()) {
            error = late;
            return exit_status::kFailure;
        }
        return exit_status::kDone;
    }

  private:
    // --- What is asked -------------------------------------------------------------------

    void clusters(const UnitRange& range) {
        // Splits the range into up to three parts in ascending order. With 10 as the last cluster,
        // 0-12 gives 0-1 as reserved, a probe for each of 2 to 10, and 11-12 as outside.
        const uint64_t last = volume_.last_cluster();
        if (range.first < host::kFirstDataCluster) {
            fixed(range.first, std::min<uint64_t>(range.last, host::kFirstDataCluster - 1),
                  Answer::Reserved);
        }
        const uint64_t from = std::max<uint64_t>(range.first, host::kFirstDataCluster);
        // The counter has 64 bits, and the loop stops at the volume's last cluster, so a huge end
        // of the range costs no time and no cluster number is cut by the cast.
        for (uint64_t c = from; c <= std::min(range.last, last); ++c) {
            add_probe({static_cast<uint32_t>(c), c, c, 0, volume_.cluster_bytes() - 1});
        }
        // The range may itself begin past the last cluster, and then no unit before its start may
        // be named.
        if (range.last > last) fixed(std::max(range.first, last + 1), range.last, Answer::Outside);
    }

    // The range counts sectors from the start of the source, while regions count bytes from the
    // start of the volume; `start` leads from one to the other. A sector that two regions share
    // gets a line from each.
    void sectors(const UnitRange& range) {
        const uint64_t unit = kOwnerSectorBytes;
        const uint64_t start = query_.volume_first_byte;
        const uint64_t total = volume_.total_bytes();
        const uint64_t first_inside = start / unit;
        // The last sector that the volume touches: with the volume at byte 1048576 and 1474560
        // bytes long, sectors 2048 to 4927. Taking at least 1 byte keeps the subtraction from
        // wrapping when both `start` and `total` are 0.
        const uint64_t last_inside = (start + std::max<uint64_t>(total, 1) - 1) / unit;
        if (range.first < first_inside) {
            fixed(range.first, std::min(range.last, first_inside - 1), Answer::Outside);
        }
        const uint64_t from = std::max(range.first, first_inside);
        const uint64_t to = std::min(range.last, last_inside);
        if (from <= to) {
            for (const Region& region : volume_.regions()) {
                // An empty stretch has no last byte, and end_byte - 1 would name a sector before
                // it.
                if (region.end_byte <= region.first_byte) continue;
                // Cuts the region's sectors to those asked for; a region that lies wholly outside
                // them comes out with a > b.
                const uint64_t a = std::max(from, (start + region.first_byte) / unit);
                const uint64_t b = std::min(to, (start + region.end_byte - 1) / unit);
                if (a > b) continue;
                if (region.answer != Answer::Held) {
                    fixed(a, b, region.answer, region.fat);
                    continue;
                }
                // Volume bytes of units a to b, within the data area.
                const uint64_t byte_a = std::max(a * unit, start + region.first_byte) - start;
                // b * unit + unit is one past sector b. The smaller of that and the region's end,
                // less 1, is the last byte asked for.
                const uint64_t byte_b =
                    std::min(b * unit + unit, start + region.end_byte) - start - 1;
                const uint64_t cb = volume_.cluster_bytes();
                const uint64_t c_first = (byte_a - region.first_byte) / cb;
                const uint64_t c_last = (byte_b - region.first_byte) / cb;
                // One probe for each cluster touched. With clusters of 4096 bytes, bytes 1024 to
                // 5119 of the data area give offsets 1024-4095 of the first cluster and 0-1023 of
                // the second.
                for (uint64_t k = c_first; k <= c_last; ++k) {
                    const uint64_t cs = region.first_byte + k * cb;
                    const uint64_t p0 = std::max(byte_a, cs);
                    const uint64_t p1 = std::min(byte_b, cs + cb - 1);
                    // `k` counts the data area's clusters from 0, while cluster numbers begin at
                    // kFirstDataCluster. The units are turned back into sectors of the source,
                    // which is why `start` is added again.
                    add_probe({static_cast<uint32_t>(k + host::kFirstDataCluster),
                               (start + p0) / unit, (start + p1) / unit, p0 - cs, p1 - cs});
                }
            }
        }
        if (range.last > last_inside) {
            fixed(std::max(range.first, last_inside + 1), range.last, Answer::Outside);
        }
    }

    // Adds a line for units that need no lookup. The waiting probes lie before these units, so
    // they are resolved first; otherwise their lines would come out after this one.
    void fixed(uint64_t first, uint64_t last, Answer answer, uint32_t fat = 0) {
        resolve_probes();
        Line line;
        line.first = first;
        line.last = last;
        line.answer = answer;
        line.fat = fat;
        add_line(std::move(line));
    }

    void add_probe(const Probe& probe) {
        probes_.push_back(probe);
        // Bounds the memory: a query over a whole volume holds at most kBatch probes and their
        // answers at a time.
        if (probes_.size() >= kBatch) resolve_probes();
    }

    // --- The answers ---------------------------------------------------------------------

    void resolve_probes() {
        if (probes_.empty()) return;
        // Two parts of one cluster may be asked apart (two sectors of it).
        std::vector<uint32_t> unique;
        // Probes come in ascending order of cluster, so a repeat can only stand next to its like.
        // That also leaves `unique` sorted, as answers() and the search below need it.
        for (const Probe& p : probes_) {
            if (unique.empty() || unique.back() != p.cluster) unique.push_back(p.cluster);
        }
        const std::vector<ClusterAnswer> answers = volume_.answers(unique);
        for (const Probe& p : probes_) {
            // answers() gives one answer for each entry of `unique`, in the same order, so the
            // position found there is the index here. The search cannot miss, since each probe's
            // cluster was put in.
            const ClusterAnswer& a = answers[static_cast<size_t>(
                std::lower_bound(unique.begin(), unique.end(), p.cluster) - unique.begin())];
            Line line;
            line.first = p.first;
            line.last = p.last;
            // When clusters are asked for, the units already are the cluster numbers and are not
            // named a second time.
            line.in_data = query_.unit == OwnerUnit::Sector;
            line.first_cluster = line.last_cluster = p.cluster;
            line.answer = a.answer;
            line.lost_head = a.lost_head;
            line.value = a.value;
            for (const HolderSpan& h : a.holders) line.holders.push_back(span_of(h, p));
            add_line(std::move(line));
        }
        probes_.clear();
    }

    // `h` over the bytes of its cluster that `p` asks for.
    HolderSpan span_of(const HolderSpan& h, const Probe& p) const {
        HolderSpan span = h;
        span.last_place = h.first_place;
        // Each place before this one stands for a full cluster of the holder's data, so place 2
        // with clusters of 4096 bytes begins at byte 8192.
        const uint64_t base = h.first_place * volume_.cluster_bytes();
        span.first_byte = base + p.offset_first;
        span.last_byte = base + p.offset_last;
        // For a file of 5000 bytes in clusters of 4096, place 1 covers 4096-8191 and is cut to
        // 4999, while place 2 starts past the size and has no bytes. A directory is not cut,
        // whatever its size says.
        span.has_bytes = h.directory || span.first_byte < h.size;
        if (!h.directory && span.has_bytes) span.last_byte = std::min(span.last_byte, h.size - 1);
        // Fixed values, so that extend() and the writers do not meet offsets that lie past the
        // file.
        if (!span.has_bytes) span.first_byte = span.last_byte = 0;
        return span;
    }

    // Holds back just the newest line, since only the next one can carry it on. A file in one run
    // of a thousand clusters thus becomes one line.
    void add_line(Line line) {
        if (pending_ && continues(*pending_, line)) {
            extend(*pending_, line);
            return;
        }
        if (pending_) write_line(*pending_);
        pending_ = std::move(line);
    }

    // --- Writing -------------------------------------------------------------------------

    void write(const std::string& text) {
        // Gathers small pieces of text so that fwrite is called for about 64 KiB at a time.
        buffer_ += text;
        if (buffer_.size() >= (1 << 16)) flush_buffer();
    }

    void flush_buffer() {
        // After a failed write nothing more is sent, yet the buffer is still emptied, so the rest
        // of the run does not pile up text in memory.
        if (!buffer_.empty() && write_error_ == 0 &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) {
            note_failure();
        }
        buffer_.clear();
    }

    void note_failure() {
        // Keeps the first failure, which is the one worth telling. EIO stands in when errno is 0,
        // since write_error_ must not be 0 after a failure.
        if (write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
    }

    static std::string dump(const json& value) {
        // Gives compact JSON on one line. Paths and source names may hold bytes that are not valid
        // UTF-8; the `replace` handler puts a replacement character there, where the default would
        // throw.
        return value.dump(-1, ' ', false, json::error_handler_t::replace);
    }

    std::string source_text() const { return host::printable(query_.source_name, true); }

    // Writes what comes before the lines. It needs the check to be done and must come before the
    // first line, which in JSON goes into the array opened here.
    void begin() {
        const char* type = volume_.type();
        if (json_) {
            json head;
            head["report"] = "owner";
            head["format"] = kOwnerJsonFormat;
            head["type"] = type;
            head["unit"] = query_.unit == OwnerUnit::Cluster ? "cluster" : "sector";
            head["cluster_bytes"] = volume_.cluster_bytes();
            // The sector fields count from the start of the source, like the lines' units, and so
            // include the volume's own offset.
            if (query_.unit == OwnerUnit::Sector) {
                head["sector_bytes"] = kOwnerSectorBytes;
                head["volume_start_sector"] = query_.volume_first_byte / kOwnerSectorBytes;
                head["data_start_sector"] =
                    (query_.volume_first_byte + volume_.data_first_byte()) / kOwnerSectorBytes;
            }
            if (query_.ddrescue) {
                head["ddrescue"] = {{"map", query_.summary.map_name},
                                    {"areas", query_.summary.areas},
                                    {"bytes", query_.summary.bytes}};
            }
            std::string text = dump(head);
            // Takes off the head's closing brace so that the "lines" array can follow inside the
            // same object. Lines are then written as they come rather than gathered in one JSON
            // value; finish() closes both the array and the object.
            text.pop_back();
            write(text + ",\n\"lines\": [");
            return;
        }
        std::string text;
        if (query_.ddrescue) {
            text += "ddrescue map " + host::printable(query_.summary.map_name, true) + ": " +
                    std::to_string(query_.summary.areas) +
                    (query_.summary.areas == 1 ? " area" : " areas") + " not finished, " +
                    std::to_string(query_.summary.bytes) + " bytes\n";
        }
        if (query_.unit == OwnerUnit::Cluster) {
            // Of the type names only "exFAT" begins with a small e, and it takes "an".
            text += "Clusters of " + source_text() + (type[0] == 'e' ? ", an " : ", a ") + type +
                    " volume of " + std::to_string(volume_.cluster_count()) + " clusters (" +
                    span_text(host::kFirstDataCluster, volume_.last_cluster()) + ") of " +
                    std::to_string(volume_.cluster_bytes()) + " bytes\n";
        } else {
            text += "Sectors of 512 bytes, counted from the start of " + source_text() + "; the " +
                    type + " volume begins at sector " +
                    std::to_string(query_.volume_first_byte / kOwnerSectorBytes) +
                    ", its clusters of " + std::to_string(volume_.cluster_bytes()) +
                    " bytes at sector " +
                    std::to_string((query_.volume_first_byte + volume_.data_first_byte()) /
                                   kOwnerSectorBytes) +
                    "\n";
        }
        write(text);
    }

    void write_line(const Line& line) {
        // Counted before the line is formatted, because json_line() takes a count of 1 to mean the
        // first record.
        ++line_count_;
        if (query_.ddrescue) count_hits(line);
        write(json_ ? json_line(line) : text_line(line));
    }

    // Adds the line to the totals of each of its holders. Merged ranges name no unit twice, so
    // bytes are not counted again for a unit asked for in two ranges.
    void count_hits(const Line& line) {
        for (const HolderSpan& h : line.holders) {
            // Made even when the line has no bytes, so a file that was touched only past its size
            // is still listed, with 0 bytes hit.
            Hit& hit = hits_[h.node];
            hit.path = h.path;
            hit.directory = h.directory;
            hit.size = h.size;
            // Both ends are included, hence the 1: bytes 4096-4999 are 904.
            if (h.has_bytes) hit.bytes += h.last_byte - h.first_byte + 1;
        }
    }

    std::string text_line(const Line& line) const {
        std::string text = span_text(line.first, line.last) + ": ";
        // Sectors come first, then the clusters they lie in, as in "2080-2087: cluster 5: ".
        if (line.in_data) {
            text += (line.first_cluster == line.last_cluster ? "cluster " : "clusters ") +
                    span_text(line.first_cluster, line.last_cluster) + ": ";
        }
        switch (line.answer) {
            case Answer::Held:
                if (line.holders.size() > 1) text += "cross-link: ";
                for (size_t i = 0; i < line.holders.size(); ++i) {
                    if (i > 0) text += "; ";
                    text += holder_text(line.holders[i]);
                }
                break;
            case Answer::LostChain:
                text += "lost chain from cluster " + std::to_string(line.lost_head);
                break;
            case Answer::Unclaimed: {
                const int digits = volume_.value_digits();
                char value[24];
                // Padded with zeros to the width of the volume's FAT entries: the value 5 on FAT16
                // is written as 0005h.
                std::snprintf(value, sizeof value, "%0*" PRIX32 "h", digits, line.value);
                text += std::string("claimed by nothing (FAT value ") + value + ")";
                break;
            }
            case Answer::Fat:
                text += "FAT " + std::to_string(line.fat);
                break;
            default:
                text += answer_name(line.answer);
                break;
        }
        return text + "\n";
    }

    // Describes one holder. A system holder gets no word before its path, since it is neither a
    // file nor a directory of the user's.
    static std::string holder_text(const HolderSpan& h) {
        std::string text = std::string(h.system      ? ""
                                       : h.directory ? "directory "
                                                     : "file ") +
                           host::printable(h.path, true);
        text += h.first_place == h.last_place ? ", place " : ", places ";
        // Places are kept from 0 and shown from 1, so 0 to 2 reads "places 1-3". Bytes are shown
        // from 0, as they are kept.
        text += span_text(h.first_place + 1, h.last_place + 1) + " of its chain, ";
        if (!h.has_bytes) return text + "past its size of " + std::to_string(h.size) + " bytes";
        return text + (h.first_byte == h.last_byte ? "byte " : "bytes ") +
               span_text(h.first_byte, h.last_byte);
    }

    // One record for each line. The keys after "answer" appear only for the answers they belong
    // to, so a reader must look at "answer" first.
    std::string json_line(const Line& line) const {
        json record;
        record["first"] = line.first;
        record["last"] = line.last;
        // "cross-link" exists only in the output; a reader finds "holders" under both it and
        // "held".
        record["answer"] = line.answer == Answer::Held && line.holders.size() > 1
                               ? "cross-link"
                               : answer_name(line.answer);
        if (line.in_data) {
            record["clusters"] = {{"first", line.first_cluster}, {"last", line.last_cluster}};
        }
        if (line.answer == Answer::Held) {
            json holders = json::array();
            for (const HolderSpan& h : line.holders) {
                json holder;
                holder["path"] = h.path;
                holder["directory"] = h.directory;
                holder["size"] = h.size;
                holder["first_place"] = h.first_place + 1;
                holder["last_place"] = h.last_place + 1;
                // Null rather than 0, because byte 0 is a real offset and would read as the start
                // of the file.
                holder["first_byte"] = h.has_bytes ? json(h.first_byte) : json(nullptr);
                holder["last_byte"] = h.has_bytes ? json(h.last_byte) : json(nullptr);
                holders.push_back(std::move(holder));
            }
            record["holders"] = std::move(holders);
        } else if (line.answer == Answer::LostChain) {
            record["lost_chain"] = line.lost_head;
        } else if (line.answer == Answer::Unclaimed) {
            // Written as a plain number, unlike the hex digits in the text.
            record["value"] = line.value;
        } else if (line.answer == Answer::Fat) {
            record["fat"] = line.fat;
        }
        // The separator goes before each record, so no comma is left over after the last one,
        // whichever that turns out to be.
        return (line_count_ == 1 ? "\n" : ",\n") + dump(record);
    }

    // Writes what follows the last line and empties the buffer. The pending line must have been
    // written by now, since it counts in "line_count" and in the hits.
    void finish() {
        std::vector<const Hit*> hits;
        for (const auto& [node, hit] : hits_) hits.push_back(&hit);
        // hits_ is ordered by node, so pointers to its entries are sorted by path instead. They
        // stay valid because nothing is added to hits_ any more.
        std::sort(hits.begin(), hits.end(),
                  [](const Hit* a, const Hit* b) { return a->path < b->path; });
        if (json_) {
            // Closes the array that begin() opened. The count can stand only here, as it is not
            // known until the lines have been joined.
            std::string text = "\n],\n\"line_count\": " + std::to_string(line_count_);
            if (query_.ddrescue) {
                json files = json::array();
                for (const Hit* hit : hits) {
                    files.push_back({{"path", hit->path},
                                     {"directory", hit->directory},
                                     {"size", hit->size},
                                     {"bytes_hit", hit->bytes}});
                }
                text += ",\n\"files_hit\": " + dump(files);
            }
            write(text + "}\n");
        } else if (query_.ddrescue) {
            std::string text = hits.empty() ? "Files hit: none\n" : "Files hit:\n";
            for (const Hit* hit : hits) {
                text += "  " + std::string(hit->directory ? "directory " : "file ") +
                        host::printable(hit->path, true) + ": " + std::to_string(hit->bytes) +
                        (hit->directory ? " bytes"
                                        : " of its " + std::to_string(hit->size) + " bytes") +
                        "\n";
            }
            write(text);
        }
        // go() tests the stream right after this, so no text may stay behind in the buffer.
        flush_buffer();
    }

    struct Hit {
        std::string path;
        bool directory = false;
        uint64_t size = 0;
        // How much of the holder's data lies in the units asked for.
        uint64_t bytes = 0;
    };

    OwnerVolume& volume_;
    const OwnerQuery& query_;
    bool json_;
    std::FILE* out_;
    std::vector<Probe> probes_;
    std::optional<Line> pending_;
    // Filled only for a query from a ddrescue map; one entry for each node, over all lines.
    std::map<uint32_t, Hit> hits_;
    std::string buffer_;
    uint64_t line_count_ = 0;
    // The errno of the first failed write; 0 while none has failed.
    int write_error_ = 0;
};

}  // namespace

// Reports on a FAT volume. `owners` stands here because OwnerRun keeps only a reference to it, as
// it does to `query`.
int run_owner(const host::FatVolume& volume, const OwnerQuery& query, bool json, std::FILE* out,
              std::string& error, const CheckProgress& progress) {
    FatOwnerVolume owners(volume);
    return OwnerRun(owners, query, json, out).go(error, progress);
}

// The same run for an exFAT volume; only the source of the answers differs.
int run_exfat_owner(const host::ExfatVolume& volume, const OwnerQuery& query, bool json,
                    std::FILE* out, std::string& error, const CheckProgress& progress) {
    ExfatOwnerVolume owners(volume);
    return OwnerRun(owners, query, json, out).go(error, progress);
}

}  // namespace zv::batch

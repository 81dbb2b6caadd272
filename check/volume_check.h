// The check of a FAT12, FAT16 or FAT32 volume: what it is, how its clusters are used, every
// file and directory with its chain, and every fault of the FAT and the directory tree.
//
// The FAT that counts is the active one: the first, or on FAT32 with mirroring off the one
// that BPB_ExtFlags names. It is read in pieces as the walk needs them, never copied
// whole; per cluster the check keeps one owner word and a bit, and only the owner words
// that the walk writes take memory. Files and directories are handed to a listener as the
// walk meets them, so no list of every file's clusters is ever held. A volume whose
// tables do not fit in the memory the process may have ends the check with an error.
//
// Every walk is bounded by the clusters it claims: a cluster belongs to at most one file
// or directory, so a loop, a cross-link or a directory that holds its own ancestor ends
// the walk with a fault, never with a hang.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/fat/fat_layout.h"
#include "host/fat/fat_volume.h"

namespace zv::batch {

class OwnerTable;
struct ExfatFacts;

// Clusters `first` to `last`, in that order, one after another on the volume.
struct ClusterRun {
    uint32_t first = 0;
    uint32_t last = 0;
    bool operator==(const ClusterRun&) const = default;
};

// How the FAT copies were held against the active one.
enum class FatComparison {
    Agree,         // every entry of every copy equals the active FAT's
    Differ,        // some entries differ; each is a fault
    OneFat,        // there is only one FAT: nothing to compare
    MirroringOff,  // FAT32 with mirroring off: the copies may differ by design
};

// The volume as the check found it, before the walk of its directories.
struct VolumeFacts {
    host::FatLayout layout;
    uint32_t active_fat = 0;  // counted from 0, as BPB_ExtFlags counts
    FatComparison comparison = FatComparison::Agree;
    // Data clusters by their entry in the active FAT; they add up to the cluster count,
    // or to fewer when the FAT could not be read whole: then they count the entries read.
    // `reserved` holds the value 0001h; `used` is every other value, broken links too.
    uint64_t free = 0;
    uint64_t used = 0;
    uint64_t bad = 0;
    uint64_t reserved = 0;
};

// One file or directory as the walk meets it. The root is met first, as "/".
struct CheckedEntry {
    // UTF-8, parts joined by "/", each its long name where it has one. Names keep their
    // control characters (bytes below 20h stand for themselves, not for CP437 glyphs), so
    // that each report can show them its own way.
    std::string path;
    std::string long_name;   // UTF-8; empty when the entry has no valid long name
    std::string short_name;  // UTF-8, the 8.3 name as "NAME.EXT"; empty for the root
    bool directory = false;
    uint64_t size = 0;  // as recorded; FAT directories record 0, exFAT's their DataLength
    uint32_t first_cluster = 0;
    uint64_t cluster_count = 0;  // the clusters of its chain that are its own
    std::vector<ClusterRun> fragments;
};

enum class FaultKind {
    CrossLink,      // a chain runs into a cluster of another file or directory
    Loop,           // a chain runs back into itself
    RunsIntoFree,   // a link (or a start cluster) names a free cluster
    RunsIntoBad,    // a link (or a start cluster) names a bad cluster
    OutOfRange,     // a link (or a start cluster) above the last cluster, below bad
    ChainTooLong,   // a file's chain holds clusters past its size
    ChainTooShort,  // a file's chain ends before its size; a directory without clusters
    LostChain,      // used clusters that no file or directory reaches
    ReservedValue,  // an entry holds 0001h
    CopiesDiffer,   // an entry of a FAT copy differs from the active FAT
    DirectoryLoop,  // a directory holds itself or one of its ancestors
    NoActiveFat,    // BPB_ExtFlags names a FAT that the volume does not have
    // exFAT's own, each with the reader's line in `note`:
    FreeInBitmap,       // a cluster that a file holds and the allocation bitmap marks free
    LostClusters,       // clusters the bitmap marks used that nothing holds
    BadBootRegion,      // the main boot region is bad; the backup was used
    BadMediaEntries,    // FAT entries 0 and 1 are not the media entries
    BadBitmap,          // the allocation bitmap is missing, short or unreadable
    BadUpCaseTable,     // the up-case table is missing or unreadable
    BadUpCaseChecksum,  // the up-case table does not sum to its TableChecksum
    BrokenEntrySet,     // an entry set without its stream or name entries
    BadSetChecksum,     // an entry set that does not sum to its SetChecksum
    BadNameHash,        // a name whose hash is not its NameHash
    ValidDataLength,    // ValidDataLength above DataLength
    Unreadable,         // a read error or the image's end inside the volume
};

// The fault's name as reports give it: "cross-link", "runs into a free cluster", ...
const char* fault_name(FaultKind kind);

// What holds a cluster under one FAT copy, by the chains that copy gives.
struct CopyOwner {
    enum class Kind {
        // `paths`: every file or directory whose chain, followed through the copy, leads
        // to it, even where the copy's entry there is free or bad (as its value shows)
        Held,
        LostChain,    // used, but no file or directory leads to it
        Free,         // nothing leads to it, and the copy's entry is free
        Bad,          // nothing leads to it, and the copy's entry is bad
        Unclaimed,    // nothing leads to it, and the copy's entry holds 0001h
        Reserved,     // entries 0 and 1, the FAT's own
        NotFollowed,  // the copy's chains were too tangled to follow within the check's time
    };
    Kind kind = Kind::Free;
    std::vector<std::string> paths;
    // LostChain under the active FAT: the chain's first cluster. Under another copy the
    // lost chains are not searched, so none is named.
    std::optional<uint32_t> lost_chain;
};

// One file or directory entry of a lost directory, with how far its chain runs.
struct LostDirectoryEntry {
    std::string long_name;   // UTF-8; empty when it has no valid long name
    std::string short_name;  // UTF-8, "NAME.EXT"
    bool directory = false;
    uint32_t size = 0;
    uint32_t first_cluster = 0;
    // The clusters of its chain, followed through the active FAT for as long as they are
    // held by whatever holds its first cluster.
    uint64_t clusters = 0;
    // True when that chain ends on an end of chain, no file or directory that the walk
    // reached holds any of it, and a file's chain has just the clusters its size needs.
    bool whole = false;
};

// A lost chain whose first cluster holds a directory: a "." entry that names that cluster.
struct LostDirectory {
    uint32_t first_cluster = 0;
    // Its ".." entry's cluster (0 for the root); nothing when the second slot is no "..".
    std::optional<uint32_t> parent_cluster;
    // The path of the directory that the walk reached and that starts at the parent
    // cluster ("/" for the root); empty when there is none.
    std::string parent_path;
    bool parent_lost = false;  // the parent cluster is the first of another lost chain
    std::vector<LostDirectoryEntry> entries;  // in the order they stand, "." and ".." left out
};

struct Fault {
    FaultKind kind = FaultKind::Loop;
    // The clusters the fault names, ascending, each once: what --mark-faults marks.
    std::vector<ClusterRun> clusters;
    // The files and directories it concerns, by path: both for a cross-link.
    std::vector<std::string> paths;
    // The link at fault: from `from` (nothing for a start cluster) to `to`. For a loop,
    // `from` turns back to `to`; for a reserved value, `from` is the entry.
    std::optional<uint32_t> from;
    std::optional<uint32_t> to;
    // CopiesDiffer: each FAT's value of the entry, FAT 0 first. ChainTooLong and
    // ChainTooShort: the size and the clusters that it needs, then those the chain has.
    std::vector<uint64_t> values;
    // exFAT: the entry set's byte offset in the volume, where the fault is in one; and the
    // reader's line that names the field and its value.
    std::optional<uint64_t> entry_offset;
    std::string note;
    // CopiesDiffer: what holds the entry's cluster under each FAT, FAT 0 first; empty when
    // the check stopped before its walk was over.
    std::vector<CopyOwner> owners;
    // LostChain: set when the chain's first cluster holds a directory.
    std::optional<LostDirectory> lost_directory;
};

// How the files and the free space lie on the volume.
struct Contiguity {
    uint64_t fragmented_files = 0;  // files (not directories) in more than one fragment
    // The runs of free clusters by the active FAT, over the entries that were read.
    uint64_t free_runs = 0;
    uint64_t largest_free_run = 0;        // its clusters; 0 when no cluster is free
    uint32_t largest_free_run_first = 0;  // its first cluster; the lowest of equal runs
};

struct CheckResult {
    VolumeFacts facts;
    std::vector<Fault> faults;
    Contiguity contiguity;
    // Set when a read failed (a FAT or a directory cut short, an I/O error): the check is
    // then incomplete, and `faults` holds what was found before.
    std::string error;
    bool clean() const { return error.empty() && faults.empty(); }
};

// What the walk hands on while it runs. Both are called from check_volume, in order.
class CheckListener {
  public:
    virtual ~CheckListener() = default;
    // Once, after the FATs are read and before the directories are walked; also when a
    // FAT could not be read whole, and then nothing follows.
    virtual void on_volume(const VolumeFacts& facts) = 0;
    // In place of on_volume() for an exFAT volume.
    virtual void on_exfat_volume(const ExfatFacts& facts) { (void)facts; }
    // Each piece of the active FAT as the scan of its entries reads it, before
    // on_volume(): in order from entry 0, each where the one before ended, values[0]
    // being entry `first`, every value masked to the type's bits. `values` lives only for
    // the call. A listener that folds the FAT into something of its own needs no read of
    // the FAT then.
    virtual void on_fat_piece(uint32_t first, std::span<const uint32_t> values) {
        (void)first;
        (void)values;
    }
    // For exFAT, each piece of the FAT and of the allocation bitmap as the count of the
    // clusters reads them, before the directories are walked: in order from the first
    // heap cluster, each where the one before ended, values[i] being cluster `first` + i's
    // FAT entry and bit i % 8 of bitmap[i / 8] its bit; `any_bad` tells whether one of
    // `values` is the bad value. A piece that the image could not give whole is left out,
    // so a listener that finds a gap knows that it missed some. Both spans live only for
    // the call.
    virtual void on_exfat_piece(uint32_t first, std::span<const uint32_t> values,
                                std::span<const uint8_t> bitmap, bool any_bad) {
        (void)first;
        (void)values;
        (void)bitmap;
        (void)any_bad;
    }
    // For each file and directory, root first, each directory's entries together in the
    // order they stand, subdirectories after them. `entry` lives only for the call.
    virtual void on_entry(const CheckedEntry& entry) = 0;
};

// The check's passes, in the order they run.
enum class CheckPhase {
    ReadingFats,  // every FAT copy, end to end
    ScanningFat,  // the active FAT's entries, each on its own
    WalkingTree,  // the directory tree and every chain
    LostChains,   // the used clusters that the walk did not reach
};

// The phase as a progress line names it: "reading the FATs", ...
const char* phase_name(CheckPhase phase);

// Told how far the check has come: `done` of `total` in `phase`. Called a few thousand
// times on the largest volume, never per cluster.
using CheckProgress = std::function<void(CheckPhase phase, uint64_t done, uint64_t total)>;

// Checks `volume` through its active FAT and its directory tree. `listener`, when given,
// sees the facts and every entry as they are found; `owners`, when given, is filled with
// who holds each cluster once the walk has read the whole volume (it stays empty when the
// check ends with an error); `progress` is told how far each phase has come. Reads only;
// never throws for any content of the volume.
CheckResult check_volume(const host::FatVolume& volume, CheckListener* listener = nullptr,
                         OwnerTable* owners = nullptr, const CheckProgress& progress = {});

// Every cluster that `faults` name, ascending, each once: the clusters --mark-faults marks.
std::vector<uint32_t> fault_clusters(const std::vector<Fault>& faults);

// `runs` as the reports write them: "4-13 17 20-21", a lone cluster without its dash.
std::string format_runs(const std::vector<ClusterRun>& runs);

}  // namespace zv::batch

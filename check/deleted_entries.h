// What a deleted directory entry left behind, and what would come back from it: the
// entry as it stands (name, size, start cluster, dates), the clusters that a recovery
// would take in the order it takes them, what each of those clusters is now, and a
// verdict. Nothing here depends on how a file system lays its entries out; a scanner of
// each file system fills it in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "check/volume_check.h"

namespace zv::batch {

// What a cluster that a recovery would take is now.
enum class TakenState {
    Free,  // nothing holds it: its bytes are most likely still the deleted entry's
    Held,  // a file or directory of the live tree holds it
    Used,  // used by no file or directory: a lost chain or a stray value
    Bad,   // marked bad: read as it stands
};

// "free", "held", "used", "bad": as the JSON report names them.
const char* taken_state_name(TakenState state);

// Clusters that follow one another in the recovery and are all in one state (and, when
// held, held by one file or directory).
struct TakenRun {
    ClusterRun clusters;
    TakenState state = TakenState::Free;
    std::string holder;  // Held: the path of the first file or directory that claimed them
    bool operator==(const TakenRun&) const = default;
};

enum class DeletedVerdict {
    Recoverable,        // every cluster taken is free
    PartlyOverwritten,  // some are free or bad, some are not free
    Overwritten,        // every cluster taken belongs to something else now
    NoStartCluster,     // the entry names no cluster of the volume, yet it had data
};

// "recoverable", "partly overwritten", "overwritten", "no start cluster".
const char* verdict_name(DeletedVerdict verdict);

// How the first letter of a deleted entry's name stands.
enum class FirstLetter {
    Kept,      // the name is whole (an exFAT entry set, or an entry inside a deleted directory)
    Restored,  // the long name that stood before the entry gives it back
    Lost,      // shown as "?"
};

const char* first_letter_name(FirstLetter letter);

struct DeletedEntry {
    uint64_t number = 0;  // from 1, in the order of the report
    // UTF-8, parts joined by "/"; names keep their control characters, as the check's do.
    std::string path;
    std::string long_name;   // empty when none could be read
    std::string short_name;  // with "?" for a lost first letter; empty on exFAT, which has none
    FirstLetter first_letter = FirstLetter::Lost;
    bool directory = false;
    uint64_t size = 0;  // as recorded; directories record 0 on FAT, their length on exFAT
    // exFAT's ValidDataLength: what lies past it was never written and reads as zeros.
    std::optional<uint64_t> valid_data_length;
    uint32_t start_cluster = 0;
    // The start cluster may be only the low half of the real one: some systems clear the
    // high half when they delete an entry, so the real start may lie higher.
    bool start_possibly_cut = false;
    // "YYYY-MM-DD HH:MM:SS" as recorded, local time (FAT's access date alone: "YYYY-MM-DD");
    // empty when not recorded.
    std::string modified;
    std::string created;
    std::string accessed;
    // The clusters a recovery would take, in the order it takes them.
    std::vector<TakenRun> taken;
    // The clusters that the recovery would need past the last cluster of the volume.
    uint64_t clusters_past_end = 0;
    // A deleted directory whose first cluster no longer holds its entries: none of what
    // stood in it can be listed.
    bool listing_lost = false;
    DeletedVerdict verdict = DeletedVerdict::Recoverable;

    // The clusters taken, counted; and the distinct holders of the held ones, in order.
    uint64_t taken_count() const;
    std::vector<std::string> holders() const;
};

// The verdict on clusters taken in `taken`, for an entry that has a start cluster.
DeletedVerdict verdict_of(const std::vector<TakenRun>& taken);

}  // namespace zv::batch

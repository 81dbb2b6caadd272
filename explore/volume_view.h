// What the explorer needs to know about a volume, whatever its file system: the class of
// each FAT entry, who holds a cluster, the files and the faults. The explorer's model
// reads the volume only through this, so that another file system plugs in with a view
// of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "explore/file_index.h"

namespace zv::explore {

// The map's pyramid folds the entries into blocks of 2^kMapBlockShift at its lowest level.
inline constexpr unsigned kMapBlockShift = 6;

struct VolumeSummary {
    std::string label;  // as the boot sector records it, trailing blanks cut; may be empty
    std::string type;   // "FAT12", "FAT16", "FAT32", "exFAT"
    uint64_t cluster_count = 0;
    uint64_t cluster_bytes = 0;
    // The entries that the map shows: 0 to the last cluster.
    uint32_t entries = 0;
};

// A fault and the clusters it names (none for some, such as a FAT that is missing).
struct FaultSpot {
    std::string name;                // as the check's report names it: "cross-link", ...
    std::vector<EntryRun> clusters;  // ascending
};

// Where a 512-byte sector of the source lies: in a data cluster, or in a named area.
struct SectorPlace {
    std::optional<uint32_t> cluster;
    std::string area;  // "boot sector", "FAT 1", ... when not in a cluster
};

// Where the cluster at `place` (from 0) of a holder's chain lies in it, for the status
// line: "place 3, bytes 4096-6143", cut to the `size` of a file ("past its size" beyond
// it); a directory's clusters count whole.
std::string place_text(bool directory, uint64_t size, uint64_t place, uint64_t cluster_bytes);

// A holder of a cluster as the status line and the details panel name it.
struct HolderText {
    std::string path;
    std::string where;  // "place 3, bytes 4096-6143"
};

// The names of the faults among `faults` whose clusters hold `cluster`, each once, in the
// order of `faults`.
std::vector<std::string> fault_names_at(const std::vector<FaultSpot>& faults, uint32_t cluster);

// What the status line tells of a cluster after its value and class: its holders, or,
// where none holds it, `state` (what it is instead; may be empty), then the names of its
// faults.
std::string holding_text(const std::vector<HolderText>& held, const std::string& state,
                         const std::vector<std::string>& faults);
// The same as the details panel's lines, added to `lines`.
void add_holding_lines(std::vector<std::string>& lines, const std::vector<HolderText>& held,
                       const std::string& state, const std::vector<std::string>& faults);

class VolumeView {
  public:
    virtual ~VolumeView() = default;

    virtual const VolumeSummary& summary() const = 0;

    // The map characters of entries `first` to `first` + `count` - 1 (all below
    // summary().entries) into `out`: "S" for entries 0 and 1, then "0", "P", "E" or "B"
    // by the entry's value.
    virtual void entry_chars(uint32_t first, uint32_t count, uint8_t* out) = 0;

    // Every entry's map character once, in order, a piece at a time: `take` gets the
    // first entry of each piece and its characters. Views that can read their table
    // faster from end to end than entry by entry do so here.
    using CharSink = std::function<void(uint32_t first, std::span<const uint8_t> chars)>;
    virtual void each_entry_char(const CharSink& take);

    // The strongest map character of each block of 2^kMapBlockShift entries ("B" over "S"
    // over "E" over "P" over "0"), the last block perhaps short, where the view worked them
    // out while it was built; handed over once. Empty otherwise, and the map's blocks are
    // then read through each_entry_char().
    virtual std::vector<uint8_t> take_block_chars() { return {}; }

    // The status line's text of `cluster` (below summary().entries), after its number:
    // its FAT value (each copy's where they differ), its class, and every holder or what
    // it is instead.
    virtual std::string describe(uint32_t cluster) = 0;
    // The same at length, one line each: for the details panel.
    virtual std::vector<std::string> details(uint32_t cluster) = 0;

    // Sector `sector`, counted in 512-byte units from the start of the source as given.
    virtual SectorPlace place_of_sector(uint64_t sector) const = 0;

    // Every file and directory, in the order the walk of the tree met them.
    virtual const FileIndex& files() const = 0;
    virtual const std::vector<FaultSpot>& faults() const = 0;
    // The free clusters that a recovery of a deleted entry would take; empty where the
    // volume's deleted entries are not known.
    virtual const std::vector<EntryRun>& deleted() const = 0;
};

}  // namespace zv::explore

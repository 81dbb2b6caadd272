// The explorer's view of a FAT12, FAT16 or FAT32 volume, from one run of the check: its
// owner table answers who holds a cluster, and the files that the walk met, each with
// its fragments in the order of its chain, answer a cluster's place in its file without
// another walk of the chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "check/owner_table.h"
#include "check/volume_check.h"
#include "explore/volume_view.h"
#include "host/fat/fat_volume.h"

namespace zv::explore {

class FatView : public VolumeView {
  public:
    // Checks `volume` (which must outlive the view), whose first byte lies at
    // `volume_first_byte` in its source. Gives nothing, with one line in `error`, when the
    // check could not read the volume whole. `progress` hears how far the check has come.
    static std::unique_ptr<FatView> build(const host::FatVolume& volume, uint64_t volume_first_byte,
                                          std::string& error,
                                          const batch::CheckProgress& progress = {});

    const VolumeSummary& summary() const override { return summary_; }
    void entry_chars(uint32_t first, uint32_t count, uint8_t* out) override;
    // Folded from the check's own scan of the active FAT, which reads it once for both.
    std::vector<uint8_t> take_block_chars() override { return std::move(block_chars_); }
    std::string describe(uint32_t cluster) override;
    std::vector<std::string> details(uint32_t cluster) override;
    SectorPlace place_of_sector(uint64_t sector) const override;
    const FileIndex& files() const override { return files_; }
    const std::vector<FaultSpot>& faults() const override { return faults_; }
    const std::vector<EntryRun>& deleted() const override { return deleted_; }

  private:
    FatView(const host::FatVolume& volume, uint64_t volume_first_byte)
        : volume_(volume), volume_first_byte_(volume_first_byte) {}
    void index_files();
    std::string value_text(uint32_t cluster);
    std::string class_text(uint32_t cluster);
    std::vector<HolderText> holders(uint32_t cluster);
    // "lost chain at N", "unclaimed" or "" for a cluster that no file holds.
    std::string state_text(uint32_t cluster);
    std::string where_text(bool directory, uint64_t size, uint64_t place) const;

    const host::FatVolume& volume_;
    uint64_t volume_first_byte_;
    batch::OwnerTable owners_;
    VolumeSummary summary_;
    FileIndex files_;
    std::vector<FaultSpot> faults_;
    std::vector<batch::FaultKind> fault_kinds_;  // beside faults_
    std::vector<EntryRun> deleted_;
    std::vector<uint8_t> block_chars_;
    // Every fragment of files_, by its index in files_.all_fragments(), ascending by its
    // first cluster.
    std::vector<uint32_t> owned_;
    // Each FAT copy's value of the entries where the copies differ, FAT 1 first.
    std::unordered_map<uint32_t, std::vector<uint64_t>> copy_values_;
    // The first cluster of each lost chain, by the index of its fault.
    std::unordered_map<size_t, uint32_t> lost_heads_;
};

}  // namespace zv::explore

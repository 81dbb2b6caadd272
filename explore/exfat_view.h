// The explorer's view of an exFAT volume, from one run of its check: the check's owner
// table answers who holds a cluster (the allocation bitmap and the up-case table among
// them), and the map's characters come from the exFAT map, which reads each cluster from
// what holds it and the bitmap rather than from the FAT alone. What the map needs of the
// directory tree is taken from that same walk. The map's blocks are folded from the
// check's own pass over the FAT and the bitmap, and a stretch of characters is read from
// them where they lie as the explorer asks, so that nothing a cluster is kept beside the
// check's own table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/exfat_check.h"
#include "check/exfat_places.h"
#include "explore/volume_view.h"
#include "host/exfat/exfat_volume.h"
#include "map_text/exfat_map.h"

namespace zv::explore {

class ExfatView : public VolumeView {
  public:
    // Checks `volume` (which must outlive the view), whose first byte lies at
    // `volume_first_byte` in its source. Gives nothing, with one line in `error`, when the
    // check or the map could not be read. `progress` hears how far the check has come,
    // which is most of the start.
    static std::unique_ptr<ExfatView> build(const host::ExfatVolume& volume,
                                            uint64_t volume_first_byte, std::string& error,
                                            const batch::CheckProgress& progress = {});

    const VolumeSummary& summary() const override { return summary_; }
    void entry_chars(uint32_t first, uint32_t count, uint8_t* out) override;
    void each_entry_char(const CharSink& take) override;
    std::vector<uint8_t> take_block_chars() override { return std::move(block_chars_); }
    std::string describe(uint32_t cluster) override;
    std::vector<std::string> details(uint32_t cluster) override;
    SectorPlace place_of_sector(uint64_t sector) const override;
    const FileIndex& files() const override { return files_; }
    const std::vector<FaultSpot>& faults() const override { return faults_; }
    // The deleted entries of exFAT are not read here yet.
    const std::vector<EntryRun>& deleted() const override { return deleted_; }

  private:
    // A stretch of map characters read lately, from a multiple of its length on.
    struct CachedStretch {
        uint64_t first = UINT64_MAX;  // none yet
        uint64_t last_used = 0;
        std::vector<uint8_t> chars;
    };

    ExfatView(const host::ExfatVolume& volume, uint64_t volume_first_byte)
        : volume_(volume), volume_first_byte_(volume_first_byte) {}
    // What the map takes from the walk: the runs of files without a FAT chain, and the
    // claimed clusters that the bitmap marks free.
    void take_map_holders(const std::vector<batch::Fault>& faults);
    // The characters of the stretch that starts at `first`, read now unless lately read.
    const std::vector<uint8_t>& stretch_at(uint64_t first);
    std::string value_text(uint32_t cluster) const;
    std::string class_text(uint32_t cluster);
    std::vector<HolderText> holders(uint32_t cluster);
    // "lost" for a cluster that the bitmap marks used and nothing holds, else "".
    std::string state_text(uint32_t cluster) const;

    const host::ExfatVolume& volume_;
    uint64_t volume_first_byte_;
    batch::ExfatOwners owners_;
    VolumeSummary summary_;
    batch::ExfatHolders map_holders_;
    std::unique_ptr<batch::ExfatMapReader> map_reader_;  // reads through map_holders_
    std::array<CachedStretch, 4> stretches_;
    std::vector<uint8_t> block_chars_;  // folded from the check's pass, until taken
    uint64_t reads_ = 0;
    FileIndex files_{false};
    std::vector<FaultSpot> faults_;
    std::vector<EntryRun> deleted_;
    batch::ExfatPlaces places_{owners_};
};

}  // namespace zv::explore

#include "check/deleted_recovery.h"

#include <algorithm>
#include <vector>

namespace zv::batch {

uint64_t recovered_bytes(const DeletedEntry& entry, uint64_t cluster_bytes) {
    const uint64_t whole = entry.taken_count() * cluster_bytes;
    return entry.directory ? whole : std::min(whole, entry.size);
}

std::string read_recovery(const host::FatVolume& volume, const DeletedEntry& entry,
                          const RecoverySink& sink) {
    const host::FatLayout& layout = volume.layout();
    uint64_t left = recovered_bytes(entry, layout.cluster_bytes());
    std::vector<uint8_t> buffer(static_cast<size_t>(layout.cluster_bytes()));
    for (const TakenRun& run : entry.taken) {
        for (uint64_t c = run.clusters.first; c <= run.clusters.last && left > 0; ++c) {
            const std::span<uint8_t> piece(
                buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
            const uint64_t offset = layout.cluster_offset(static_cast<uint32_t>(c));
            const host::ReadOutcome outcome = volume.source().read_at(offset, piece);
            if (!outcome.complete()) {
                return outcome.status == host::ReadStatus::IoError
                           ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
                           : "the image ends at byte " +
                                 std::to_string(
                                     std::min(volume.source().size(), offset + outcome.bytes));
            }
            if (std::string refused = sink(piece); !refused.empty()) return refused;
            left -= piece.size();
        }
    }
    return {};
}

}  // namespace zv::batch

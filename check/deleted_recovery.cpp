/*
 * A deleted entry's clusters are read one by one in recovery order and handed to a sink, which can
 * stop the recovery by giving a reason. Both volume kinds share one loop and differ just in how a
 * cluster number becomes a byte offset. The total is fixed beforehand by recovered_bytes, so the
 * last piece may be shorter than a cluster.
 */
#include "check/deleted_recovery.h"

#include <algorithm>
#include <vector>

namespace zv::batch {
namespace {

// The recovery's bytes from `source`, where `cluster_offset` says each cluster lies; bytes
// at and past `valid_bytes` (when given) are zeros, never read.
template <typename ClusterOffset>
std::string read_clusters(const host::ByteSource& source, uint64_t cluster_bytes,
                          const ClusterOffset& cluster_offset, const DeletedEntry& entry,
                          const RecoverySink& sink) {
    uint64_t left = recovered_bytes(entry, cluster_bytes);
    const uint64_t valid = entry.valid_data_length.value_or(UINT64_MAX);
    uint64_t done = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(cluster_bytes));
    for (const TakenRun& run : entry.taken) {
        // The counter is 64 bits wide, so stepping past the largest 32-bit cluster number cannot
        // wrap and loop forever.
        for (uint64_t c = run.clusters.first; c <= run.clusters.last && left > 0; ++c) {
            const std::span<uint8_t> piece(
                buffer.data(), static_cast<size_t>(std::min<uint64_t>(left, buffer.size())));
            // With clusters of 4096 bytes, size 5000 and valid length 4500, the second piece is
            // 904 bytes: 404 are read and 500 are zeros.
            const uint64_t read =
                done >= valid ? 0 : std::min<uint64_t>(piece.size(), valid - done);
            // The buffer is reused, so without this the tail would still hold the previous
            // cluster's bytes.
            std::fill(piece.begin() + static_cast<std::ptrdiff_t>(read), piece.end(), 0);
            const uint64_t offset = cluster_offset(static_cast<uint32_t>(c));
            const host::ReadOutcome outcome =
                source.read_at(offset, piece.first(static_cast<size_t>(read)));
            if (!outcome.complete()) {
                return outcome.status == host::ReadStatus::IoError
                           ? "I/O error at byte " + std::to_string(offset + outcome.bytes)
                           : "the image ends at byte " +
                                 std::to_string(std::min(source.size(), offset + outcome.bytes));
            }
            if (std::string refused = sink(piece); !refused.empty()) return refused;
            left -= piece.size();
            done += piece.size();
        }
    }
    return {};
}

}  // namespace

// A file of 5000 bytes with two clusters of 4096 gives 5000; with one cluster left to take it
// gives 4096. A directory gives its whole clusters, because its recorded size may be 0.
uint64_t recovered_bytes(const DeletedEntry& entry, uint64_t cluster_bytes) {
    const uint64_t whole = entry.taken_count() * cluster_bytes;
    return entry.directory ? whole : std::min(whole, entry.size);
}

std::string read_recovery(const host::FatVolume& volume, const DeletedEntry& entry,
                          const RecoverySink& sink) {
    const host::FatLayout& layout = volume.layout();
    return read_clusters(
        volume.source(), layout.cluster_bytes(),
        [&](uint32_t c) { return layout.cluster_offset(c); }, entry, sink);
}

std::string read_recovery(const host::ExfatVolume& volume, const DeletedEntry& entry,
                          const RecoverySink& sink) {
    const host::ExfatGeometry& g = volume.geometry();
    return read_clusters(
        volume.source(), g.cluster_bytes(), [&](uint32_t c) { return g.cluster_offset(c); }, entry,
        sink);
}

}  // namespace zv::batch

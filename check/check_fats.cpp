#include "check/check_fats.h"

#include <algorithm>
#include <optional>
#include <span>

#include "check/check_runs.h"
#include "host/fat/active_fat.h"
#include "host/fat/fat_pieces.h"

namespace zv::batch {
namespace {

// Which copies are read, and the fault of a copy number that is not there. With mirroring
// off only the active copy counts, so the others are not even read.
struct CopiesToRead {
    std::vector<uint32_t> copies;  // ascending, the active one among them
    uint32_t active = 0;
    FatComparison comparison = FatComparison::Agree;
    std::optional<Fault> missing;
};

CopiesToRead choose_copies(const host::FatVolume& volume) {
    const host::FatLayout& layout = volume.layout();
    CopiesToRead chosen;
    chosen.comparison = layout.fat_count > 1 ? FatComparison::Agree : FatComparison::OneFat;
    const host::ActiveFat active = host::active_fat(volume);
    if (!active.mirrored) {
        chosen.comparison = FatComparison::MirroringOff;
        chosen.active = active.index;
        if (active.named_copy_missing) {
            Fault missing;
            missing.kind = FaultKind::NoActiveFat;
            missing.values = {active.named, layout.fat_count};
            chosen.missing = std::move(missing);
        }
    }
    for (uint32_t i = 0; i < layout.fat_count; ++i) {
        if (i == chosen.active || chosen.comparison == FatComparison::Agree) {
            chosen.copies.push_back(i);
        }
    }
    return chosen;
}

// The first of `values[from]` to `values[to - 1]` that is not free, or `to`. The free value
// is 0 in every type, so eight entries at a time are free when none has a bit set.
uint32_t free_run_end(const uint32_t* values, uint32_t from, uint32_t to) {
    uint32_t at = from;
    for (; at + 8 <= to; at += 8) {
        uint32_t bits = 0;
        for (uint32_t k = 0; k < 8; ++k) bits |= values[at + k];
        if (bits != 0) break;
    }
    while (at < to && values[at] == 0) ++at;
    return at;
}

// A fault that lies in FAT entry `entry`.
Fault entry_fault(FaultKind kind, uint32_t entry, std::vector<ClusterRun> clusters) {
    Fault fault;
    fault.kind = kind;
    fault.clusters = std::move(clusters);
    fault.from = entry;
    return fault;
}

}  // namespace

std::string fat_read_error(uint32_t copy, const host::ReadOutcome& outcome, uint64_t offset) {
    return "FAT " + std::to_string(copy + 1) +
           (outcome.status == host::ReadStatus::IoError
                ? " cannot be read (I/O error at byte "
                : " is cut short (the image ends before byte ") +
           std::to_string(offset + outcome.bytes) + ")";
}

FatReading read_fats(const host::FatVolume& volume, size_t piece_bytes,
                     const CheckProgress& progress) {
    const host::FatLayout& layout = volume.layout();
    const host::FatTypeTraits& traits = layout.traits();
    CopiesToRead chosen = choose_copies(volume);
    FatReading reading;
    reading.active_fat = chosen.active;
    reading.comparison = chosen.comparison;
    if (chosen.missing) reading.faults.push_back(std::move(*chosen.missing));

    const uint32_t entries = layout.last_cluster() + 1;
    const uint64_t fat_size = uint64_t{layout.sectors_per_fat} * layout.bytes_per_sector;
    const uint64_t needed = std::min(traits.fat_bytes(entries), fat_size);
    const std::vector<uint32_t>& copies = chosen.copies;
    // One piece of each copy, with room past it for the last FAT12 entry's second byte,
    // which may lie past `needed` and reads as zero.
    std::vector<host::PageBuffer> buffers;
    for (size_t k = 0; k < copies.size(); ++k)
        buffers.push_back(host::page_buffer(piece_bytes + 4));
    // Piece `k` of `length` bytes, read, and the zeros after it.
    const auto read_piece = [&](size_t k, uint64_t offset, size_t length) {
        uint8_t* bytes = buffers[k].get();
        const host::ReadOutcome outcome = volume.source().read_at(offset, std::span(bytes, length));
        std::fill(bytes + (outcome.complete() ? length : outcome.bytes), bytes + length + 4, 0);
        return outcome;
    };
    std::vector<uint64_t> values(layout.fat_count);  // each copy's value of one entry

    const size_t active = static_cast<size_t>(
        std::find(copies.begin(), copies.end(), reading.active_fat) - copies.begin());

    // The active copy's entries from byte `from` on, when the copy held against it is cut
    // short or cannot be read: they are read on alone, to the copy's end or to where it
    // fails in turn, since the walk goes by them whatever became of the other copies.
    const auto read_active_alone = [&](uint64_t from) {
        for (uint64_t start = from; start < needed; start += piece_bytes) {
            if (progress) progress(CheckPhase::ReadingFats, start, needed);
            const size_t length =
                static_cast<size_t>(std::min<uint64_t>(piece_bytes, needed - start));
            const uint64_t offset = host::fat_copy_offset(layout, copies[active]) + start;
            const host::ReadOutcome outcome = read_piece(active, offset, length);
            const uint64_t end =
                std::min<uint64_t>(entries, (start + outcome.bytes) * 8 / traits.bits_per_entry);
            if (end > start * 8 / traits.bits_per_entry) {
                reading.entries = reading.decoded = static_cast<uint32_t>(end);
            }
            if (!outcome.complete()) return;
        }
    };

    for (uint64_t start = 0; start < needed; start += piece_bytes) {
        if (progress) progress(CheckPhase::ReadingFats, start, needed);
        const size_t length = static_cast<size_t>(std::min<uint64_t>(piece_bytes, needed - start));
        // The bytes of the active copy's piece that were read: all of them, unless a read
        // fails at the active copy or before it is reached.
        size_t active_bytes = length;
        size_t failed = copies.size();  // the copy whose read failed
        for (size_t k = 0; k < copies.size(); ++k) {
            const uint64_t offset = host::fat_copy_offset(layout, copies[k]) + start;
            const host::ReadOutcome outcome = read_piece(k, offset, length);
            if (!outcome.complete()) {
                reading.error = fat_read_error(copies[k], outcome, offset);
                if (k <= active) active_bytes = k == active ? outcome.bytes : 0;
                failed = k;
                break;
            }
        }
        // After a failed read the copies are not all there to compare, but the entries of
        // the active copy that were read still give their values.
        const bool compare = reading.error.empty();
        const uint64_t first = start * 8 / traits.bits_per_entry;
        const uint64_t end =
            std::min<uint64_t>(entries, (start + active_bytes) * 8 / traits.bits_per_entry);
        if (end > first) reading.entries = reading.decoded = static_cast<uint32_t>(end);
        if (!compare) {
            if (failed != active) read_active_alone(failed < active ? start : start + length);
            return reading;
        }
        // Copies that agree byte for byte agree entry by entry, which is the common case
        // and far cheaper to see.
        const bool all_same =
            std::all_of(buffers.begin() + 1, buffers.end(), [&](const host::PageBuffer& piece) {
                return std::equal(piece.get(), piece.get() + length, buffers[0].get());
            });
        if (all_same) continue;
        for (uint64_t c = first; c < end; ++c) {
            const auto cluster = static_cast<uint32_t>(c);
            const size_t at = static_cast<size_t>(traits.entry_offset(cluster) - start);
            for (size_t k = 0; k < copies.size(); ++k) {
                values[copies[k]] =
                    traits.read_entry(cluster, std::span(buffers[k].get() + at, length + 4 - at));
            }
            const bool differ = std::any_of(copies.begin(), copies.end(), [&](uint32_t k) {
                return values[k] != values[reading.active_fat];
            });
            if (differ) {
                Fault fault = entry_fault(FaultKind::CopiesDiffer, cluster, {{cluster, cluster}});
                fault.values = values;
                reading.faults.push_back(std::move(fault));
                reading.comparison = FatComparison::Differ;
            }
        }
    }
    // Entries beyond what the FAT's sectors hold read as free.
    reading.entries = entries;
    return reading;
}

FatValues scan_fat_values(const host::FatLayout& layout, FatPieces& fat,
                          const CheckProgress& progress, CheckListener* listener) {
    const host::FatTypeTraits& traits = layout.traits();
    const uint32_t entries = fat.entries();
    const uint32_t per_piece = fat.piece_entries();
    FatValues scan;
    FreeRunTally free_runs;
    for (uint64_t first = 0; first < entries; first += per_piece) {
        const auto piece = static_cast<uint32_t>(first / per_piece);
        const auto base = static_cast<uint32_t>(first);
        const auto end = static_cast<uint32_t>(std::min<uint64_t>(entries, first + per_piece));
        if (progress) progress(CheckPhase::ScanningFat, first, entries);
        const uint32_t* values = fat.piece_values(piece);
        if (listener) listener->on_fat_piece(base, std::span(values, end - base));
        for (uint32_t c = std::max(base, host::kFirstDataCluster); c < end; ++c) {
            const uint32_t value = values[c - base];
            if (traits.is_free(value)) {
                // Free entries come in runs, on an empty volume of the whole FAT: each is
                // counted a run at a time.
                const uint32_t after = free_run_end(values, c + 1 - base, end - base) + base;
                scan.free += after - c;
                free_runs.add(c, after - c);
                c = after - 1;
                continue;
            }
            if (traits.is_bad(value)) {
                ++scan.bad;
                continue;
            }
            if (value == kReservedValue) {
                ++scan.reserved;
                scan.faults.push_back(entry_fault(FaultKind::ReservedValue, c, {{c, c}}));
                continue;
            }
            ++scan.used;
            if (traits.is_end_of_chain(value)) continue;
            const bool in_range = layout.is_data_cluster(value);
            std::optional<FaultKind> kind;
            if (!in_range) {
                kind = FaultKind::OutOfRange;
            } else if (value >= entries) {
                continue;  // its target's entry was not read: nothing to judge it by
            } else {
                // Most links stay within the piece; one that leaves it may push the piece
                // out, so it is asked for again.
                uint32_t target = 0;
                if (value / per_piece == piece) {
                    target = values[value - base];
                } else {
                    target = fat.value(value);
                    values = fat.piece_values(piece);
                }
                if (traits.is_free(target)) {
                    kind = FaultKind::RunsIntoFree;
                } else if (traits.is_bad(target)) {
                    kind = FaultKind::RunsIntoBad;
                }
            }
            if (!kind) continue;
            Fault fault = entry_fault(
                *kind, c, in_range ? runs_of_clusters({c, value}) : runs_of_clusters({c}));
            fault.to = value;
            scan.faults.push_back(std::move(fault));
        }
    }
    scan.free_runs = free_runs.finish();
    return scan;
}

}  // namespace zv::batch

// Arbitrary bytes read as --deleted reads a volume: the scan must end and never throw,
// whatever the directories, the deleted slots and the clusters after them say, and the
// report must keep its promises. The status is 0, or 1 with an error line; the text holds
// no control character but its line ends; the JSON document parses and numbers its
// entries 1, 2, 3 ...; each entry's clusters run on from its start cluster, inside the
// volume, and its verdict is the one that their states give; the entry that --recover N
// finds is the report's N, and its bytes are as many as the recovery promises. An exFAT
// volume goes through the same, its chains aside: a recovery that follows the FAT takes no
// cluster twice.
//
// Input: byte 0 chooses a partition (besides 0, which is always tried); the rest is the
// image, as for fat_volume_fuzzer.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "check/deleted_recovery.h"
#include "check/deleted_report.h"
#include "console/exit_status.h"
#include "fuzz/partition_input.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"

namespace {

using zv::batch::DeletedEntry;
using zv::batch::DeletedVerdict;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "deleted: %s\n", what.c_str());
    std::abort();
}

struct Report {
    int status = 0;
    std::string text;
    std::string error;
};

// What the checks need of a volume of either kind.
struct Bounds {
    uint32_t last_cluster = 0;
    uint64_t cluster_bytes = 1;
    bool contiguous = true;  // every recovery runs on from its start cluster (FAT's)
};

template <typename Volume>
Report report_of(const Volume& volume, bool json) {
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (out == nullptr) fail("open_memstream failed");
    Report report;
    report.status = zv::batch::run_deleted(volume, "fuzz.img", json, out, report.error);
    std::fclose(out);
    report.text.assign(buffer, length);
    std::free(buffer);
    return report;
}

void check_printable(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
            fail("the text report holds control byte " + std::to_string(byte) + " at " +
                 std::to_string(i));
    }
}

void check_entry(const DeletedEntry& entry, uint64_t number, const Bounds& bounds) {
    if (entry.number != number) fail("entry " + std::to_string(number) + " is numbered otherwise");
    uint64_t next = entry.start_cluster;
    std::set<uint32_t> taken;
    for (const auto& run : entry.taken) {
        if (run.clusters.last < run.clusters.first ||
            (run.clusters.first != next && (bounds.contiguous || taken.empty())))
            fail("a run of entry " + std::to_string(number) + " does not follow the one before");
        if (run.clusters.first < 2 || run.clusters.last > bounds.last_cluster)
            fail("entry " + std::to_string(number) + " takes a cluster outside the volume");
        for (uint32_t c = run.clusters.first; c <= run.clusters.last; ++c) {
            if (!taken.insert(c).second)
                fail("entry " + std::to_string(number) + " takes cluster " + std::to_string(c) +
                     " twice");
        }
        if ((run.state == zv::batch::TakenState::Held) == run.holder.empty())
            fail("a held run without its holder, or a holder of a run not held");
        next = uint64_t{run.clusters.last} + 1;
    }
    if (entry.verdict != DeletedVerdict::NoStartCluster &&
        entry.verdict != zv::batch::verdict_of(entry.taken)) {
        fail("entry " + std::to_string(number) + "'s verdict is not its clusters'");
    }
    if (entry.verdict == DeletedVerdict::NoStartCluster && !entry.taken.empty())
        fail("an entry without a start cluster takes clusters");
    const uint64_t needed =
        entry.size / bounds.cluster_bytes + (entry.size % bounds.cluster_bytes != 0 ? 1 : 0);
    if (!entry.directory && entry.verdict != DeletedVerdict::NoStartCluster &&
        entry.taken_count() + entry.clusters_past_end != needed) {
        fail("entry " + std::to_string(number) + " takes other than the clusters its size needs");
    }
}

template <typename Volume>
void check_volume(const Volume& volume, const Bounds& bounds) {
    std::vector<DeletedEntry> entries;
    const std::string error = zv::batch::for_each_deleted_entry(volume, [&](const DeletedEntry& e) {
        check_entry(e, entries.size() + 1, bounds);
        entries.push_back(e);
        return true;
    });

    for (const bool json : {false, true}) {
        const Report report = report_of(volume, json);
        const int expected = error.empty() ? zv::exit_status::kDone : zv::exit_status::kFailure;
        if (report.status != expected)
            fail("status " + std::to_string(report.status) + ", not " + std::to_string(expected));
        if ((report.status == zv::exit_status::kFailure) == report.error.empty())
            fail("an error line without status 1, or status 1 without one");
        if (report.status != zv::exit_status::kDone) continue;
        if (!json) {
            check_printable(report.text);
            continue;
        }
        nlohmann::json document;
        try {
            document = nlohmann::json::parse(report.text);
        } catch (const nlohmann::json::exception& e) {
            fail(std::string("the JSON report does not parse: ") + e.what());
        }
        if (document.value("entry_count", ~size_t{0}) != entries.size() ||
            document.at("entries").size() != entries.size()) {
            fail("the JSON report counts other entries than the scan found");
        }
    }
    if (!error.empty() || entries.empty()) return;

    // The last entry, as --recover finds it, and its bytes.
    const uint64_t number = entries.size();
    const zv::batch::FoundDeleted found = zv::batch::find_deleted_entry(volume, number);
    if (!found.entry || found.entry->path != entries.back().path)
        fail("--recover " + std::to_string(number) + " finds another entry");
    if (found.entry->verdict == DeletedVerdict::NoStartCluster) return;
    uint64_t bytes = 0;
    const std::string read =
        zv::batch::read_recovery(volume, *found.entry, [&](std::span<const uint8_t> piece) {
            bytes += piece.size();
            return std::string();
        });
    if (read.empty() && bytes != zv::batch::recovered_bytes(*found.entry, bounds.cluster_bytes))
        fail("the recovery hands on " + std::to_string(bytes) + " bytes, not what it promises");
}

void check(const std::vector<uint8_t>& image, int partition) {
    const zv::host::ChosenVolume chosen =
        zv::host::choose_volume(zv::host::memory_source(image), partition);
    if (chosen.exfat) {
        const zv::host::ExfatVolume::Opened opened = zv::host::ExfatVolume::open(chosen.exfat);
        if (!opened.volume) return;
        const zv::host::ExfatGeometry& g = opened.volume->geometry();
        check_volume(*opened.volume, {g.last_cluster(), g.cluster_bytes(), false});
        return;
    }
    if (!chosen.volume) return;
    const zv::host::FatLayout& layout = chosen.volume->layout();
    check_volume(*chosen.volume, {layout.last_cluster(), layout.cluster_bytes(), true});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::fuzz::try_partitions(data, size, check);
    return 0;
}

// Arbitrary images through --owner: the owner table that the check's walk fills and the
// report of every cluster, past both ends, and of every sector. The report must end and
// never throw; its status is 0, or 1 with an error line exactly when the check could not
// read the volume; its JSON document parses, covers each cluster asked for once and in
// order, and each holder's places and bytes lie within its chain and its size.
//
// Input: byte 0 chooses a partition, as for fat_volume_fuzzer and check_fuzzer.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/owner_report.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "fuzz/partition_input.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"

namespace {

using namespace zv::batch;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "owner report: %s\n", what.c_str());
    std::abort();
}

struct Report {
    int status = 0;
    std::string text;
    std::string error;
};

Report report_of(const zv::host::FatVolume& volume, const OwnerQuery& query, bool json) {
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (out == nullptr) fail("open_memstream failed");
    Report report;
    report.status = run_owner(volume, query, json, out, report.error);
    std::fclose(out);
    report.text.assign(buffer, length);
    std::free(buffer);
    return report;
}

void check_lines(const nlohmann::json& document, const UnitRange& asked, uint64_t cluster_bytes) {
    uint64_t next = asked.first;
    for (const auto& line : document.at("lines")) {
        const uint64_t first = line.at("first"), last = line.at("last");
        if (first != next || last < first || last > asked.last) fail("lines out of order");
        next = last + 1;
        if (!line.contains("holders")) continue;
        for (const auto& h : line.at("holders")) {
            const uint64_t first_place = h.at("first_place"), last_place = h.at("last_place");
            if (first_place == 0 || last_place < first_place) fail("places out of order");
            if (h.at("first_byte").is_null()) continue;
            const uint64_t first_byte = h.at("first_byte"), last_byte = h.at("last_byte");
            if (last_byte < first_byte || first_byte < (first_place - 1) * cluster_bytes ||
                last_byte >= last_place * cluster_bytes)
                fail("bytes outside the places that hold them");
            if (!h.at("directory").get<bool>() && last_byte >= h.at("size").get<uint64_t>())
                fail("bytes past the file's size");
        }
    }
    if (next != asked.last + 1) fail("units left out");
}

void check(const std::vector<uint8_t>& image, int partition) {
    const zv::host::ChosenVolume chosen =
        zv::host::choose_volume(zv::host::memory_source(image), partition);
    if (!chosen.volume) return;
    const zv::host::FatVolume& volume = *chosen.volume;
    const zv::host::FatLayout& layout = volume.layout();
    const bool readable = check_volume(volume).error.empty();

    OwnerQuery clusters;
    clusters.ranges = {{0, uint64_t{layout.last_cluster()} + 2}};
    OwnerQuery sectors;
    sectors.unit = OwnerUnit::Sector;
    sectors.volume_first_byte = chosen.first_byte;
    const uint64_t volume_sectors =
        uint64_t{layout.total_sectors} * layout.bytes_per_sector / kOwnerSectorBytes;
    sectors.ranges = {{0, chosen.first_byte / kOwnerSectorBytes + volume_sectors + 1}};
    for (const OwnerQuery* query : {&clusters, &sectors}) {
        for (const bool json : {false, true}) {
            const Report report = report_of(volume, *query, json);
            const int expected = readable ? zv::exit_status::kDone : zv::exit_status::kFailure;
            if (report.status != expected)
                fail("status " + std::to_string(report.status) + ", not " +
                     std::to_string(expected));
            if ((report.status == zv::exit_status::kFailure) == report.error.empty())
                fail("an error line without status 1, or status 1 without one");
            if (!json || !readable) continue;
            nlohmann::json document;
            try {
                document = nlohmann::json::parse(report.text);
            } catch (const nlohmann::json::exception& e) {
                fail(std::string("the JSON report does not parse: ") + e.what());
            }
            if (document.value("report", "") != "owner") fail("no \"report\": \"owner\"");
            check_lines(document, query->ranges[0], layout.cluster_bytes());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::fuzz::try_partitions(data, size, check);
    return 0;
}

// Arbitrary bytes checked as --check checks a volume: the check must end and never throw,
// whatever the FATs and directories say, and both reports must keep their promises. The
// status is 0, 4 or 1 as the check found the volume clean, faulty or unreadable; the text
// report holds no control character but its line ends; the JSON document parses (when
// the check read the volume to its end) and agrees with the check's own result; and every
// cluster a fault names is one that the map shows. An exFAT volume goes through the exFAT
// check and its reports, held to the same promises.
//
// Input: byte 0 chooses a partition (besides 0, which is always tried); the rest is the
// image, as for fat_volume_fuzzer.
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/exfat_check.h"
#include "check/volume_check.h"
#include "console/exit_status.h"
#include "fuzz/partition_input.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"

namespace {

using zv::batch::CheckResult;
using zv::batch::ClusterRun;
using zv::batch::FaultKind;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "check: %s\n", what.c_str());
    std::abort();
}

struct Report {
    int status = 0;
    std::string text;
    std::string error;
};

Report report_of(const zv::host::FatVolume& volume, bool json) {
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (out == nullptr) fail("open_memstream failed");
    Report report;
    report.status = zv::batch::run_check(volume, json, out, report.error);
    std::fclose(out);
    report.text.assign(buffer, length);
    std::free(buffer);
    return report;
}

// The escaping of names and messages: below 20h only the line end, no DEL, no C1 control.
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

// Ascending, apart, and on the map: entries 0 to the last cluster, data clusters only but
// for a FAT entry that the copies disagree on.
void check_runs(const std::vector<ClusterRun>& runs, uint32_t lowest, uint32_t last) {
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].first > runs[i].last) fail("a run ends before it starts");
        if (i > 0 && runs[i].first <= runs[i - 1].last + uint64_t{1})
            fail("runs out of order or touching");
        if (runs[i].first < lowest || runs[i].last > last)
            fail("a fault names cluster " + std::to_string(runs[i].last) + " of " +
                 std::to_string(last));
    }
}

void check_json(const std::string& text, const CheckResult& result, int status) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("the JSON report does not parse: ") + e.what());
    }
    if (document.value("format", 0) != zv::batch::kCheckJsonFormat)
        fail("no format " + std::to_string(zv::batch::kCheckJsonFormat));
    if (document.value("clean", !result.clean()) != (status == zv::exit_status::kDone))
        fail("\"clean\" disagrees with the status");
    const auto& faults = document.at("faults");
    if (!faults.is_array() || faults.size() != result.faults.size() ||
        document.value("fault_count", ~size_t{0}) != result.faults.size()) {
        fail("the JSON report counts other faults than the check found");
    }
    for (size_t i = 0; i < faults.size(); ++i) {
        if (faults[i].value("clusters", std::string("?")) !=
            zv::batch::format_runs(result.faults[i].clusters)) {
            fail("fault " + std::to_string(i) + " names other clusters in the JSON report");
        }
    }
}

// A volume whose boot sector was read keeps its facts in the report even when the rest
// cannot be read: a FAT cut short once left them all out.
void check_facts_kept(const std::string& text) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("the JSON report of an unreadable volume does not parse: ") + e.what());
    }
    for (const char* field : {"type", "geometry", "fats", "clusters", "entries", "error"}) {
        if (!document.contains(field)) fail(std::string("no \"") + field + "\" after an error");
    }
}

// The exFAT check of the volume that `source` holds: it reads the whole volume or stops at
// open, so its status is 0 or 4 as it found faults, and every run it names is of the heap.
void check_exfat_volume(const std::shared_ptr<const zv::host::ByteSource>& source) {
    const zv::host::ExfatVolume::Opened opened = zv::host::ExfatVolume::open(source);
    if (!opened.volume) return;
    const zv::host::ExfatVolume& volume = *opened.volume;
    const CheckResult result = zv::batch::check_exfat(volume);
    if (!result.error.empty()) fail("the exFAT check stopped: " + result.error);
    const int expected =
        result.faults.empty() ? zv::exit_status::kDone : zv::exit_status::kFaultsFound;
    for (const auto& fault : result.faults) {
        check_runs(fault.clusters, zv::host::kExfatFirstCluster, volume.geometry().last_cluster());
    }
    for (const bool json : {false, true}) {
        char* buffer = nullptr;
        size_t length = 0;
        std::FILE* out = open_memstream(&buffer, &length);
        if (out == nullptr) fail("open_memstream failed");
        std::string error;
        const int status = zv::batch::run_exfat_check(volume, json, out, error);
        std::fclose(out);
        const std::string text(buffer, length);
        std::free(buffer);
        if (status != expected)
            fail("exFAT status " + std::to_string(status) + ", not " + std::to_string(expected));
        if (!error.empty()) fail("an error line from the exFAT check: " + error);
        if (json) {
            check_json(text, result, expected);
        } else {
            check_printable(text);
        }
    }
}

void check(const std::vector<uint8_t>& image, int partition) {
    const zv::host::ChosenVolume chosen =
        zv::host::choose_volume(zv::host::memory_source(image), partition);
    if (chosen.exfat) check_exfat_volume(chosen.exfat);
    if (!chosen.volume) return;
    const zv::host::FatVolume& volume = *chosen.volume;

    const CheckResult result = zv::batch::check_volume(volume);
    const int expected = !result.error.empty()    ? zv::exit_status::kFailure
                         : !result.faults.empty() ? zv::exit_status::kFaultsFound
                                                  : zv::exit_status::kDone;
    for (const auto& fault : result.faults) {
        check_runs(fault.clusters,
                   fault.kind == FaultKind::CopiesDiffer ? 0 : zv::host::kFirstDataCluster,
                   volume.layout().last_cluster());
    }

    for (const bool json : {false, true}) {
        const Report report = report_of(volume, json);
        if (report.status != expected)
            fail("status " + std::to_string(report.status) + ", not " + std::to_string(expected));
        if ((report.status == zv::exit_status::kFailure) == report.error.empty())
            fail("an error line without status 1, or status 1 without one");
        if (json) {
            if (report.status != zv::exit_status::kFailure) {
                check_json(report.text, result, expected);
            } else {
                check_facts_kept(report.text);
            }
        } else {
            check_printable(report.text);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::fuzz::try_partitions(data, size, check);
    return 0;
}

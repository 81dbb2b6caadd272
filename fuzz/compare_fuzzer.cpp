// Two images from one input through --compare, FAT or exFAT: it must end and never throw,
// whatever either volume holds, and keep its promises. A volume compared with itself is the same
// (status 0, nothing listed, not even apart); A with B says what B with A says, the same
// status and the same counts; the JSON document parses and its counts are the lengths of
// its runs and records; the text report holds no control character but its line ends.
//
// Input: image A, then a trailer read from the end: its last byte N, and before it N
// patches of 4 bytes (a 24-bit offset into the image, little-endian, and a byte to XOR
// there), which make B. So the fuzzer mutates both at once, or only where they differ.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/compare_report.h"
#include "check/exfat_compare.h"
#include "console/exit_status.h"
#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "host/fat/volume_choice.h"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "compare: %s\n", what.c_str());
    std::abort();
}

struct Report {
    int status = 0;
    std::string text;
    zv::batch::CompareFailure failure;
};

// One volume of the two: a FAT volume, or an exFAT one with its bytes.
struct Volume {
    std::unique_ptr<zv::host::FatVolume> fat;
    std::shared_ptr<const zv::host::ByteSource> exfat_bytes;
    std::unique_ptr<zv::host::ExfatVolume> exfat;
};

Report report_of(const Volume& a, const Volume& b, bool json) {
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&buffer, &length);
    if (out == nullptr) fail("open_memstream failed");
    Report report;
    report.status =
        a.exfat
            ? zv::batch::run_exfat_compare({*a.exfat, *a.exfat_bytes}, {*b.exfat, *b.exfat_bytes},
                                           "a", "b", json, out, report.failure)
            : zv::batch::run_compare(*a.fat, *b.fat, "a", "b", json, out, report.failure);
    std::fclose(out);
    report.text.assign(buffer, length);
    std::free(buffer);
    if (report.status != zv::exit_status::kDone && report.status != zv::exit_status::kFaultsFound &&
        report.status != zv::exit_status::kFailure) {
        fail("status " + std::to_string(report.status));
    }
    if ((report.status == zv::exit_status::kFailure) == report.failure.reason.empty())
        fail("a failure without status 1, or status 1 without one");
    return report;
}

void check_printable(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F || c1)
            fail("the text report holds control byte " + std::to_string(byte));
    }
}

struct Counts {
    uint64_t fat = 0;
    uint64_t data = 0;
    uint64_t entries = 0;
    uint64_t bitmap = 0;  // exFAT's
    bool operator==(const Counts&) const = default;
};

uint64_t run_length(const nlohmann::json& lines) {
    uint64_t total = 0;
    uint64_t after = 0;
    for (const auto& line : lines) {
        const uint64_t first = line.at("first").get<uint64_t>();
        const uint64_t last = line.at("last").get<uint64_t>();
        if (first > last || (total > 0 && first < after)) fail("runs out of order");
        total += last - first + 1;
        after = last + 1;
    }
    return total;
}

Counts counts_of(const std::string& text, int status) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        fail(std::string("the JSON report does not parse: ") + e.what());
    }
    Counts counts;
    counts.fat = run_length(document.at("fat_entries"));
    counts.data = run_length(document.at("data_clusters"));
    counts.entries = document.at("entries").size();
    if (document.at("type") == "exFAT") {
        counts.bitmap = run_length(document.at("bitmap_bits"));
        if (counts.bitmap != document.at("bitmap_bit_count"))
            fail("the bitmap's count is not the length of its runs");
    }
    if (counts.fat != document.at("fat_entry_count") ||
        counts.data != document.at("data_cluster_count") ||
        counts.entries != document.at("entry_count")) {
        fail("the counts are not the lengths of the runs");
    }
    if (document.at("same").get<bool>() != (status == zv::exit_status::kDone))
        fail("\"same\" disagrees with the status");
    if (document.at("same").get<bool>() != (counts == Counts{}))
        fail("\"same\" disagrees with the lists");
    return counts;
}

Volume volume_of(const std::vector<uint8_t>& image) {
    zv::host::ChosenVolume chosen = zv::host::choose_volume(zv::host::memory_source(image), 0);
    Volume volume;
    volume.fat = std::move(chosen.volume);
    if (chosen.exfat) {
        zv::host::ExfatVolume::Opened opened = zv::host::ExfatVolume::open(chosen.exfat);
        volume.exfat = std::move(opened.volume);
        if (volume.exfat) volume.exfat_bytes = std::move(chosen.exfat);
    }
    return volume;
}

bool opened(const Volume& v) {
    return v.fat || v.exfat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t patches = std::min<size_t>(data[size - 1], (size - 1) / 4);
    const size_t image_size = size - 1 - 4 * patches;
    const std::vector<uint8_t> image_a(data, data + image_size);
    if (image_a.empty()) return 0;
    std::vector<uint8_t> image_b = image_a;
    for (size_t k = 0; k < patches; ++k) {
        const uint8_t* p = data + image_size + 4 * k;
        const size_t offset = (p[0] | p[1] << 8 | p[2] << 16) % image_b.size();
        image_b[offset] ^= p[3];
    }
    const Volume a = volume_of(image_a);
    const Volume b = volume_of(image_b);
    if (!opened(a)) return 0;

    // With itself: the same, whatever it holds, unless it cannot be read.
    const Report itself = report_of(a, a, true);
    if (itself.status == zv::exit_status::kFaultsFound) fail("a volume differs from itself");
    if (itself.status == zv::exit_status::kDone) {
        if (counts_of(itself.text, itself.status) != Counts{}) fail("itself: not the same");
        if (nlohmann::json::parse(itself.text).at("apart").size() != 0)
            fail("itself: something listed apart");
    }
    // A pair of FAT and exFAT is refused before the comparison, by the batch front end.
    if (!opened(b) || (a.exfat == nullptr) != (b.exfat == nullptr)) return 0;

    const Report forward = report_of(a, b, true);
    const Report backward = report_of(b, a, true);
    if (forward.status != backward.status) fail("A with B and B with A end differently");
    if (forward.status != zv::exit_status::kFailure &&
        counts_of(forward.text, forward.status) != counts_of(backward.text, backward.status)) {
        fail("A with B and B with A count different differences");
    }
    const Report text = report_of(a, b, false);
    if (text.status != forward.status) fail("the text report ends otherwise than the JSON");
    check_printable(text.text);
    return 0;
}

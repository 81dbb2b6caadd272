// The exFAT map read a piece at a time: on a volume of more clusters than one piece, made
// by mkfs.exfat, what the directory tree adds (runs without a FAT chain, chained clusters
// that the bitmap marks free) lands on its clusters across a piece's edge, beside lost and
// bad clusters patched into the FAT and the bitmap; marks and faults reach the text; any
// stretch read alone gives the same characters; a read that fails mid-way is named.
#include "map_text/exfat_map.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "host/exfat/exfat_volume.h"
#include "host/fat/byte_source.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"

namespace zv::batch {
namespace {

using host::ClusterRun;
using test::run_ok;

// The first cluster of the second piece: pieces start at cluster 2 and hold 256 Ki.
constexpr uint32_t kEdge = 2 + 256 * 1024;

// Fails every read that meets bytes `from` to to - 1, as a disk with a bad area does.
class FailingSource : public host::ByteSource {
  public:
    FailingSource(std::shared_ptr<const host::ByteSource> base, uint64_t from, uint64_t to)
        : base_(std::move(base)), from_(from), to_(to) {}
    uint64_t size() const override { return base_->size(); }
    host::ReadOutcome read_at(uint64_t offset, std::span<uint8_t> buffer) const override {
        if (offset < to_ && offset + buffer.size() > from_) return {host::ReadStatus::IoError, 0};
        return base_->read_at(offset, buffer);
    }

  private:
    std::shared_ptr<const host::ByteSource> base_;
    uint64_t from_, to_;
};

class ExfatMapPieces : public ::testing::Test {
  protected:
    void SetUp() override {
        // 160 MiB of 512-byte clusters: some 327 K clusters, the FAT at 1 MiB.
        run_ok("truncate -s 160M '" + image_ + "' && mkfs.exfat -c 512 '" + image_ +
               "' >/dev/null");
        bytes_ = test::read_bytes(image_);
    }

    std::unique_ptr<host::ExfatVolume> open(std::shared_ptr<const host::ByteSource> source) {
        host::ExfatVolume::Opened opened = host::ExfatVolume::open(std::move(source));
        EXPECT_TRUE(opened.volume) << opened.error;
        return std::move(opened.volume);
    }
    std::shared_ptr<const host::ByteSource> patched() {
        test::write_bytes(image_, bytes_);
        return host::open_file_source(image_).source;
    }

    // Offsets from mkfs.exfat's layout, read back from the boot sector.
    uint64_t fat_byte(uint32_t cluster) const { return uint64_t{le32(80)} * 512 + cluster * 4; }
    void set_fat(uint32_t cluster, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes_[fat_byte(cluster) + i] = (value >> (8 * i)) & 0xFF;
    }
    // The bitmap starts at cluster 2, the heap's first (dump.exfat: "Bitmap start cluster").
    void set_used(uint32_t cluster) {
        const uint64_t heap = uint64_t{le32(88)} * 512;
        bytes_[heap + (cluster - 2) / 8] |= static_cast<uint8_t>(1u << ((cluster - 2) % 8));
    }
    uint32_t le32(size_t at) const {
        return bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 |
               uint32_t{bytes_[at + 3]} << 24;
    }

    test::TempTree tree_{"exfat-map"};
    std::string image_ = tree_.path("pieces.img").string();
    std::vector<uint8_t> bytes_;
};

std::string chars_of(const host::ExfatVolume& volume, const ExfatHolders& holders) {
    std::string chars;
    const std::string error =
        read_exfat_map(volume, holders, [&](uint64_t first, std::span<const uint8_t> piece) {
            EXPECT_EQ(first, chars.size()) << "pieces in order, none left out";
            chars.append(piece.begin(), piece.end());
            return true;
        });
    EXPECT_EQ(error, "");
    return chars;
}

TEST_F(ExfatMapPieces, RunsAndHeldClustersLandAcrossAPiecesEdge) {
    ASSERT_TRUE(std::regex_search(run_ok("dump.exfat '" + image_ + "'"),
                                  std::regex(R"(Bitmap start cluster:\s+2\n)")));
    set_fat(kEdge - 4, host::kExfatBadCluster);  // bad inside a run without a FAT chain
    set_fat(kEdge + 4, kEdge + 5);               // held through the FAT, free in the bitmap:
    set_fat(kEdge + 5, host::kExfatEndOfChain);  // P, E,
    set_fat(kEdge + 6, 0);                       // E where the chain ran on to a free entry,
    set_fat(kEdge + 7, 5);                       // P
    set_used(kEdge + 14);                        // lost, linked on
    set_fat(kEdge + 14, kEdge + 15);
    set_used(kEdge + 15);                         // lost, no link: E
    set_fat(kEdge + 24, host::kExfatBadCluster);  // bad and free in the bitmap
    const auto volume = open(patched());
    ASSERT_TRUE(volume);
    ASSERT_GT(volume->geometry().last_cluster(), kEdge + 64);

    ExfatHolders holders;
    holders.contiguous = {{kEdge - 6, 10}, {kEdge - 2, 3}};  // the second ends inside the first
    holders.held_free = {{kEdge + 4, 4}};
    const std::string chars = chars_of(*volume, holders);
    ASSERT_EQ(chars.size(), uint64_t{volume->geometry().last_cluster()} + 1);
    //  kEdge - 8 ...        kEdge ...                     kEdge + 14        kEdge + 24
    EXPECT_EQ(chars.substr(kEdge - 8, 34), "00PPBPPPEPPEPEEP000000PE00000000B0");
    EXPECT_EQ(chars.substr(0, 2), "SS");

    // The same characters read a stretch at a time, from any cluster: the reserved pair,
    // stretches that start inside a byte of the bitmap and cross the piece's edge and the
    // runs, one cluster, the last ones.
    ExfatMapReader reader(*volume, holders);
    const uint64_t last = volume->geometry().last_cluster();
    struct Stretch {
        uint64_t first, count;
    };
    for (const Stretch& s : {Stretch{0, 11}, Stretch{kEdge - 11, 40}, Stretch{kEdge + 15, 1},
                             Stretch{kEdge - 3, 3}, Stretch{last - 4, 5}}) {
        std::string read(s.count, '?');
        EXPECT_EQ(
            reader.read(s.first, std::span(reinterpret_cast<uint8_t*>(read.data()), read.size())),
            "");
        EXPECT_EQ(read, chars.substr(s.first, s.count)) << "from " << s.first;
    }

    // Marks reach the text: the highlight in lower case, a fault as "!".
    ClusterSet highlighted(chars.size()), faults(chars.size());
    highlighted[kEdge - 5] = highlighted[kEdge] = true;
    faults[kEdge + 4] = true;
    std::string text;
    const StreamedMap streamed = stream_exfat_map_text(
        *volume, holders, &highlighted, &faults, 1, LineEnd::Lf, [&](std::span<const uint8_t> p) {
            text.append(p.begin(), p.end());
            return true;
        });
    EXPECT_EQ(streamed.read_error, "");
    EXPECT_FALSE(streamed.sink_stopped);
    // Line k holds clusters 64k to 64k + 63 and starts with reference 1 + 64k.
    const size_t digits = text.find(':');
    const size_t line_bytes = digits + 2 + 64 + 1;
    const size_t line = (kEdge - 8) / 64;
    ASSERT_GT(text.size(), (line + 2) * line_bytes);
    const std::string reference = std::to_string(1 + 64 * line);
    EXPECT_EQ(text.substr(line * line_bytes, digits),
              std::string(digits - reference.size(), '0') + reference);
    const std::string both = text.substr(line * line_bytes + digits + 2, 64) +
                             text.substr((line + 1) * line_bytes + digits + 2, 64);
    EXPECT_EQ(both.substr((kEdge - 8) % 64, 16), "00PpBPPPePPE!EEP");
}

TEST_F(ExfatMapPieces, AFatOrBitmapThatCannotBeReadIsNamed) {
    const auto clean = open(patched());
    ASSERT_TRUE(clean);
    const host::ExfatGeometry g = clean->geometry();
    const std::shared_ptr<const host::ByteSource> file = host::open_file_source(image_).source;
    // The second piece's FAT entries; then the bitmap's byte for the same clusters.
    const uint64_t fat_edge = g.active_fat_offset() + uint64_t{kEdge} * 4;
    const uint64_t bitmap_edge = g.cluster_offset(2) + (kEdge - 2) / 8;
    struct Case {
        uint64_t from;
        std::string error;
    };
    for (const Case& c : {Case{fat_edge, "cannot read the FAT at byte " + std::to_string(fat_edge)},
                          Case{bitmap_edge, "cannot read the allocation bitmap at its byte " +
                                                std::to_string((kEdge - 2) / 8)}}) {
        const auto volume = open(std::make_shared<FailingSource>(file, c.from, c.from + 4));
        ASSERT_TRUE(volume);
        uint64_t taken = 0;
        const std::string error =
            read_exfat_map(*volume, {}, [&](uint64_t, std::span<const uint8_t> piece) {
                taken += piece.size();
                return true;
            });
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(taken, kEdge) << "the pieces before the bad one were handed on";
    }
}

}  // namespace
}  // namespace zv::batch

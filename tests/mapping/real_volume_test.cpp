// Maps of volumes that mkfs.fat, mtools and our own image builder made, checked against
// the raw FAT of the image and against the chains that mshowfat prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>

#include "host/dos/mounts.h"
#include "host/imaging/fat_image_builder.h"
#include "tests/mapping/map_rig.h"
#include "tests/support/image_files.h"

namespace zv::test {
namespace {

// The clusters of a file in chain order, as mshowfat prints them: "<5-9> <13-22>".
std::vector<int> mshowfat_chain(const std::filesystem::path& image, const std::string& file) {
    const std::string out =
        run_ok("MTOOLS_SKIP_CHECK=1 mshowfat -i '" + image.string() + "' ::" + file);
    std::vector<int> chain;
    // Each run is "<first>" or "<first-last>"; std::regex is avoided, as GCC warns inside it.
    std::istringstream runs(out);
    std::string run;
    while (std::getline(runs, run, '>')) {
        const size_t open = run.find('<');
        if (open == std::string::npos) continue;
        const std::string body = run.substr(open + 1);
        const size_t dash = body.find('-');
        const int first = std::stoi(body.substr(0, dash));
        const int last = dash == std::string::npos ? first : std::stoi(body.substr(dash + 1));
        for (int c = first; c <= last; ++c) chain.push_back(c);
    }
    return chain;
}

// Drive C: on the host directory `directory`, drive D: the volume that `volume` mounted.
host::DriveTable directory_and_volume(const std::filesystem::path& directory,
                                      host::MountResult volume) {
    host::MountResult c = host::mount_directory(directory.string());
    EXPECT_TRUE(c.drive) << c.error;
    EXPECT_TRUE(volume.drive) << volume.error;
    host::DriveTable drives;
    drives[2] = std::move(c.drive);
    drives[3] = std::move(volume.drive);
    return drives;
}

// A FAT16 volume as mkfs.fat formats it (4 reserved sectors), with files copied and
// deleted by mtools so that D.BIN is fragmented, and E.BIN's chain turned to run back.
class RealVolumeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempTree("real");
        const auto& d = dir_->root();
        image_ = d / "fat16.img";
        const std::string img = "'" + image_.string() + "'";
        const std::string mcopy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " ";
        run_ok("mkfs.fat -F 16 -C " + img + " 32768 >/dev/null");
        dir_->write("a.bin", std::vector<uint8_t>(5000, 'a'));
        dir_->write("b.bin", std::vector<uint8_t>(9000, 'b'));
        dir_->write("d.bin", std::vector<uint8_t>(30000, 'd'));
        const std::string src = "'" + d.string() + "/";
        run_ok(mcopy + src + "a.bin' ::A.BIN");
        run_ok(mcopy + src + "b.bin' ::B.BIN");
        run_ok(mcopy + src + "a.bin' ::C.BIN");
        run_ok("MTOOLS_SKIP_CHECK=1 mdel -i " + img + " ::B.BIN");
        run_ok(mcopy + src + "d.bin' ::D.BIN");
        run_ok(mcopy + src + "a.bin' ::E.BIN");

        // E.BIN's three clusters c, c+1, c+2 relinked as c -> c+2 -> c+1, in both FATs.
        const auto bytes = read_bytes(image_.string());
        const auto e = mshowfat_chain(image_, "E.BIN");
        ASSERT_EQ(e.size(), 3u);
        const size_t reserved = word_at(bytes, 0x0E), spf = word_at(bytes, 0x16);
        for (size_t fat = 0; fat < 2; ++fat) {
            const size_t base = (reserved + fat * spf) * 512;
            auto put = [&](int cluster, uint16_t value) {
                std::fstream out(image_, std::ios::binary | std::ios::in | std::ios::out);
                out.seekp(static_cast<std::streamoff>(base + 2 * cluster));
                const char le[2] = {static_cast<char>(value), static_cast<char>(value >> 8)};
                out.write(le, 2);
            };
            put(e[0], static_cast<uint16_t>(e[2]));
            put(e[2], static_cast<uint16_t>(e[1]));
            put(e[1], 0xFFFF);
        }
        // The saved copy: the first FAT, taken off the image with dd.
        dir_->make_directory("c");
        run_ok("dd if=" + img + " of='" + (d / "c" / "FAT.SAV").string() + "' bs=512 skip=" +
               std::to_string(reserved) + " count=" + std::to_string(spf) + " status=none");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Drive C the directory "c", drive D the image.
    static host::DriveTable drives() {
        return directory_and_volume(dir_->path("c"), host::mount_image(image_.string(), 0));
    }
    // The map of the image's first FAT, read here from the image file itself.
    static std::vector<std::string> expected_lines() {
        const auto bytes = read_bytes(image_.string());
        const size_t reserved = word_at(bytes, 0x0E), spf = word_at(bytes, 0x16);
        std::vector<std::string> lines;
        for (size_t i = 0; i < spf * 256; ++i) {
            if (i % 64 == 0) lines.emplace_back();
            const uint16_t v = word_at(bytes, reserved * 512 + 2 * i);
            lines.back() += v == 0 ? '0' : v == 0xFFF7 ? 'B' : v >= 0xFFF8 ? 'E' : 'P';
        }
        return lines;
    }
    static std::vector<std::string> stored_lines(const Program& program) {
        std::vector<std::string> lines;
        for (int k = 0; is_map_line(program, k); ++k) lines.push_back(map_chars(program, k));
        return lines;
    }

    static TempTree* dir_;
    static std::filesystem::path image_;
};
TempTree* RealVolumeTest::dir_ = nullptr;
std::filesystem::path RealVolumeTest::image_;

TEST_F(RealVolumeTest, MapOfAMkfsVolumeIsItsFirstFat) {
    const auto bytes = read_bytes(image_.string());
    ASSERT_GT(word_at(bytes, 0x0E), 1) << "the image should have more than one reserved sector";
    MapRig rig(drives());
    rig.machine.type("f1d\r");
    rig.run_to_exit();
    const auto lines = stored_lines(rig.program);
    EXPECT_EQ(lines.size(), 4u * word_at(bytes, 0x16));
    EXPECT_EQ(lines, expected_lines());
    // And as mshowfat sees the fragmented file: pointing clusters, the last one ending.
    const auto chain = mshowfat_chain(image_, "D.BIN");
    ASSERT_GE(chain.size(), 2u);
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(lines[chain[i] / 64][chain[i] % 64], i + 1 == chain.size() ? 'E' : 'P');
    }
}

TEST_F(RealVolumeTest, SavedCopyTakenWithDdMapsAsTheVolumeDoes) {
    MapRig volume(drives());
    volume.machine.type("f1d\r");
    volume.run_to_exit();
    MapRig saved(drives());
    saved.machine.type("vfat.sav\r");
    saved.run_to_exit();
    ASSERT_EQ(map_line_count(saved.program), map_line_count(volume.program));
    for (int k = 0; k < map_line_count(volume.program); ++k) {
        ASSERT_EQ(slot_text(saved.program, k), slot_text(volume.program, k)) << "line " << k;
    }
}

TEST_F(RealVolumeTest, HighLightMarksTheChainUpToItsFirstLinkBack) {
    for (const char* file : {"D.BIN", "E.BIN"}) {
        SCOPED_TRACE(file);
        const auto chain = mshowfat_chain(image_, file);
        std::set<int> expected{chain[0]};
        for (size_t i = 1; i < chain.size() && chain[i] > chain[i - 1]; ++i) {
            expected.insert(chain[i]);
        }
        if (std::string(file) == "E.BIN") {
            ASSERT_LT(expected.size(), chain.size()) << "the chain should turn back";
        }

        MapRig rig(drives());
        rig.machine.type(std::string("f2d:") + file + "\r ");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].start_cluster, chain[0]);
        std::set<int> marked;
        for (int k = 0; is_map_line(rig.program, k); ++k) {
            const std::string chars = map_chars(rig.program, k);
            for (int j = 0; j < 64; ++j) {
                if (static_cast<uint8_t>(chars[j]) & 0x80) marked.insert(64 * k + j);
            }
        }
        EXPECT_EQ(marked, expected);
    }
}

TEST(RealVolumeFormatsTest, Fat32VolumeFromMkfsIsRefused) {
    TempTree dir("fat32");
    const auto image = dir.path("fat32.img");
    run_ok("mkfs.fat -F 32 -C '" + image.string() + "' 65536 >/dev/null");
    host::DriveTable drives =
        directory_and_volume(dir.root(), host::mount_image(image.string(), 0));
    ASSERT_TRUE(drives[2] && drives[3]);
    MapRig rig(std::move(drives));
    rig.machine.type("f1d\r");
    rig.run_until_waiting();
    EXPECT_EQ(rig.machine.text(0).substr(0, 27), "FAT32 volume  PRESS ANY KEY");
    EXPECT_TRUE(views_seen().empty());
}

TEST(RealVolumeFormatsTest, Fat16WithThirtyTwoReservedSectorsIsMapped) {
    auto geometry = host::Geometry::fat16(34000);
    geometry.reserved_sectors = 32;
    host::FatImageBuilder builder(geometry);
    const auto chain = builder.add_file("SPLIT.DAT", std::string(5000, 's'), {40, 41, 90});
    const uint32_t spf = builder.layout().sectors_per_fat;
    TempTree dir("reserved32");
    host::DriveTable drives =
        directory_and_volume(dir.root(), host::mount_image_data(builder.image()));
    ASSERT_TRUE(drives[2] && drives[3]);
    MapRig rig(std::move(drives));
    rig.machine.type("f1d\r");
    rig.run_to_exit();
    ASSERT_EQ(views_seen().size(), 1u);
    EXPECT_EQ(map_line_count(rig.program), static_cast<int>(4 * spf));
    const std::string line0 = map_chars(rig.program, 0);
    EXPECT_EQ(line0.substr(0, 2), "EE");
    EXPECT_EQ(map_chars(rig.program, 0)[40], 'P');
    EXPECT_EQ(map_chars(rig.program, 0)[41], 'P');
    EXPECT_EQ(map_chars(rig.program, 1)[90 - 64], 'E');
    EXPECT_EQ(map_chars(rig.program, 0)[42], '0');
}

// HighLight names the file as typed; the drive compares names with DOS's upper case, in
// which e-acute (82h) is E and a-circumflex (83h) is A, not a letter of its own.
TEST(RealVolumeFormatsTest, HighLightFindsShortNamesByDosCase) {
    host::FatImageBuilder builder(host::Geometry::fat16(20000));
    builder.add_file("FIRST.BIN", std::string(3000, 'f'));
    const auto ete = builder.add_file("\x82T\x82.TXT", std::string(5000, 'e'));
    const auto age = builder.add_file("\x83GE.TXT", std::string(2000, 'a'));
    TempTree dir("accents");
    const struct {
        const char* typed;
        uint32_t start;  // 0: not found
    } cases[] = {
        {"d:\\\x82t\x82.txt", ete.front()}, {"d:\\ETE.TXT", ete.front()},
        {"d:\\age.txt", age.front()},       {"d:\\\x83GE.TXT", age.front()},
        {"d:\\\x90T\x90.TXT", 0},  // E-acute is a letter of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        MapRig rig(directory_and_volume(dir.root(), host::mount_image_data(builder.image())));
        rig.machine.type(std::string("f2") + c.typed + "\r");
        if (c.start == 0) {
            rig.run_until_waiting();
            EXPECT_TRUE(views_seen().empty());
            bool said = false;
            for (int row = 0; row < kScreenRows; ++row) {
                said = said || rig.machine.text(row).find("file NOT found") != std::string::npos;
            }
            EXPECT_TRUE(said);
            continue;
        }
        rig.machine.type(" ");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].start_cluster, c.start);
    }
}

}  // namespace
}  // namespace zv::test

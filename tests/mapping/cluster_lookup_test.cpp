/*
 * Looks up the first cluster of a typed file name and checks the drive, search and screen that
 * result. Apart from the bare name split, the cases type "f2" and a file name into a scripted
 * machine, then read the recorded view or the screen. MemoryVolume logs each directory that was
 * searched, so a case can tell which drive and directory the cluster came from. A trailing key in
 * the script answers the wait at the starting cluster; without it the run stops there and the
 * screen can be read.
 */
#include "mapping/cluster_lookup.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/mapping/map_rig.h"
#include "tests/mapping/memory_volume.h"

namespace zv::test {
namespace {

// A first dot ends the name field, and what follows fills the extension, further dots included:
// "A.B.C" gives "A" and "B.C". "ABCDEFGHI.TXT" gets a blank extension, because its ninth character
// is a letter where the dot would have to stand. Wildcards are copied as they are, not spread into
// question marks.
TEST(ClusterLookupTest, FcbFieldsTakeEightAndThreeCharacters) {
    struct Case {
        const char* name_part;
        const char* fields;
    };
    const Case cases[] = {
        {"FAT.SAV", "FAT     SAV"},      {"README", "README     "},
        {"ABCDEFGH.TXT", "ABCDEFGHTXT"}, {"ABCDEFGHI.TXT", "ABCDEFGH   "},
        {"A.B.C", "A       B.C"},        {"FILE.TEXT", "FILE    TEX"},
        {"*.?", "*       ?  "},          {"", "           "},
    };
    for (const auto& c : cases) {
        const auto fields = fcb_name_fields(c.name_part);
        EXPECT_EQ(std::string(fields.begin(), fields.end()), c.fields) << c.name_part;
    }
}

// Drives C and D are FAT volumes with FILE.EXT in the root and in DIR, each with its own
// first cluster: C 7 and 8, D 9 and 10.
struct TwoVolumes {
    TwoVolumes() {
        for (const int index : {2, 3}) {
            std::vector<uint16_t> entries(256, 0);
            entries[0] = 0xFFF8;
            entries[1] = 0xFFFF;
            // Each of the four clusters ends its own chain, so a highlighted file marks one
            // character only.
            for (int cluster = 7; cluster <= 10; ++cluster) entries[cluster] = 0xFFFF;
            auto volume = std::make_unique<MemoryVolume>(VolumeLayout{512, 1, 1}, entries);
            const auto first = static_cast<uint16_t>(index == 2 ? 7 : 9);
            volume->add_file("FILE.EXT", first);
            volume->add_file("DIR\\FILE.EXT", static_cast<uint16_t>(first + 1));
            // Eight names of 8 letters and the seven backslashes between them make a directory of
            // 71 characters, for the case whose directory cannot be made current.
            volume->add_file(
                "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\F."
                "EXT",
                first);
            // The plain pointer is taken before the volume moves into the table. It stays good
            // when the table moves on into a rig, because only the ownership moves, but it must
            // not be used after that rig is gone.
            volumes[index] = volume.get();
            drives[index] = std::move(volume);
        }
    }
    host::DriveTable drives;
    std::array<MemoryVolume*, 26> volumes{};
};

TEST(ClusterLookupTest, HighLightMapsTheDriveOfTheFilesDirectoryOrTheStartUpDrive) {
    struct Case {
        const char* answer;
        uint8_t drive_index;
        uint16_t start_cluster;
        const char* searched;
    };
    const Case cases[] = {
        {"D:\\DIR\\FILE.EXT", 3, 10, "DIR"},
        {"d:\\dir\\file.ext", 3, 10, "DIR"},
        {"D:FILE.EXT", 3, 9, ""},
        {"\\DIR\\FILE.EXT", 2, 8, "DIR"},
        {"FILE.EXT", 2, 7, ""},
        // A first answer naming drive D fails to open; the second names no directory.
        {"D:\\NOPE.EXT\r \b\b\b\b\b\b\b\b\b\b\bFILE.EXT", 2, 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TwoVolumes two;
        MapRig rig(std::move(two.drives));
        // The blank after Enter answers the wait at the starting cluster. In the last case an
        // earlier blank dismisses the open error, and the backspaces then erase the rejected
        // answer, which the prompt offers again.
        rig.machine.type(std::string("f2") + c.answer + "\r ");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        const auto& seen = views_seen()[0];
        EXPECT_EQ(seen.source, MapSource::Highlight);
        EXPECT_EQ(seen.drive_index, c.drive_index);
        EXPECT_EQ(seen.drive_number, c.drive_index + 1);
        EXPECT_EQ(seen.start_cluster, c.start_cluster);
        const MemoryVolume* searched_volume = two.volumes[c.drive_index];
        // One search, on the mapped drive, with the directory given without its drive or leading
        // backslash. A name without a directory is searched as the empty string, which stands for
        // the root here.
        ASSERT_EQ(searched_volume->searched().size(), 1u);
        EXPECT_EQ(searched_volume->searched()[0], c.searched);
        EXPECT_EQ(seen.input_open, 0) << "the file was opened only to prove that it exists";
        // The file's first cluster is marked on the map.
        EXPECT_EQ(static_cast<uint8_t>(map_chars(rig.program, 0)[c.start_cluster]), 'E' | 0x80);
    }
}

TEST(ClusterLookupTest, StartingClusterIsShownGroupedAndWaitsForAKey) {
    for (const uint16_t cluster : {uint16_t{0}, uint16_t{7}, uint16_t{12345}}) {
        SCOPED_TRACE(cluster);
        host::DriveTable drives;
        auto volume = std::make_unique<MemoryVolume>(VolumeLayout{512, 1, 1},
                                                     std::vector<uint16_t>(256, 0xFFFF));
        volume->add_file("FILE.EXT", cluster);
        drives[2] = std::move(volume);
        MapRig rig(std::move(drives));
        // No key follows Enter, so the run stops at the wait with both rows still on the screen.
        rig.machine.type("f2file.ext\r");
        rig.run_until_waiting();
        EXPECT_PRED2(starts_with, rig.machine.text(5), "Note: Number is wrong unless FAT16.");
        const std::string digits = cluster == 12345 ? "12,345" : std::to_string(cluster);
        EXPECT_PRED2(starts_with, rig.machine.text(6),
                     "Starting cluster # (dec) " + digits + "   Press a key (Esc aborts)  ");
        const auto row5 = rig.machine.attributes(5);
        std::vector<uint8_t> colours(35, 0x0E);
        EXPECT_EQ(std::vector<uint8_t>(row5.begin(), row5.begin() + 35), colours);
        // The number and the two blanks after it in 0Fh, the key hint in 70h, one blank in 00h.
        colours.assign(25, 0x0D);
        // For 12345 the digits "12,345" take 6 cells, so the colours cover 25 + 8 + 26 + 1 = 60
        // cells. Building the row from the digit count lets one check serve every cluster.
        colours.insert(colours.end(), digits.size() + 2, 0x0F);
        colours.insert(colours.end(), 26, 0x70);
        colours.push_back(0x00);
        const auto row6 = rig.machine.attributes(6);
        EXPECT_EQ(
            std::vector<uint8_t>(row6.begin(), row6.begin() + static_cast<long>(colours.size())),
            colours);
        EXPECT_FALSE(rig.machine.screen().cursor_visible());
    }
}

TEST(ClusterLookupTest, EscAtTheStartingClusterLeavesWithoutAMap) {
    TwoVolumes two;
    MapRig rig(std::move(two.drives));
    // Enter ends the file prompt, so the Esc reaches the wait at the starting cluster and not the
    // prompt.
    rig.machine.type("f2file.ext\r\x1b");
    rig.run_to_exit();
    EXPECT_TRUE(views_seen().empty());
}

TEST(ClusterLookupTest, FailedSearchReportsTheFcbFunction) {
    // A directory drive's files have no clusters, so the search fails there.
    TempTree dir("lookup");
    // The file exists and can be opened, which leaves the search as the only step that can fail.
    dir.write("FAT.SAV", saved_copy(std::vector<uint16_t>(64, 0xFFFF)));
    MapRig rig(drive_c_on(dir));
    rig.machine.type("f2fat.sav\r");
    rig.run_until_waiting();
    EXPECT_EQ(rig.row_starting("Format error, FCB function failed!  PRESS ANY KEY"), 6);
    EXPECT_EQ(rig.machine.bells(), 1);
}

TEST(ClusterLookupTest, DirectoryThatCannotBeMadeCurrentStopsTheLookup) {
    // The file opens, but its directory is longer than a current directory may be; a
    // search elsewhere could find another file of the same name.
    TwoVolumes two;
    MemoryVolume* d = two.volumes[3];
    MapRig rig(std::move(two.drives));
    rig.machine.type(
        "f2D:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\F."
        "EXT\r ");
    rig.run_to_exit();
    EXPECT_TRUE(views_seen().empty());
    // An empty search log shows that the lookup stopped before it searched drive D, not that a
    // search found nothing.
    EXPECT_TRUE(d->searched().empty());
    EXPECT_EQ(rig.machine.bells(), 1);
}

}  // namespace
}  // namespace zv::test

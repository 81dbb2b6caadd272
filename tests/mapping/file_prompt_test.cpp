#include "mapping/file_prompt.h"

#include <gtest/gtest.h>

#include "host/dos/mounts.h"
#include "mapping/cluster_lookup.h"
#include "tests/mapping/map_rig.h"
#include "tests/mapping/memory_volume.h"

namespace zv::test {
namespace {

bool starts_with(const std::string& row, const std::string& text) {
    return row.compare(0, text.size(), text) == 0;
}
const std::string kBlankRow(kScreenColumns, ' ');

TEST(FilePromptTest, SplitsAtTheLastColonOrBackslash) {
    struct Case {
        const char* answer;
        const char* directory_part;
        const char* name_part;
    };
    const Case cases[] = {
        {"C:\\DIR\\SUB\\FAT.SAV", "C:\\DIR\\SUB", "FAT.SAV"},
        {"DIR\\FAT.SAV", "DIR", "FAT.SAV"},
        {"..\\FAT.SAV", "..", "FAT.SAV"},
        {"C:\\FAT.SAV", "C:\\", "FAT.SAV"},
        {"\\FAT.SAV", "\\", "FAT.SAV"},
        {"C:FAT.SAV", "C:", "FAT.SAV"},
        {"FAT.SAV", "", "FAT.SAV"},
        {"DIR/SUB\\FAT.SAV", "DIR/SUB", "FAT.SAV"},  // "/" does not separate here
        {"C:\\DIR\\", "C:\\DIR", ""},
    };
    for (const auto& c : cases) {
        const SplitName split = split_file_name(c.answer);
        EXPECT_EQ(split.directory_part, c.directory_part) << c.answer;
        EXPECT_EQ(split.name_part, c.name_part) << c.answer;
    }
}

TEST(FilePromptTest, NormalisingDropsEveryBlankAndUpperCasesLettersOnly) {
    EXPECT_EQ(normalise_file_name("c:\\my dir\\fat.sav"), "C:\\MYDIR\\FAT.SAV");
    EXPECT_EQ(normalise_file_name(" a b\x82z~1 "), "AB\x82Z~1");
}

TEST(FilePromptTest, FcbFieldsTakeEightAndThreeCharacters) {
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

// Drive C is a directory holding the saved copies that V maps.
struct SavedCopies {
    SavedCopies() : dir("prompt") {
        const auto copy = saved_copy(std::vector<uint16_t>(64, 0xFFFF));
        for (const char* name :
             {"FAT.SAV", "OTHER.SAV", "MYDIR/FAT.SAV", "ABCDEFGHIJKLMNOPQRSTUVWXYZ.SAV"}) {
            dir.write(name, copy);
        }
    }
    host::DriveTable drives() const { return drive_c_on(dir); }
    TempTree dir;
};

TEST(FilePromptTest, AnswerIsNormalisedSplitAndBecomesTheDefaultFile) {
    SavedCopies copies;
    MapRig rig(copies.drives());
    rig.machine.type("vc:\\my dir\\fat.sav\r");
    rig.run_to_exit();
    ASSERT_EQ(views_seen().size(), 1u);
    EXPECT_EQ(views_seen()[0].directory_part, "C:\\MYDIR");
    EXPECT_EQ(views_seen()[0].name_part, "FAT.SAV");
    EXPECT_STREQ(rig.program.full_path.data(), "C:\\MYDIR\\FAT.SAV");
    EXPECT_STREQ(rig.program.default_file.data(), "C:\\MYDIR\\FAT.SAV");
    EXPECT_EQ(map_line_count(rig.program), 1);
}

TEST(FilePromptTest, DefaultFileIsOfferedAsTypedAndMayBeAcceptedOrReplaced) {
    SavedCopies copies;
    {
        MapRig rig(copies.drives());
        rig.machine.set_command_tail(" fat.sav");
        rig.machine.type("v");
        rig.run_until_waiting();
        EXPECT_PRED2(starts_with, rig.machine.text(2), " Press ESC to abort");
        EXPECT_EQ(rig.machine.text(4), ("Type [path]filename > fat.sav" + kBlankRow).substr(0, 80));
        const auto attributes = rig.machine.attributes(4);
        EXPECT_EQ(std::vector<uint8_t>(attributes.begin(), attributes.begin() + 29), [] {
            std::vector<uint8_t> v(22, 0x0A);
            v.insert(v.end(), 7, 0x0F);
            return v;
        }());
        EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{4, 29}));
    }
    {
        MapRig rig(copies.drives());
        rig.machine.type("v");
        rig.run_until_waiting();
        EXPECT_EQ(rig.machine.text(4), ("Type [path]filename > " + kBlankRow).substr(0, 80));
        EXPECT_EQ(rig.machine.hardware_cursor(), (CursorPosition{4, 22}));
    }
    struct Case {
        const char* name;
        std::string keys;
        const char* opened;  // nothing when the command is left
    };
    const Case cases[] = {
        {"enter_accepts", "\r", "FAT.SAV"},
        {"erased_and_replaced", std::string(7, '\b') + "other.sav\r", "OTHER.SAV"},
        {"extended", std::string(3, '\b') + "SAV\r", "FAT.SAV"},
        {"erased_to_nothing", std::string(7, '\b') + "\r", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MapRig rig(copies.drives());
        rig.machine.set_command_tail(" fat.sav");
        rig.machine.type("v" + c.keys);
        rig.run_to_exit();
        if (c.opened == nullptr) {
            EXPECT_TRUE(views_seen().empty());
            EXPECT_STREQ(rig.program.default_file.data(), "fat.sav");
        } else {
            ASSERT_EQ(views_seen().size(), 1u);
            EXPECT_EQ(views_seen()[0].name_part, c.opened);
            EXPECT_STREQ(rig.program.default_file.data(), c.opened);
        }
    }
}

TEST(FilePromptTest, FailedOpenTellsPathFromFileAndOffersTheAnswerAgain) {
    SavedCopies copies;
    struct Case {
        const char* answer;
        int row;
        const char* message;
    };
    const Case cases[] = {
        {"NODIR\\X.SAV", 6, " Path Error  PRESS ANY KEY"},
        {"MISSING.SAV", 7, " Error, file NOT found  PRESS ANY KEY"},
        {"Q:X.SAV", 6, " Path Error  PRESS ANY KEY"},  // no such drive
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        {
            MapRig rig(copies.drives());
            rig.machine.type(std::string("v") + c.answer + "\r");
            rig.run_until_waiting();
            EXPECT_PRED2(starts_with, rig.machine.text(c.row), c.message);
            EXPECT_EQ(rig.machine.attribute_at(c.row, 0), 0x0C);
            EXPECT_EQ(rig.machine.bells(), 1);
        }
        {
            MapRig rig(copies.drives());
            rig.machine.type(std::string("v") + c.answer + "\r ");
            rig.run_until_waiting();
            // Drawn again in place: the message is gone, the rejected answer offered.
            EXPECT_EQ(rig.machine.text(4),
                      ("Type [path]filename > " + std::string(c.answer) + kBlankRow).substr(0, 80));
            for (int row = 5; row < kScreenRows; ++row) EXPECT_EQ(rig.machine.text(row), kBlankRow);
        }
        {
            MapRig rig(copies.drives());
            rig.machine.type(std::string("v") + c.answer + "\r \x1b");
            rig.run_to_exit();
            EXPECT_STREQ(rig.program.default_file.data(), c.answer);
            EXPECT_TRUE(views_seen().empty());
        }
    }
}

TEST(FilePromptTest, NoFieldIsOverrun) {
    SavedCopies copies;
    {
        // 119 characters fit a path (it does not open); 120 do not.
        for (const size_t length : {119u, 120u, 190u}) {
            SCOPED_TRACE(length);
            MapRig rig(copies.drives());
            rig.machine.type("v" + std::string(length, 'A') + "\r");
            rig.run_until_waiting();
            // The answer wraps over the next rows, so the message stands lower.
            const bool refused = rig.row_starting(" Error, name too long  PRESS ANY KEY") > 4;
            EXPECT_EQ(refused, length > 119);
            EXPECT_EQ(rig.row_starting(" Error, file NOT found ") > 4, length <= 119);
        }
    }
    {
        // Blanks do not count; the refused answer leaves the default as it was.
        MapRig rig(copies.drives());
        rig.machine.type("v" + std::string(60, 'A') + std::string(20, ' ') + std::string(59, 'B') +
                         "\r" + std::string(130, 'C') + "\r \x1b");
        rig.run_to_exit();
        EXPECT_EQ(std::string(rig.program.default_file.data()),
                  std::string(60, 'A') + std::string(59, 'B'));
    }
    {
        // A long name part shows as its first 19 characters; the file itself opens.
        MapRig rig(copies.drives());
        rig.machine.type("vabcdefghijklmnopqrstuvwxyz.sav\r");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        EXPECT_EQ(views_seen()[0].name_part, "ABCDEFGHIJKLMNOPQRS");
        EXPECT_STREQ(rig.program.full_path.data(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ.SAV");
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
            for (int cluster = 7; cluster <= 10; ++cluster) entries[cluster] = 0xFFFF;
            auto volume = std::make_unique<MemoryVolume>(VolumeLayout{512, 1, 1}, entries);
            const auto first = static_cast<uint16_t>(index == 2 ? 7 : 9);
            volume->add_file("FILE.EXT", first);
            volume->add_file("DIR\\FILE.EXT", static_cast<uint16_t>(first + 1));
            volume->add_file(
                "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\HHHHHHHH\\F."
                "EXT",
                first);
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
        rig.machine.type(std::string("f2") + c.answer + "\r ");
        rig.run_to_exit();
        ASSERT_EQ(views_seen().size(), 1u);
        const auto& seen = views_seen()[0];
        EXPECT_EQ(seen.source, MapSource::Highlight);
        EXPECT_EQ(seen.drive_index, c.drive_index);
        EXPECT_EQ(seen.drive_number, c.drive_index + 1);
        EXPECT_EQ(seen.start_cluster, c.start_cluster);
        const MemoryVolume* searched_volume = two.volumes[c.drive_index];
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
    rig.machine.type("f2file.ext\r\x1b");
    rig.run_to_exit();
    EXPECT_TRUE(views_seen().empty());
}

TEST(ClusterLookupTest, FailedSearchReportsTheFcbFunction) {
    // A directory drive's files have no clusters, so the search fails there.
    SavedCopies copies;
    MapRig rig(copies.drives());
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
    EXPECT_TRUE(d->searched().empty());
    EXPECT_EQ(rig.machine.bells(), 1);
}

}  // namespace
}  // namespace zv::test

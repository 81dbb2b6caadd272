// The export of a volume that mkfs.fat formatted and mtools filled, compared with cmp
// against a map text worked out here from the image's own first FAT.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/dos/mounts.h"
#include "mapping/map_commands.h"
#include "tests/support/fake_machine.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_tree.h"
#include "view/map_export.h"
#include "view/map_viewer.h"

namespace zv::test {
namespace {

namespace fs = std::filesystem;

// The map text of the image's first FAT with line references from `start`.
std::string reference_map(const std::vector<uint8_t>& image, uint32_t start) {
    // Offsets 0Bh, 0Eh and 16h of the boot sector hold the bytes per sector, the reserved sectors
    // before the first FAT and the sectors per FAT. A FAT16 entry takes two bytes, so a 512-byte
    // FAT sector gives 256 entries, or four map lines.
    const size_t bytes_per_sector = word_at(image, 0x0B);
    const size_t fat = word_at(image, 0x0E) * bytes_per_sector;
    const size_t entries = word_at(image, 0x16) * bytes_per_sector / 2;
    std::string text;
    for (size_t i = 0; i < entries; ++i) {
        // `start` shifts only the printed number: with start 1 the second line is headed 00000065,
        // yet its first character still comes from entry 64.
        if (i % 64 == 0) {
            char head[32];
            std::snprintf(head, sizeof head, "%08zu: ", start + i);
            text += head;
        }
        const uint16_t v = word_at(image, fat + 2 * i);
        // Position is tested before value, because entries 0 and 1 are reserved whatever they
        // hold. After that FFF7h has to be told apart from the end marks FFF8h to FFFFh.
        text += i < 2 ? 'S' : v == 0 ? '0' : v == 0xFFF7 ? 'B' : v >= 0xFFF8 ? 'E' : 'P';
        if (i % 64 == 63) text += "\r\n";
    }
    return text;
}

TEST(ExportOfARealVolume, CmpMatchesTheMapWorkedOutFromTheImage) {
    const TempTree tree("export-real");
    const fs::path& dir = tree.root();
    const fs::path image = dir / "fat16.img";
    const fs::path work = dir / "work";
    fs::create_directory(work);
    const std::string img = "'" + image.string() + "'";
    ASSERT_EQ(run_command("mkfs.fat -F 16 -C " + img + " 20480 >/dev/null").status, 0);
    std::ofstream(dir / "a.bin") << std::string(70000, 'a');
    std::ofstream(dir / "b.bin") << std::string(3000, 'b');
    for (const char* name : {"a.bin", "b.bin"}) {
        ASSERT_EQ(run_command("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " '" + (dir / name).string() +
                              "' ::" + name)
                      .status,
                  0);
    }
    // A bad cluster in the first FAT, so that every class of entry is exported.
    {
        // Opening with both `in` and `out` keeps the image's contents; `out` alone would truncate
        // it. The enclosing block closes the stream, so the change is written before the image is
        // mounted.
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        const auto boot = read_bytes(image.string());
        out.seekp(static_cast<std::streamoff>(word_at(boot, 0x0E) * word_at(boot, 0x0B) + 2 * 300));
        out.write("\xF7\xFF", 2);
    }

    host::DriveTable drives;
    drives[2] = host::mount_directory(work.string()).drive;
    drives[3] = host::mount_image(image.string(), 0).drive;
    ASSERT_TRUE(drives[2] && drives[3]);
    FakeMachine machine(std::move(drives));
    // The Esc after each Enter leaves the viewer, so that S reaches the menu. The second round,
    // after T, must give the map whose references start at 1.
    machine.type("F1D\r\x1bSMAP.TXT\rTF1D\r\x1bSMAP1.TXT\rX");
    Program program(machine, {{'F', fat_map_command}, {'S', save_map_command}}, view_map);
    EXPECT_EQ(program.run(), 0);

    const auto bytes = read_bytes(image.string());
    std::ofstream(dir / "expected0.txt", std::ios::binary) << reference_map(bytes, 0);
    std::ofstream(dir / "expected1.txt", std::ios::binary) << reference_map(bytes, 1);
    // A line is 8 digits, 2 separator characters, 64 entries and CR LF, 76 bytes in all. A
    // remainder would mean that the reference itself ends in a partial line.
    EXPECT_EQ(fs::file_size(dir / "expected0.txt") % 76, 0u);
    run_ok("cmp '" + (work / "MAP.TXT").string() + "' '" + (dir / "expected0.txt").string() + "'");
    run_ok("cmp '" + (work / "MAP1.TXT").string() + "' '" + (dir / "expected1.txt").string() + "'");
}

}  // namespace
}  // namespace zv::test

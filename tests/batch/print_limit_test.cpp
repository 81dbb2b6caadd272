// The minimal C reader of bench/limits, the yardstick that --print is timed against, and
// the tool print the same bytes: two programs that share no code agree on the map of
// volumes that mkfs.fat formatted and mtools filled.
#include <gtest/gtest.h>

#include <string>

#include "host/imaging/fat_image_builder.h"
#include "tests/support/image_files.h"
#include "tests/support/tool_in_folder.h"

namespace zv::test {
namespace {

class PrintLimit : public ToolInFolder {
  protected:
    // A volume of `kib` KiB that mkfs.fat formats with `options`, holding three files, one
    // of them written after another was deleted, so that it lies in two pieces.
    std::string formatted(const std::string& name, const std::string& options, int kib) {
        const std::string image = path(name);
        run_ok("mkfs.fat -C " + options + " '" + image + "' " + std::to_string(kib) +
               " >/dev/null");
        tree_.write("a", patterned_bytes(40'000, 1));
        tree_.write("b", patterned_bytes(90'000, 2));
        run_ok("mcopy -i '" + image + "' '" + path("a") + "' ::A.BIN");
        run_ok("mcopy -i '" + image + "' '" + path("b") + "' ::C.BIN");
        run_ok("mdel -i '" + image + "' ::A.BIN");
        run_ok("mcopy -i '" + image + "' '" + path("b") + "' ::B.BIN");
        return image;
    }
};

TEST_F(PrintLimit, TheMinimalReaderAndPrintGiveTheSameBytes) {
    // A FAT12 whose bytes end inside an entry (4 sectors hold 1,365 and a third), with a
    // bad cluster: the builder's, since mkfs.fat sizes its FATs in whole pairs.
    host::Geometry geometry = host::Geometry::fat12(2000);
    geometry.sectors_per_fat = 4;
    host::FatImageBuilder partial(geometry);
    partial.add_file("A.DAT", std::string(3000, 'a'));
    partial.mark_bad(700);
    partial.write_to(path("partial12.img"));

    const std::string images[] = {
        formatted("floppy.img", "-F 12", 1440),
        formatted("fat16.img", "-F 16 -n FRAGMENTS", 40960),
        formatted("fat16_4k_sectors.img", "-F 16 -S 4096 -s 1", 40960),
        formatted("fat32.img", "-F 32 -s 1", 140000),
        path("partial12.img"),
    };
    for (const std::string& image : images) {
        const std::string tool_map =
            run_ok("'" + std::string(ZV_BINARY) + "' --print '" + image + "'");
        const std::string limit_map =
            run_ok("'" + std::string(ZV_FAT_READER_LIMIT) + "' '" + image + "'");
        ASSERT_GT(tool_map.size(), 75u) << image;
        EXPECT_TRUE(tool_map == limit_map) << image;
        EXPECT_NE(tool_map.find_first_of("PE"), std::string::npos) << image << ": files mapped";
    }
}

}  // namespace
}  // namespace zv::test

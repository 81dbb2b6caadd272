// The explorer's file index builds each path from the links to the parents and matches a
// typed path from its last part up; these entries are the ones where that could go astray:
// a long name with "/" in it, an entry whose folder the walk never met, names whose DOS
// case folds a character of two bytes to one of one byte.
#include "explore/file_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::explore {
namespace {

struct Added {
    std::string path, name, short_name;
    bool directory = false;
    uint64_t size = 0;
    std::vector<EntryRun> fragments;
    std::string short_path;  // as it should come back
};

// A walk's entries, parents first.
const std::vector<Added>& walk() {
    static const std::vector<Added> entries = {
        {"/", "/", "/", true, 0, {{2, 2}}, "/"},
        {"/Some Folder", "Some Folder", "SOMEFO~1", true, 0, {{3, 3}}, "/SOMEFO~1"},
        {"/a/b", "a/b", "AB~1", false, 10, {{4, 4}}, "/AB~1"},  // "/" in a damaged long name
        {"/Some Folder/café.txt", "café.txt", "CAF~1.TXT", false, 5, {}, "/SOMEFO~1/CAF~1.TXT"},
        {"/Some Folder/Deeper", "Deeper", "DEEPER", true, 0, {{9, 9}}, "/SOMEFO~1/DEEPER"},
        {"/Some Folder/Deeper/big.bin",
         "big.bin",
         "BIG.BIN",
         false,
         5'000'000'000,
         {{10, 12}, {5, 6}},
         "/SOMEFO~1/DEEPER/BIG.BIN"},
        // Its folder was never met: the walk of a lost directory, say.
        {"/LOST/x.txt", "x.txt", "X.TXT", false, 1, {{20, 20}}, "/X.TXT"},
        {"/Some Folder/Deeper/big.bin2",
         "big.bin2",
         "BIGBIN~1",
         false,
         7,
         {{30, 30}},
         "/SOMEFO~1/DEEPER/BIGBIN~1"},
    };
    return entries;
}

FileIndex built(bool short_names) {
    FileIndex index(short_names);
    for (const Added& e : walk()) {
        index.add(e.path, e.name, e.short_name, e.directory, e.size, e.fragments);
    }
    index.finish();
    return index;
}

TEST(FileIndex, GivesBackEveryEntryAsAdded) {
    const FileIndex index = built(true);
    ASSERT_EQ(index.size(), walk().size());
    size_t fragment = 0;
    for (size_t i = 0; i < walk().size(); ++i) {
        const Added& e = walk()[i];
        EXPECT_EQ(index.path(i), e.path) << i;
        EXPECT_EQ(index.short_path(i), e.short_path) << i;
        EXPECT_EQ(index.name(i), e.name) << i;
        EXPECT_EQ(index.short_name(i), e.short_name) << i;
        EXPECT_EQ(index.directory(i), e.directory) << i;
        EXPECT_EQ(index.byte_size(i), e.size) << i;
        const auto runs = index.fragments(i);
        EXPECT_EQ(std::vector<EntryRun>(runs.begin(), runs.end()), e.fragments) << i;
        for (size_t k = 0; k < e.fragments.size(); ++k, ++fragment) {
            EXPECT_EQ(index.file_of_fragment(fragment), i) << fragment;
        }
    }
    // Without 8.3 names (exFAT) an entry's short path is its path.
    const FileIndex long_only = built(false);
    EXPECT_EQ(long_only.short_path(5), "/Some Folder/Deeper/big.bin");
    EXPECT_EQ(long_only.short_name(3), "café.txt");
}

TEST(FileIndex, FindsAPathWholeInLongOrWholeIn83NamesInDosCase) {
    const FileIndex index = built(true);
    struct Case {
        const char* query;  // as the explorer hands it on, with its leading "/"
        std::optional<size_t> found;
    };
    const Case cases[] = {
        {"/some folder/café.TXT", 3},
        {"/SOME FOLDER/CAFE.TXT", 3},  // DOS's case of é is E
        {"/SOMEFO~1/CAF~1.TXT", 3},
        {"/Some Folder/CAF~1.TXT", std::nullopt},  // long and 8.3 parts do not mix
        {"/SOMEFO~1\\deeper\\BIG.BIN", 5},
        {"/A/B", 2},
        {"/AB~1", 2},
        {"/B", std::nullopt},
        {"/lost/X.TXT", 6},
        {"/X.TXT", 6},
        {"/Deeper/big.bin", std::nullopt},  // a path starts at the root
        {"/Some Folder/Deeper/big.bi", std::nullopt},
        {"/Some Folder/Deeper/big.bin2", 7},
        {"/SOMEFO~1/DEEPER/BIGBIN~1", 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index.find_path(folded_for_find(c.query), 0), c.found) << c.query;
    }
    EXPECT_EQ(index.find_path(folded_for_find("/Some Folder/Deeper/big.bin"), 6), std::nullopt);
}

TEST(FileIndex, FindsANameOrAn83NameFromWhereItIsAsked) {
    const FileIndex index = built(true);
    EXPECT_EQ(index.find_name(folded_for_find("Cafe.txt"), 0), 3u);
    EXPECT_EQ(index.find_name(folded_for_find("caf~1.txt"), 0), 3u);
    EXPECT_EQ(index.find_name(folded_for_find("BIG.BIN"), 0), 5u);
    EXPECT_EQ(index.find_name(folded_for_find("BIG.BIN"), 6), std::nullopt);
    EXPECT_EQ(index.find_name(folded_for_find("big.bin2"), 6), 7u);
    EXPECT_EQ(index.find_name(folded_for_find("big"), 0), std::nullopt);
    EXPECT_EQ(folded_for_find("\xff"), U"");  // not UTF-8: nothing to find
}

}  // namespace
}  // namespace zv::explore

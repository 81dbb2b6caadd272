// A host file's identity is the file's, whatever name leads to it.
#include "host/files/file_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/temp_tree.h"

namespace zv::host {
namespace {

// Four names stand for two files: disk.img, hard.img and soft.img lead to one, other.img to a
// second with the same contents.
TEST(FileIdentity, EveryNameOfAFileGivesItsIdentityAndNoOtherFileSharesIt) {
    zv::test::TempTree tree{"identity"};
    tree.write("disk.img", std::string("volume"));
    tree.write("other.img", std::string("volume"));
    ASSERT_EQ(::link(tree.path("disk.img").c_str(), tree.path("hard.img").c_str()), 0);
    // The target is relative, so it resolves from the link's own directory, wherever the tree was
    // made.
    ASSERT_EQ(::symlink("disk.img", tree.path("soft.img").c_str()), 0);

    const std::optional<FileIdentity> disk = identity_of(tree.path("disk.img").string());
    // The test stops here on nullopt, since two failed lookups would compare equal and let the
    // checks below pass.
    ASSERT_TRUE(disk);
    EXPECT_EQ(identity_of(tree.path("hard.img").string()), disk);
    EXPECT_EQ(identity_of(tree.path("soft.img").string()), disk) << "a link leads to the file";
    EXPECT_NE(identity_of(tree.path("other.img").string()), disk) << "same bytes, other file";
    EXPECT_EQ(identity_of(tree.path("missing.img").string()), std::nullopt);
}

}  // namespace
}  // namespace zv::host

// The menu spells its version in its own words; the build's version is the one that
// --version prints. Raising one without the other shows here.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "texts/menu_texts.h"

namespace zv {
namespace {

template <typename Text>
std::string bytes_of(const Text& text) {
    return std::string(text.begin(), text.end() - 1);  // without the closing 00h
}

TEST(Version, TheMenuShowsTheVersionThatTheBuildCarries) {
    const std::string title = bytes_of(texts::kTitle);
    EXPECT_NE(title.find(" ZANTHORVEXILLIAN V" ZV_VERSION " "), std::string::npos) << title;

    // The info line ends with the version and a three-digit build number.
    const std::string info = bytes_of(texts::kMenuInfo);
    const std::string version = ZV_VERSION;
    ASSERT_GE(info.size(), version.size() + 5) << info;
    const std::string tail = info.substr(info.size() - version.size() - 5);
    EXPECT_EQ(tail.substr(0, version.size() + 2), "  " + version) << info;
    for (const char digit : tail.substr(version.size() + 2)) {
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(digit))) << info;
    }
}

}  // namespace
}  // namespace zv

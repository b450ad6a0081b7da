#include "app/startup.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(ShortIniName, KeepsUpTo26CharactersAndShortensLongerPaths) {
    const std::string path26 = "/home/station/kel/site.ini"; // 26 characters
    ASSERT_EQ(path26.size(), 26u);
    EXPECT_EQ(ShortIniName(path26), path26);

    const std::string path27 = "/home/station/kel/site1.ini";
    ASSERT_EQ(path27.size(), 27u);
    EXPECT_EQ(ShortIniName(path27), "/ho...tation/kel/site1.ini");
    EXPECT_EQ(ShortIniName(path27).size(), 26u);
}

TEST(ShortIniName, CountsCharactersNotBytes) {
    // 26 characters, 41 bytes: kept whole.
    const std::string cyrillic26 = "/станция/kel/site.ini12345";
    EXPECT_EQ(ShortIniName(cyrillic26), cyrillic26);
    // 30 characters: the first 3 and the last 20, each character whole.
    EXPECT_EQ(ShortIniName("/ст/станция/киев/полтава/a.ini"), "/ст...я/киев/полтава/a.ini");
}

} // namespace
} // namespace kel

/*
 * Checks the text helpers: number parsing that stops at the first foreign character, comparison
 * without regard to ASCII case, trimming and slash conversion.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace kel {
namespace {

// Text without digits gives 0, leading blanks are skipped, and values out of range stop at the
// nearest limit.
TEST(ParseLeadingInt, ReadsSignAndDigitsUpToTheFirstOtherCharacter) {
    struct Case {
        const char* text;
        int64_t expected;
    } cases[] = {
        {"42", 42},
        {"-17abc", -17},
        {"+5", 5},
        {"abc", 0},
        {"", 0},
        {"  12", 12},
        {"-", 0},
        {"3.9", 3},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<int64_t>::min()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLeadingInt64(c.text), c.expected) << c.text;
    // 4294967296 is 2^32, whose low 32 bits are 0, so cutting instead of clamping would show here.
    EXPECT_EQ(ParseLeadingInt("4294967296"), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ParseLeadingInt("-4294967296"), std::numeric_limits<int32_t>::min());
}

TEST(TextMatching, IgnoresAsciiCase) {
    EXPECT_TRUE(EqualsIgnoreCase("SeedLink", "seedlink"));
    EXPECT_FALSE(EqualsIgnoreCase("seed", "seedlink"));
    EXPECT_TRUE(StartsWithIgnoreCase("ini=site.ini", "INI="));
    // A text shorter than the prefix never matches.
    EXPECT_FALSE(StartsWithIgnoreCase("IN", "INI="));
    EXPECT_EQ(Trim("  a b \r\n"), "a b");
    EXPECT_EQ(SlashesForward("D:\\DATA\\site1"), "D:/DATA/site1");
}

} // namespace
} // namespace kel

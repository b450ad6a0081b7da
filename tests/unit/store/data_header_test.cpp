// The header text and its duration field.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "store/data_header.h"

namespace kel::test {
namespace {

TEST(DataHeaderTest, DurationText) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "000 00 00 00.0000"},
        {86400, "001 00 00 00.0000"},
        {93784.5, "001 02 03 04.5000"},
        {3661.25, "000 01 01 01.2500"},
        {605.5, "000 00 10 05.5000"},
        {1000.0 * 86400, "1000 00 00 00.0000"},
        // Spans from rows that hold no sane times.
        {1e300, "000 00 00 00.0000"},
        {std::nan(""), "000 00 00 00.0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

TEST(DataHeaderTest, AreaHoldsTheTextAndZeroBytes) {
    std::array<char, kSegmentHeaderSize> area;
    area.fill('x');
    ASSERT_TRUE(FillHeaderArea(area, {1501160709.9, 605.5, 20.0, "ABC", "BHZ", ""}));
    const std::string text = "[KEL5.x]\r\nData offset=512\r\nStart time=13:05:09\r\n"
                             "Start date=27-07-2017\r\nTime duration=000 00 10 05.5000\r\n"
                             "Data type=FLOAT\r\nSpS=20.00\r\nGain=1\r\nStation=ABC\r\n"
                             "Channel=BHZ\r\nLC=\r\n";
    std::string expected = text;
    expected.resize(kSegmentHeaderSize, '\0');
    EXPECT_EQ(std::string(area.data(), area.size()), expected);
    // A start that is no time of day is written as the start of 1970.
    ASSERT_TRUE(FillHeaderArea(area, {-1e300, 0, 20.0, "ABC", "BHZ", ""}));
    const std::string start = "[KEL5.x]\r\nData offset=512\r\nStart time=00:00:00\r\n"
                              "Start date=01-01-1970\r\n";
    EXPECT_EQ(std::string(area.data(), start.size()), start);
    // Codes are never cut: a text that does not fit is refused.
    const std::string huge(600, 'S');
    EXPECT_FALSE(FillHeaderArea(area, {0, 0, 1.0, huge, "BHZ", "00"}));
}

} // namespace
} // namespace kel::test

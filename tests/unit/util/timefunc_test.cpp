/*
 * Fixes the exact text util_dttostr gives for codes 0 to 7, and what it returns for other codes
 * and for times it cannot turn into a date.
 */
#include "util/timefunc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kel {
namespace {

// 2017-07-27 14:03:59.123 UTC
constexpr double kSample = 1501164239.123;

// Code 2 formats a duration, not a date: 90061.5 s is one day, 1 h, 1 min and 1.5 s and reads
// 00:001, where a calendar format would call it day 002. Its years are 365 days long.
TEST(DtToStr, FormatsEveryCode) {
    struct Case {
        double time;
        int code;
        const char* expected;
    } cases[] = {
        {kSample, 0, "2017:208-14:03:59.123"},
        {kSample, 1, "Jul 27, 2017 14:03:59.123"},
        {90061.5, 2, "00:001-01:01:01.500"},
        {kSample, 3, "2017208140359123"},
        {kSample, 4, "2017208"},
        {kSample, 5, "Thu 07/27/2017"},
        {kSample, 6, "20170727140359"},
        {kSample, 7, "2017 07 27 14 03 59"},
        // The milliseconds round up to 1000 instead of carrying into the seconds.
        {0.9996, 0, "1970:001-00:00:00.1000"},
        {0.0, 0, "1970:001-00:00:00.000"},
        {0.0, 5, "Thu 01/01/1970"},
        {31536000.0 * 3 + 86400 * 364 + 59.25, 2, "03:364-00:00:59.250"},
        {951782400.0, 1, "Feb 29, 2000 00:00:00.000"}, // leap day
        {2147483647.0, 6, "20380119031407"},           // last 32-bit second
    };
    for (const Case& c : cases)
        EXPECT_EQ(util_dttostr(c.time, c.code), c.expected) << c.time << " code " << c.code;
}

TEST(DtToStr, RejectsUnknownCodes) {
    EXPECT_EQ(util_dttostr(kSample, 8), "Bad util_dttostr input!");
    EXPECT_EQ(util_dttostr(kSample, -1), "Bad util_dttostr input!");
}

TEST(DtToStr, GivesBlanksOfTheCodesWidthWhenTheTimeHasNoDate) {
    // Indexed by code; entry 0, 21, is the length of 2017:208-14:03:59.123.
    const size_t widths[] = {21, 25, 21, 16, 7, 14, 14, 19};
    for (int code = 0; code < 8; ++code) {
        const std::string blanks(widths[code], ' ');
        EXPECT_EQ(util_dttostr(-1.0, code), blanks) << code;
        // Cutting -0.5 to whole seconds would give 0, a valid date, so the sign has to be tested
        // before the fraction is dropped.
        EXPECT_EQ(util_dttostr(-0.5, code), blanks) << code;
        // Beyond 32-bit seconds and not-a-number have no date either.
        EXPECT_EQ(util_dttostr(4294967296.0, code), blanks) << code;
        EXPECT_EQ(util_dttostr(std::nan(""), code), blanks) << code;
    }
}

} // namespace
} // namespace kel

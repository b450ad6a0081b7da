/*
 * Turns seconds since 1970 into fixed-layout UTC texts, and years into day counts. The formatter
 * rejects a bad code or time first, then splits off rounded milliseconds, then either divides the
 * seconds directly for a duration or goes through the calendar. The year function is separate pure
 * integer arithmetic.
 */
#include "util/timefunc.h"

#include "util/text.h"

#include <cstdint>
#include <ctime>
#include <limits>

namespace kel {
namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by tm_wday, which counts from Sunday as 0.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Width of each code's text, used for the blank result when the time cannot be converted.
constexpr size_t kWidths[] = {21, 25, 21, 16, 7, 14, 14, 19};

constexpr int32_t kSecondsPerYear = 365 * 86400;

} // namespace

std::string util_dttostr(double time, int code) {
    if (code < 0 || code > 7)
        return "Bad util_dttostr input!";
    // Only whole seconds that fit the 32-bit range are formatted; anything else
    // (negative, NaN, too large) has no calendar date.
    if (!(time >= 0.0 && time < static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0))
        return std::string(kWidths[code], ' ');

    const int32_t seconds = static_cast<int32_t>(time);
    const double fraction = (time - seconds) * 1000.0;
    // The round-up is not carried into the seconds: 1.9996 becomes second 1 with 1000 ms. Codes 4
    // to 7 leave the milliseconds out, so they cut to the whole second.
    int millis = static_cast<int>(fraction);
    if (fraction - millis >= 0.5)
        ++millis;

    // Elapsed days count from 0 here, while the day of the year below starts at 1. 90061.5 leaves
    // 1 day and 3661 s: "00:001-01:01:01.500".
    if (code == 2) {
        int32_t rest = seconds % kSecondsPerYear;
        const int days = rest / 86400;
        rest %= 86400;
        return FormatText("%2.2d:%3.3d-%2.2d:%2.2d:%2.2d.%3.3d", seconds / kSecondsPerYear, days,
                          rest / 3600, rest / 60 % 60, rest % 60, millis);
    }

    const std::time_t whole = seconds;
    std::tm tm{};
    if (gmtime_r(&whole, &tm) == nullptr)
        return std::string(kWidths[code], ' ');
    const int year = tm.tm_year + 1900;
    const int month = tm.tm_mon + 1;
    const int yday = tm.tm_yday + 1;
    switch (code) {
    case 0:
        return FormatText("%4.4d:%3.3d-%2.2d:%2.2d:%2.2d.%3.3d", year, yday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, millis);
    case 1:
        return FormatText("%s %2.2d, %4.4d %2.2d:%2.2d:%2.2d.%3.3d", kMonths[tm.tm_mon], tm.tm_mday,
                          year, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    case 3:
        return FormatText("%4.4d%3.3d%2.2d%2.2d%2.2d%3.3d", year, yday, tm.tm_hour, tm.tm_min,
                          tm.tm_sec, millis);
    case 4:
        return FormatText("%4.4d%3.3d", year, yday);
    case 5:
        return FormatText("%s %2.2d/%2.2d/%4.4d", kWeekdays[tm.tm_wday], month, tm.tm_mday, year);
    case 6:
        return FormatText("%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", year, month, tm.tm_mday, tm.tm_hour,
                          tm.tm_min, tm.tm_sec);
    default:
        return FormatText("%4.4d %2.2d %2.2d %2.2d %2.2d %2.2d", year, month, tm.tm_mday,
                          tm.tm_hour, tm.tm_min, tm.tm_sec);
    }
}

int64_t DaysFromEpochToNewYear(int64_t year) {
    const int64_t y = year - 1; // January counts with the previous March-based year
    // Division truncates toward zero, so negative years are shifted first: y = -1 gives era -1 and
    // yearOfEra 399, never a negative remainder.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    // 306 is the number of days from March 1 to January 1.
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + 306;
    // For 1970, y is 1969, era 4 and yearOfEra 369, so dayOfEra is 135080 and 584388 + 135080 -
    // 719468 = 0.
    return era * 146097 + dayOfEra - 719468;
}

} // namespace kel

// Time texts for times in seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <cstdint>
#include <string>

namespace kel {

// Returns time formatted by code (UTC calendar, no time zone; fields to the millisecond):
//   0 "2017:208-14:03:59.123"        1 "Jul 27, 2017 14:03:59.123"
//   2 duration "00:001-01:01:01.500" (years of 365 days, days, h, m, s, ms)
//   3 "2017208140359123"             4 "2017208"
//   5 "Thu 07/27/2017"               6 "20170727140359"
//   7 "2017 07 27 14 03 59"
// The milliseconds are rounded and can read 1000. A code outside 0..7 gives
// "Bad util_dttostr input!"; a negative time, or one beyond the 32-bit seconds range,
// gives blanks as wide as the code's text. Each call returns its own text.
std::string util_dttostr(double time, int code);

// Returns the days from 1970-01-01 to January 1 of year in the proleptic Gregorian calendar
// (negative before 1970).
int64_t DaysFromEpochToNewYear(int64_t year);

} // namespace kel

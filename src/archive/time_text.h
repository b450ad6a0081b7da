// UTC time texts of the extraction tool: ISO 8601 with four decimals, as the index
// keeps times to the ten-thousandth of a second.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kel::extract {

// A time as its UTC calendar fields and ten-thousandths of a second, rounded so that
// the fraction never reaches a whole second.
struct UtcTime {
    std::tm utc{};
    long fraction = 0;
};

// Splits time (seconds since 1970, UTC).
UtcTime SplitTime(double time);

// Returns "YYYY-MM-DDTHH:MM:SS.ffffZ" for time (seconds since 1970, UTC).
std::string IsoTime(double time);

// Returns the seconds since 1970 of "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.f...]]" (a space
// instead of the T and a trailing Z are accepted) or a plain number of seconds; nullopt
// for anything else.
std::optional<double> ParseTime(std::string_view text);

} // namespace kel::extract

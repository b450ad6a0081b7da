#include "archive/time_text.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace kel::extract {

UtcTime SplitTime(double time) {
    double whole = std::floor(time);
    UtcTime split;
    split.fraction = std::lround((time - whole) * 10000.0);
    if (split.fraction >= 10000) {
        split.fraction -= 10000;
        whole += 1;
    }
    const std::time_t seconds = static_cast<std::time_t>(whole);
    gmtime_r(&seconds, &split.utc);
    return split;
}

std::string IsoTime(double time) {
    const auto [utc, fraction] = SplitTime(time);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%04ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
    return text;
}

std::optional<double> ParseTime(std::string_view text) {
    const std::string s(text);
    if (s.empty())
        return std::nullopt;
    char* end = nullptr;
    const double number = std::strtod(s.c_str(), &end);
    if (end && *end == '\0' && s.find('-') == std::string::npos && std::isfinite(number))
        return number;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, consumed = 0;
    double second = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) != 3 ||
        consumed != 10)
        return std::nullopt;
    std::string rest = s.substr(10);
    if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
        int used = 0;
        if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &hour, &minute, &used) != 2 || used != 5)
            return std::nullopt;
        rest = rest.substr(6);
        if (!rest.empty() && rest[0] == ':') {
            char* after = nullptr;
            second = std::strtod(rest.c_str() + 1, &after);
            if (after == rest.c_str() + 1)
                return std::nullopt;
            rest = after;
        }
    }
    if (rest == "Z")
        rest.clear();
    if (!rest.empty() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second < 0 || second >= 61)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    const std::time_t seconds = timegm(&utc);
    // A day past the month's end comes back as the next month's.
    if (utc.tm_mday != day)
        return std::nullopt;
    return static_cast<double>(seconds) + second;
}

} // namespace kel::extract

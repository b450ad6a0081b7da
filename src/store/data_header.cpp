#include "store/data_header.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "util/text.h"

namespace kel {

namespace {

// Times and spans of rows from outside may be anything; beyond this many seconds (some
// 30000 years) they are no time of data and are written as 0.
constexpr double kSaneSeconds = 1e12;

} // namespace

std::string DurationText(double seconds) {
    if (!(std::fabs(seconds) < kSaneSeconds))
        seconds = 0;
    const double days = std::floor(seconds / 86400.0);
    double rest = std::fmod(seconds, 86400.0);
    const double hours = std::floor(rest / 3600.0);
    rest = std::fmod(rest, 3600.0);
    const double minutes = std::floor(rest / 60.0);
    const double secs = std::fmod(rest, 60.0);
    return FormatText("%03d %02d %02d %07.4f", static_cast<int>(days), static_cast<int>(hours),
                      static_cast<int>(minutes), secs);
}

std::string HeaderText(int dataOffset, const HeaderValues& values) {
    const double startTime = std::fabs(values.startTime) < kSaneSeconds ? values.startTime : 0;
    const std::time_t start = static_cast<std::time_t>(std::trunc(startTime));
    std::tm tm{};
    gmtime_r(&start, &tm);
    const std::string station(values.station);
    const std::string channel(values.channel);
    const std::string lcode(values.locationCode);
    return FormatText("[KEL5.x]\r\nData offset=%d\r\nStart time=%02d:%02d:%02d\r\n"
                      "Start date=%02d-%02d-%04d\r\nTime duration=%s\r\nData type=FLOAT\r\n"
                      "SpS=%0.2f\r\nGain=1\r\nStation=%s\r\nChannel=%s\r\nLC=%s\r\n",
                      dataOffset, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_mon + 1,
                      tm.tm_year + 1900, DurationText(values.span).c_str(), values.sampleRate,
                      station.c_str(), channel.c_str(), lcode.c_str());
}

bool FillHeaderArea(std::span<char> area, const HeaderValues& values) {
    std::fill(area.begin(), area.end(), '\0');
    const std::string text = HeaderText(static_cast<int>(area.size()), values);
    // The first zero byte ends the text, so a full area would lose its end.
    if (text.size() >= area.size())
        return false;
    std::memcpy(area.data(), text.data(), text.size());
    return true;
}

} // namespace kel

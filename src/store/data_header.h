// The text header at the start of every data file: key=value lines ended by CR LF,
// zero bytes up to the end of the area (1024 bytes in a disk loop, 512 in a segment).
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kel {

inline constexpr size_t kLoopHeaderSize = 1024;
inline constexpr size_t kSegmentHeaderSize = 512;

// Returns the span text "%03d %02d %02d %07.4f" (days, hours, minutes, seconds) of
// seconds; a day count above 999 takes more digits.
std::string DurationText(double seconds);

struct HeaderValues {
    double startTime = 0; // seconds since 1970, UTC; the fraction is dropped
    double span = 0;      // seconds
    double sampleRate = 0;
    std::string_view station;
    std::string_view channel;
    std::string_view locationCode;
};

// Returns the header text ("[KEL5.x]" ... "LC=%s\r\n") with "Data offset=" dataOffset.
std::string HeaderText(int dataOffset, const HeaderValues& values);

// Fills area with the header text for a file whose samples start at area.size()
// (1024 or 512) and zero bytes after it; returns false when the text does not fit.
bool FillHeaderArea(std::span<char> area, const HeaderValues& values);

} // namespace kel

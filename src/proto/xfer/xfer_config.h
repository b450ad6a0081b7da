// The xfer configuration: the server's answer to a waveform request, naming the stations
// and channels it will deliver with their sample interval, calibration and word format.
// Data packets refer to a station by its position here and to a channel by its position
// within its station.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kel {

inline constexpr int kXferMaxStations = 64;
inline constexpr int kXferMaxChannels = 64;
// Bytes of one channel entry on the wire.
inline constexpr size_t kXferChannelEntryBytes = 62;

struct XferChannel {
    // Up to 7 characters and a NUL: a name filling all 8 bytes is cut to 7.
    char name[8] = {};
    // Handed on as it came (xferChanInfo).
    char text[8] = {};
    // Bytes per sample; 2 and 4 are the ones packets can carry.
    uint32_t wordSize = 0;
    // 0x10325476: plain samples are in this host's (little-endian) byte order.
    uint32_t wordOrder = 0;
    // Seconds per sample, to the microsecond the server gives.
    double interval = 0;
    float calib = 0;
    float calper = 0;
    float values[2] = {};
    double time1 = 0;
    double time2 = 0;
};

struct XferStation {
    char name[8] = {};
    float values[4] = {};
    int32_t channelCount = 0;
    XferChannel channels[kXferMaxChannels];
};

struct XferConfig {
    uint32_t word = 0;
    int32_t stationCount = 0;
    XferStation stations[kXferMaxStations];
};

// Returns the sample interval in seconds for an interval of microseconds (12500 gives
// 0.0125: a block of n samples spans exactly n intervals).
double XferInterval(uint32_t microseconds);

// Decodes one channel entry at body[*pos] into channel and advances *pos. Returns 0, or
// the error number: 14 when body ends inside the entry.
int xfer_DecodeChnCnf(std::span<const uint8_t> body, size_t* pos, XferChannel& channel);

// Decodes one station entry with its channels at body[*pos] into station and advances
// *pos. Returns 0, or the error number: 10 over 64 channels, 14 when body ends first.
int xfer_DecodeStaCnf(std::span<const uint8_t> body, size_t* pos, XferStation& station);

// Decodes a configuration message body into config. Returns 0, or the error number:
// 3 version not 1, 10 over 64 stations (or channels of a station), 14 when body ends
// before its counts say. config is complete only on 0.
int xfer_DecodeCnf(std::span<const uint8_t> body, XferConfig& config);

} // namespace kel

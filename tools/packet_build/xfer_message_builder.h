// Bodies and messages an xfer server sends: the configuration, format-1 and format-3
// data packets and status reports, built field by field in network byte order, for
// the simulator and the decoder tests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel::packet_build {

// The word-order signature of plain samples in little-endian order; any other value
// (the simulator sends kXferBigEndianOrder) means big-endian.
inline constexpr uint32_t kXferLittleEndianOrder = 0x10325476;
inline constexpr uint32_t kXferBigEndianOrder = 0x76543210;

struct XferChannelSpec {
    std::string name;
    std::string text;
    uint16_t wordSize = 4;
    uint32_t wordOrder = kXferBigEndianOrder;
    uint32_t intervalMicroseconds = 10000;
    uint32_t calibDivisor = 1;
    uint32_t calibDividend = 1;
    uint32_t calper = 100000;
    uint32_t values[2] = {};
    int32_t times[4] = {}; // time 1 and time 2: seconds, microseconds
};

struct XferStationSpec {
    std::string name;
    uint32_t values[4] = {};
    std::vector<XferChannelSpec> channels;
};

// Returns a configuration body with stations, in order.
std::vector<uint8_t> XferConfigBody(std::span<const XferStationSpec> stations,
                                    uint16_t version = 1);

struct XferPacketSpec {
    uint16_t format = 1;
    uint16_t station = 0;
    uint16_t channel = 0;
    int32_t seconds = 0;
    uint32_t microseconds = 0;
    uint16_t word = 0;
    uint16_t compression = 1;
    // Samples and how they go out: word size 2 or 4 and, for compression 0, the byte order.
    std::vector<int32_t> samples;
    uint16_t wordSize = 4;
    bool bigEndian = true;
    // Data bytes sent as they stand instead of the coded samples (format 3, faults).
    std::vector<uint8_t> rawData;
    bool useRawData = false;
    // The sample count sent; the number of samples when negative.
    int64_t claimedSamples = -1;
};

// Appends the body of a data packet to out.
void AppendXferPacketBody(const XferPacketSpec& spec, std::vector<uint8_t>& out);

// Appends the 4-byte length of body and body to out.
void AppendXferMessage(std::span<const uint8_t> body, std::vector<uint8_t>& out);

// Appends a status report: an empty message, then a message holding code.
void AppendXferStatus(uint32_t code, std::vector<uint8_t>& out);

} // namespace kel::packet_build

// Builds ISI generic time-series packets (the payload of a frame of type 1012) and IACP
// frames around any payload, for tests, fuzz seeds and the simulator.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel::packet_build {

struct IsiPacketSpec {
    std::string station = "ABC";
    std::string channel = "BHZ";
    std::string location; // empty: no location
    int16_t factor = 20;
    int16_t multiplier = 1;
    double tofs = 1500000000.0;
    // Time of the last sample; when 0, tofs + (N - 1) sample intervals.
    double tols = 0;
    // 1 = none, 2 = difference coding.
    uint8_t compression = 2;
    uint8_t dataType = 3;
    // Compression 1: 0 = samples little-endian (host order), else big-endian.
    uint8_t byteOrder = 0;
};

// Returns the packet of spec holding samples.
std::vector<uint8_t> BuildIsiPacket(const IsiPacketSpec& spec, std::span<const int32_t> samples);

// Returns a packet whose header says samples samples and whose data are data as given.
std::vector<uint8_t> BuildIsiPacketRaw(const IsiPacketSpec& spec, uint32_t samples,
                                       std::span<const uint8_t> data);

// Returns the bytes of an IACP frame: magic, sequence, type, payload length, payload,
// signature id 0 and a signature of signatureLength bytes.
std::vector<uint8_t> IacpFrameBytes(uint32_t sequence, uint32_t type,
                                    std::span<const uint8_t> payload, uint32_t signatureLength = 0);

// Returns the 4-byte big-endian payload of value.
std::vector<uint8_t> ValuePayload(uint32_t value);

} // namespace kel::packet_build

// ISI generic time-series packets (the payload of a frame of type 1012): the 64-byte
// header, and the conversion of the data to host order, undoing the difference
// compression. Every length from the wire is checked against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel {

inline constexpr uint32_t kIsiGenericTsFrame = 1012;
inline constexpr size_t kIsiGenericTsHeaderBytes = 64;

inline constexpr uint8_t kIsiCompressNone = 1;
inline constexpr uint8_t kIsiCompressDiffs = 2;
// Data type of 32-bit integer samples, the only one the channel buffers take.
inline constexpr uint8_t kIsiInt32 = 3;

inline constexpr int kIsiNotSupported = 10045;

struct IsiPacketHeader {
    char station[8] = {};
    char channel[4] = {};
    char location[3] = {};
    int16_t factor = 0;
    int16_t multiplier = 0;
    double tofs = 0; // time of the first sample
    double tols = 0; // time of the last sample
    uint32_t nsamp = 0;
    uint32_t nbytes = 0;
    uint8_t compression = 0;
    uint8_t dataType = 0;
    uint8_t byteOrder = 0;
    uint8_t sampleSize = 0;
};

// A packet as received: header and the data inside the frame's payload buffer.
struct IsiRawPacket {
    IsiPacketHeader header;
    uint8_t* data = nullptr;
};

// A packet after conversion. data points either into the raw packet's bytes (converted
// in place) or into area, which grows as needed and is never shrunk.
struct IsiConvertedPacket {
    IsiPacketHeader header;
    const uint8_t* data = nullptr;
    std::vector<int32_t> area;
};

// Unpacks the header of payload into packet, its data pointing into payload. Returns
// false (10022) when payload is shorter than the header or than the data byte count says.
bool IsiUnpackGenericTS(std::span<uint8_t> payload, IsiRawPacket& packet);

// Converts raw (in place where the table says so) into converted: byte order undone for
// compression 1, difference coding decoded for compression 2. Returns false with 10022
// for an unknown data type or sample counts the data bytes cannot hold, 10045 for other
// compressions or types it cannot decode.
bool IsiConvertPacket(IsiRawPacket& raw, IsiConvertedPacket& converted);

// Returns seconds per sample for the sample rate factor and multiplier; 0 when either
// is 0 (no rate at all).
double IsiSampleInterval(int factor, int multiplier);

} // namespace kel

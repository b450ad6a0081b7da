// Builds miniSEED 3 records (little-endian fixed header, FDSN source identifier, extra
// headers, data, CRC-32C) for the simulator, kel_extract, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kel::mseed_build {

// A record and the samples it holds: the leading ones that fit.
struct Mseed3Record {
    std::vector<uint8_t> bytes;
    int samples = 0;
};

enum class Mseed3Encoding : uint8_t {
    kInt16 = 1,
    kInt32 = 3,
    kFloat32 = 4,
    kFloat64 = 5,
    kSteim1 = 10,
    kSteim2 = 11,
};

struct Mseed3RecordSpec {
    std::string sourceId = "FDSN:XX_ABC__B_H_Z";
    // Seconds since 1970-01-01 UTC; written to the nanosecond.
    double startTime = 1500000000.0;
    // Samples per second when positive, the sample period in seconds when negative.
    double rateField = 100.0;
    Mseed3Encoding encoding = Mseed3Encoding::kSteim2;
    uint8_t flags = 0;
    uint8_t publicationVersion = 1;
    // JSON, or empty.
    std::string extraHeaders;
    // Bytes of the data area at most: Steim data use its whole 64-byte frames, the other
    // encodings as many values as fit (the data length is what they use).
    int dataBytes = 448;
};

// Builds the record of spec holding as many leading samples as fit in its data area (for
// the Steim encodings: up to the first difference the level cannot hold). Returns it.
Mseed3Record BuildMseed3Record(const Mseed3RecordSpec& spec, std::span<const int32_t> samples);

// As above for float samples, of the float encodings only (kFloat32, kFloat64); any other
// encoding of spec holds no samples. Returns the record.
Mseed3Record BuildMseed3Record(const Mseed3RecordSpec& spec, std::span<const float> samples);

// Returns the miniSEED 3 record holding what the miniSEED 2 record holds (a record the
// builders of this folder write, blockette 1000 at byte 48): the codes as an FDSN source
// identifier, the start time and rate, the count, and the data area as it is (Steim frames,
// big-endian in both) or turned to little-endian (32-bit integers); empty when the record
// has no blockette 1000 at byte 48, another encoding, or a data area outside it.
std::vector<uint8_t> Mseed3FromMseed2(std::span<const uint8_t> record);

} // namespace kel::mseed_build

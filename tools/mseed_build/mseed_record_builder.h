// Builds miniSEED data records of 512 bytes, or of another power of two (SEED 2: fixed header,
// blockette 1000 or 1001 at byte 48, data frames) and SeedLink packets around them, for the
// simulator, kel_extract, the tests and the benchmarks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "proto/decode/mseed.h"

namespace kel::mseed_build {

enum class MseedEncoding : uint8_t { kInt32 = 3, kSteim1 = 10, kSteim2 = 11 };

struct MseedRecordSpec {
    int sequence = 1;
    char quality = 'D';
    std::string station = "ABC";
    std::string location; // empty: blanks
    std::string channel = "BHZ";
    std::string network = "XX";
    // Seconds since 1970-01-01 UTC; written to the ten-thousandth of a second.
    double startTime = 1500000000.0;
    int16_t rateFactor = 100;
    int16_t rateMultiplier = 1;
    MseedEncoding encoding = MseedEncoding::kSteim2;
    // Multi-byte fields and data words big-endian (word order 1) or little-endian (0).
    bool bigEndian = true;
    // First blockette: 1000, or 1001 (then bytes 52..55 hold timing quality,
    // microseconds, reserved and frame count, and the decoder takes Steim1).
    int blockette = 1000;
    // Blockette 1001 at byte 48 and the blockette 1000 (as above) behind it at byte 56.
    bool blockette1001First = false;
    int dataOffset = 64;
};

struct MseedRecord {
    std::array<uint8_t, kFixedRecordSize> bytes{};
    // Samples the record holds: the leading ones that fit.
    int samples = 0;
};

// A record of any length.
struct MseedRecordBytes {
    std::vector<uint8_t> bytes;
    // Samples the record holds: the leading ones that fit.
    int samples = 0;
};

// Builds a record of spec holding as many leading samples as fit in its data area (for
// the Steim encodings: up to the first difference the level cannot hold). Returns it.
MseedRecord BuildMseedRecord(const MseedRecordSpec& spec, std::span<const int32_t> samples);

// As BuildMseedRecord for a record of length bytes (rounded up to a power of two, at least
// 128), which blockette 1000 gives. Returns it.
MseedRecordBytes BuildMseedRecordOfLength(const MseedRecordSpec& spec,
                                          std::span<const int32_t> samples, int length);

// Writes a 16-bit header field of record in the given byte order.
void PutRecord16(std::span<uint8_t> record, int offset, uint16_t value, bool bigEndian);

// Writes the head of a SeedLink packet into head: "SL" and the sequence (its low 24 bits)
// as six upper-case hexadecimal digits.
void PutSeedLinkHead(std::span<uint8_t, kSeedLinkHeaderBytes> head, int sequence);

// Returns the SeedLink packet of record: "SL", the sequence as six hexadecimal digits,
// the record.
std::array<uint8_t, kSeedLinkPacketSize>
SeedLinkPacket(const std::array<uint8_t, kFixedRecordSize>& record, int sequence);

} // namespace kel::mseed_build

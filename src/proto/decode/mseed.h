// Decoding of one miniSEED data record (SEED 2) as a seed server (128 to 4096 bytes) or a
// liss server (512 bytes) sends it: header checks, the channel match against the configured
// channels, and the samples into a SampleBlock as floats.
#pragma once

#include <cstdint>
#include <span>

#include "config/channel_index.h"
#include "proto/sample_block.h"
#include "proto/status_line.h"
#include "util/line_limiter.h"

namespace kel {

// A miniSEED record as seed and liss servers send it.
inline constexpr int kFixedRecordSize = 512;
// Bytes of the SeedLink packet header in front of the record ("SL" and the sequence).
inline constexpr int kSeedLinkHeaderBytes = 8;
// A SeedLink data packet: "SL", six hexadecimal sequence digits, one record.
inline constexpr int kSeedLinkPacketSize = kSeedLinkHeaderBytes + kFixedRecordSize;
// Bytes of the fixed header of a record.
inline constexpr int kSeedFixedHeaderBytes = 48;
// Bytes of the fixed header and first blockette that the decoder reads.
inline constexpr int kSeedHeaderBytes = 64;
// The record lengths a SeedLink packet may carry (blockette 1000 gives a power of two).
inline constexpr int kMinSeedRecordLength = 128;
inline constexpr int kMaxSeedRecordLength = 4096;

// Why DecodeSeedPacket refused a record.
enum class SeedRefusal {
    kNone,         // accepted
    kKeepAlive,    // a record without blockettes
    kNotRequested, // a well-formed record of a channel nobody asked for
    kUndecodable,  // header, length or data do not make a record
};

// Decodes the record in packet, the bytes received: a SeedLink packet ("SL", the sequence
// and the whole record) when block.kind is kSeed, otherwise a 512-byte record. Checks the
// header, matches the channel against channels (first match in list order), and fills
// block with the codes, times, interval, count and the samples in floatSamples (zeros
// behind them). Faults go to the log and, when status is not null, to the status line.
// Byte-order fields of the first blockette and, for big-endian records, the data words are
// converted in place in packet. Returns true when the record was accepted; on false the
// block's fields may hold parts of the rejected record, and refusal (when not null) says
// why it was refused. The lines about records of channels not asked for pass lines (the
// server's limiter) when it is not null.
bool DecodeSeedPacket(std::span<uint8_t> packet, SampleBlock& block, const ChannelIndex& channels,
                      StatusLine* status, SeedRefusal* refusal = nullptr,
                      LineLimiter* lines = nullptr);

// Returns the record length that blockette 1000 of record gives (the blockette at byte 48, or
// further down the blockette chain within record, in the byte order the decoder reads it):
// a power of two from kMinSeedRecordLength to kMaxSeedRecordLength; 0 when record holds no
// blockette 1000 or it gives any other length.
int SeedRecordLength(std::span<const uint8_t> record);

// Returns the start time, seconds since 1970-01-01 UTC, of a fixed header whose 16-bit
// fields are in host order (the seconds pass through a single-precision float).
double SeedStartTime(std::span<const uint8_t, kSeedFixedHeaderBytes> header);

// Returns the sample rate, samples per second, of a sample rate factor and multiplier.
double SeedSampleRate(int16_t factor, int16_t multiplier);

} // namespace kel

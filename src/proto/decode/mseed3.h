// Decoding of one miniSEED 3 record: the little-endian fixed header, the FDSN source
// identifier as SEED codes, the CRC, the channel match against the configured channels, and
// the samples (Steim1, Steim2, 16/32-bit integers, 32/64-bit floats) into a SampleBlock.
#pragma once

#include <cstdint>
#include <span>

#include "config/channel_index.h"
#include "proto/decode/mseed.h"
#include "proto/sample_block.h"
#include "proto/status_line.h"
#include "util/line_limiter.h"

namespace kel {

// Bytes of the fixed header, in front of the identifier, extra headers and data.
inline constexpr int kMseed3FixedHeaderBytes = 40;

// The longest record the logger takes: twice the longest SEED 2 record, room for the same
// data behind a long identifier and extra headers.
inline constexpr int kMaxMseed3RecordLength = 8192;

// Returns the length of the record that record begins with (fixed header, identifier,
// extra headers and data); 0 when record is shorter than a fixed header or does not begin
// with "MS" and version 3.
int64_t Mseed3RecordLength(std::span<const uint8_t> record);

// Decodes the miniSEED 3 record at the start of record. Checks the header and its CRC-32C,
// maps the source identifier to SEED codes, matches the channel against channels (first
// match in list order), and fills block with the codes, times, interval, count and the
// samples in floatSamples (zeros behind them). Steim data words are turned to host order in
// place in record. Faults go to the log and, when status is not null, to the status line.
// Returns true when the record was accepted; on false refusal (when not null) says why and
// the block's fields may hold parts of the refused record. The lines about records of
// channels not asked for pass lines (the server's limiter) when it is not null.
bool DecodeMseed3Record(std::span<uint8_t> record, SampleBlock& block, const ChannelIndex& channels,
                        StatusLine* status, SeedRefusal* refusal = nullptr,
                        LineLimiter* lines = nullptr);

} // namespace kel

// The encoder of the variable-length difference coding that ISI and xfer servers send:
// the exact inverse of DecodeDiffVarints32 (32-bit) and DecodeDiffVarints16 (16-bit).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kel::packet_build {

// Appends samples to out: the first sample, then each difference to the one before,
// every integer as a sign bit and six magnitude bits, then seven bits per further byte.
void AppendDiffs32(std::span<const int32_t> samples, std::vector<uint8_t>& out);

// As AppendDiffs32 with differences taken in 16-bit arithmetic.
void AppendDiffs16(std::span<const int16_t> samples, std::vector<uint8_t>& out);

} // namespace kel::packet_build

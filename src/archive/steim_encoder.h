// Steim1 and Steim2 compression of integer samples into 64-byte frames, the counterpart of
// the decoders, for test records, simulated station data and the miniSEED kel_extract writes.
#pragma once

#include <cstdint>
#include <span>

namespace kel::mseed_build {

enum class SteimLevel { kSteim1 = 1, kSteim2 = 2 };

// Encodes the leading samples into data, a whole number of 64-byte frames (a trailing rest
// stays untouched): X0 and Xn in words 1 and 2 of frame 0, differences from word 3 on,
// each word packed as tightly as the level allows, unused words and frames zero. Encoding
// stops when the frames are full or before a difference the level cannot hold (Steim1:
// 32 bits, Steim2: 30 bits). Words are written big-endian, or in little-endian order when
// bigEndian is false. Returns the number of samples encoded.
int EncodeSteim(SteimLevel level, std::span<const int32_t> samples, std::span<uint8_t> data,
                bool bigEndian);

} // namespace kel::mseed_build

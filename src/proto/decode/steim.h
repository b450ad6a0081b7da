// Decoders of the miniSEED data area: Steim1 and Steim2 difference frames and plain
// 32-bit integers, into single-precision samples.
//
// Every decoder reads only the bytes of the span it is given and writes only the first
// nsamples entries of the sample span; a call that would need more (frames beyond the
// data, more samples than the sample span holds) fails without decoding. With bigEndian
// set the Steim decoders convert every word they read whole to host order in place, so
// a second pass over the same data sees host-order words.
#pragma once

#include <cstdint>
#include <span>

namespace kel {

// Bytes of one Steim frame: sixteen 32-bit words.
inline constexpr int kSteimFrameBytes = 64;

// Returns the number of frames a Steim decoder reads from a record of recordLength bytes
// whose frames begin dataStart bytes in: (recordLength - dataStart) / 64, or 0 when that is
// 0 or below. Steim1 always counts from byte 64, Steim2 from the record's data offset.
int64_t SteimFrameCount(int64_t recordLength, int64_t dataStart);

// Decodes the Steim1 frames that fit in the record from the start of data into samples:
// SteimFrameCount(recordLength, 64) of them, or SteimFrameCount(recordLength, dataOffset)
// when the data begin further in. Returns true when exactly nsamples were produced. Otherwise
// returns false with nsamples values in samples: the first ones decoded, the missing ones zero;
// also false, with min(nsamples, samples.size()) zeros and nothing read, when the frames do not fit
// in data or nsamples is negative or above samples.size().
bool DecodeSteim1(std::span<uint8_t> data, int dataOffset, int64_t recordLength, int nsamples,
                  std::span<float> samples, bool bigEndian);

// As DecodeSteim1 for Steim2 frames, SteimFrameCount(recordLength, dataOffset) of them.
// Writes count warnings and "bad final value" (last sample unlike the reverse integration
// constant) to the debug output channel. Returns true when exactly nsamples were produced.
bool DecodeSteim2(std::span<uint8_t> data, int dataOffset, int64_t recordLength, int nsamples,
                  std::span<float> samples, bool bigEndian);

// Returns whether every data word of the big-endian Steim2 frames in data has a valid
// sub-code: a word of code 2 one of 01, 10, 11, a word of code 3 one of 00, 01, 10 in its
// top two bits. The decoder takes the others as words without differences.
bool Steim2SubcodesValid(std::span<const uint8_t> data);

// Converts the first nsamples 32-bit signed integers of data (byte-reversed when bigEndian;
// data is not changed) into samples. Returns true; false, with min(nsamples,
// samples.size()) zeros, when data holds fewer than nsamples values, nsamples is
// negative or above samples.size().
bool DecodeInt32(std::span<const uint8_t> data, int nsamples, std::span<float> samples,
                 bool bigEndian);

} // namespace kel

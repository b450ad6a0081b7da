// A plain Steim1/Steim2 decoder, written for clarity rather than speed: one word, one
// difference at a time, straight from the description of the SEED data frames. The fast
// decoders of proto/ are checked against it sample for sample, and byte for byte in the
// words they convert in place.
#pragma once

#include <cstdint>
#include <span>

namespace kel::test {

// Same contract as DecodeSteim1: the frames that fit between byte 64 or the later
// dataOffset and recordLength, from the start of data into samples. Returns true when
// exactly nsamples were produced.
bool ReferenceDecodeSteim1(std::span<uint8_t> data, int dataOffset, int64_t recordLength,
                           int nsamples, std::span<float> samples, bool bigEndian);

// Same contract as DecodeSteim2 (without its debug output): SteimFrameCount(recordLength,
// dataOffset) frames. Returns true when exactly nsamples were produced.
bool ReferenceDecodeSteim2(std::span<uint8_t> data, int dataOffset, int64_t recordLength,
                           int nsamples, std::span<float> samples, bool bigEndian);

} // namespace kel::test

// Decoder of first-difference samples in the variable-length signed integer coding
// shared by ISI and xfer data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

// Decodes n samples from the length bytes at source into destination, which holds n
// values. The first integer is the first sample, each further one the difference to the
// previous sample; sums wrap as 32-bit arithmetic, magnitude bits beyond 32 are dropped.
// Returns the number of samples decoded: n on success, fewer when the bytes run out
// first (error 10022; the samples decoded so far are in destination). Returns 0 with
// error 10022 when n is below 1 or a pointer is missing. *last, when given, receives the
// last sample decoded (0 when none), and *used, when given, the bytes read.
int DecodeDiffVarints32(int32_t* destination, const uint8_t* source, size_t length, int n,
                        int32_t* last = nullptr, size_t* used = nullptr);

// The same coding in 16-bit arithmetic, for 16-bit samples: every magnitude keeps only its
// low 16 bits, negation and the running sum wrap at 16 bits. Results as DecodeDiffVarints32.
int DecodeDiffVarints16(int16_t* destination, const uint8_t* source, size_t length, int n,
                        int16_t* last = nullptr, size_t* used = nullptr);

} // namespace kel

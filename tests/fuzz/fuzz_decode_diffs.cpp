// Difference-coded samples arrive from ISI and xfer servers: any bytes must decode
// without reading past them or writing past the n samples asked for.
#include "util/compress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "proto/isi/isi.h"
#include "proto/isi/isi_packet.h"

namespace {

// The data of the fullest ISI packet, one byte per sample at least: the most samples any
// server sends in one go.
constexpr int kMostSamples =
    static_cast<int>(kel::kIsiPayloadBytes - kel::kIsiGenericTsHeaderBytes);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose n (1..kMostSamples), the rest is the coded data.
    const int n = (data[0] << 8 | data[1]) % kMostSamples + 1;
    const uint8_t* coded = data + 2;
    const size_t length = size - 2;
    // A heap copy of exactly length bytes, so that any read past it is caught.
    std::vector<uint8_t> bytes(coded, coded + length);
    std::vector<int32_t> samples(static_cast<size_t>(n));
    int32_t last = 0;
    size_t used = 0;
    const int decoded =
        kel::DecodeDiffVarints32(samples.data(), bytes.data(), bytes.size(), n, &last, &used);
    if (decoded < 0 || decoded > n || used > length)
        std::abort();
    if (decoded > 0 && last != samples[static_cast<size_t>(decoded) - 1])
        std::abort();
    // Every sample takes at least one byte.
    if (static_cast<size_t>(decoded) > used)
        std::abort();
    return 0;
}

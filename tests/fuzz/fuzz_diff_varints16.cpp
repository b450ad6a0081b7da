// 16-bit difference-coded samples arrive from xfer servers: any bytes must decode without
// reading past them or writing past the n samples asked for, and give the low 16 bits of
// what the 32-bit decoder gives for the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose n (1..2048), the rest is the coded data.
    const int n = (data[0] << 8 | data[1]) % 2048 + 1;
    const std::vector<uint8_t> bytes(data + 2, data + size);
    std::vector<int16_t> samples(static_cast<size_t>(n));
    std::vector<int32_t> wide(static_cast<size_t>(n));
    int16_t last = 0;
    size_t used = 0;
    size_t wideUsed = 0;
    const int decoded =
        kel::DecodeDiffVarints16(samples.data(), bytes.data(), bytes.size(), n, &last, &used);
    const int wideDecoded =
        kel::DecodeDiffVarints32(wide.data(), bytes.data(), bytes.size(), n, nullptr, &wideUsed);
    if (decoded < 0 || decoded > n || used > bytes.size() || decoded != wideDecoded ||
        used != wideUsed)
        std::abort();
    if (decoded > 0 && last != samples[static_cast<size_t>(decoded) - 1])
        std::abort();
    for (int i = 0; i < decoded; ++i) {
        if (samples[static_cast<size_t>(i)] != static_cast<int16_t>(wide[static_cast<size_t>(i)]))
            std::abort();
    }
    return 0;
}

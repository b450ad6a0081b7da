#include "archive/steim_encoder.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kel::mseed_build {

namespace {

constexpr size_t kFrameBytes = 64;

// A way to fill one data word: count differences of width bits, with its code and dnib
// (dnib < 0: none).
struct Packing {
    int count;
    int width;
    uint32_t code;
    int dnib;
};

// Tightest first, so that the first packing that fits is the best.
constexpr Packing kSteim1Packings[] = {{4, 8, 1, -1}, {2, 16, 2, -1}, {1, 32, 3, -1}};
constexpr Packing kSteim2Packings[] = {{7, 4, 3, 2},  {6, 5, 3, 1},  {5, 6, 3, 0}, {4, 8, 1, -1},
                                       {3, 10, 2, 3}, {2, 15, 2, 2}, {1, 30, 2, 1}};

// Returns the fewest bits of a two's complement field that hold value.
int Width(int64_t value) {
    const uint64_t magnitude = static_cast<uint64_t>(value ^ (value >> 63));
    return magnitude == 0 ? 1 : 65 - __builtin_clzll(magnitude);
}

void PutWord(uint8_t* p, uint32_t word, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(bigEndian ? word >> (24 - 8 * i) : word >> (8 * i));
    }
}

void PutHalf(uint8_t* p, uint32_t half, bool bigEndian) {
    p[0] = static_cast<uint8_t>(bigEndian ? half >> 8 : half);
    p[1] = static_cast<uint8_t>(bigEndian ? half : half >> 8);
}

// Writes the differences of one word at p as the decoder reads them back.
void PutData(uint8_t* p, const Packing& packing, const int64_t* diffs, bool bigEndian) {
    if (packing.dnib < 0 && packing.width == 8) {
        for (int k = 0; k < 4; ++k) {
            p[k] = static_cast<uint8_t>(diffs[k]); // address order, whatever the byte order
        }
        return;
    }
    if (packing.dnib < 0 && packing.width == 16) {
        PutHalf(p, static_cast<uint32_t>(diffs[0]) & 0xFFFF, bigEndian);
        PutHalf(p + 2, static_cast<uint32_t>(diffs[1]) & 0xFFFF, bigEndian);
        return;
    }
    uint32_t word = packing.dnib < 0 ? 0 : static_cast<uint32_t>(packing.dnib) << 30;
    const uint32_t mask = packing.width == 32 ? 0xFFFFFFFF : (uint32_t{1} << packing.width) - 1;
    for (int k = 0; k < packing.count; ++k) {
        const int shift = (packing.count - 1 - k) * packing.width;
        word |= (static_cast<uint32_t>(diffs[k]) & mask) << shift;
    }
    PutWord(p, word, bigEndian);
}

// Encodes as EncodeSteim with the packings of one level, tightest first. Each word looks
// at the differences ahead once: widest[c - 1] is the widest of the next c, and the
// packing chosen is the first whose field width covers the differences it takes.
template <const auto& kPackings, int kMaxWidth>
int Encode(std::span<const int32_t> samples, std::span<uint8_t> data, bool bigEndian) {
    constexpr size_t kMost = static_cast<size_t>(kPackings[0].count);
    constexpr int kBeyond = 64; // wider than any field: samples that are not there
    const size_t frames = data.size() / kFrameBytes;
    std::fill_n(data.begin(), frames * kFrameBytes, uint8_t{0});
    if (frames == 0) {
        return 0;
    }
    // A word stays empty only when every sample is in or the next difference cannot be
    // held (a single difference always fits otherwise); either ends the encoding.
    size_t next = 0;
    bool done = false;
    for (size_t frame = 0; frame < frames && !done; ++frame) {
        uint8_t* words = data.data() + frame * kFrameBytes;
        uint32_t nibbles = 0;
        for (int w = frame == 0 ? 3 : 1; w < 16 && !done; ++w) {
            const size_t ahead = std::min(kMost, samples.size() - next);
            if (ahead == 0) {
                done = true;
                break;
            }
            int64_t diffs[kMost];
            int widest[kMost];
            // The first difference is taken as 0: the decoder starts from X0 whatever it says.
            int64_t previous = next == 0 ? samples[0] : samples[next - 1];
            int wide = 0;
            for (size_t k = 0; k < kMost; ++k) {
                const bool present = k < ahead;
                const int64_t value = present ? samples[next + k] : previous;
                diffs[k] = value - previous;
                previous = value;
                wide = std::max(wide, present ? Width(diffs[k]) : kBeyond);
                widest[k] = wide;
            }
            uint32_t fitting = 0;
            for (size_t p = 0; p < std::size(kPackings); ++p) {
                const bool fits =
                    widest[kPackings[p].count - 1] <= std::min(kPackings[p].width, kMaxWidth);
                fitting |= static_cast<uint32_t>(fits) << p;
            }
            if (fitting == 0) {
                done = true;
                break;
            }
            const Packing& chosen = kPackings[static_cast<size_t>(__builtin_ctz(fitting))];
            PutData(words + 4 * w, chosen, diffs, bigEndian);
            nibbles |= chosen.code << (30 - 2 * w);
            next += static_cast<size_t>(chosen.count);
        }
        PutWord(words, nibbles, bigEndian);
    }
    if (next > 0) {
        PutWord(data.data() + 4, static_cast<uint32_t>(samples[0]), bigEndian);
        PutWord(data.data() + 8, static_cast<uint32_t>(samples[next - 1]), bigEndian);
    }
    return static_cast<int>(next);
}

} // namespace

int EncodeSteim(SteimLevel level, std::span<const int32_t> samples, std::span<uint8_t> data,
                bool bigEndian) {
    return level == SteimLevel::kSteim1 ? Encode<kSteim1Packings, 32>(samples, data, bigEndian)
                                        : Encode<kSteim2Packings, 30>(samples, data, bigEndian);
}

} // namespace kel::mseed_build

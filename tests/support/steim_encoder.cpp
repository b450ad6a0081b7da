#include "support/steim_encoder.h"

#include <algorithm>
#include <cstddef>

namespace kel::test {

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

bool Fits(int64_t value, int width) {
    const int64_t limit = int64_t{1} << (width - 1);
    return value >= -limit && value < limit;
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

} // namespace

int EncodeSteim(SteimLevel level, std::span<const int32_t> samples, std::span<uint8_t> data,
                bool bigEndian) {
    const std::span<const Packing> packings = level == SteimLevel::kSteim1
                                                  ? std::span<const Packing>(kSteim1Packings)
                                                  : std::span<const Packing>(kSteim2Packings);
    const int maxWidth = level == SteimLevel::kSteim1 ? 32 : 30;
    const size_t frames = data.size() / kFrameBytes;
    std::fill_n(data.begin(), frames * kFrameBytes, uint8_t{0});
    if (frames == 0) {
        return 0;
    }
    // The first difference is taken as 0: the decoder starts from X0 whatever it says.
    auto difference = [&](size_t i) -> int64_t {
        return i == 0 ? 0 : int64_t{samples[i]} - samples[i - 1];
    };
    // A word stays empty only when every sample is in or the next difference cannot be
    // held (a single difference always fits otherwise); either ends the encoding.
    size_t next = 0;
    bool done = false;
    for (size_t frame = 0; frame < frames && !done; ++frame) {
        uint8_t* words = data.data() + frame * kFrameBytes;
        uint32_t nibbles = 0;
        for (int w = frame == 0 ? 3 : 1; w < 16 && !done; ++w) {
            int64_t diffs[7];
            const Packing* chosen = nullptr;
            for (const Packing& packing : packings) {
                if (next + static_cast<size_t>(packing.count) > samples.size()) {
                    continue;
                }
                bool fits = true;
                for (int k = 0; k < packing.count && fits; ++k) {
                    diffs[k] = difference(next + static_cast<size_t>(k));
                    fits = Fits(diffs[k], std::min(packing.width, maxWidth));
                }
                if (fits) {
                    chosen = &packing;
                    break;
                }
            }
            if (chosen == nullptr) {
                done = true;
                break;
            }
            PutData(words + 4 * w, *chosen, diffs, bigEndian);
            nibbles |= chosen->code << (30 - 2 * w);
            next += static_cast<size_t>(chosen->count);
        }
        PutWord(words, nibbles, bigEndian);
    }
    if (next > 0) {
        PutWord(data.data() + 4, static_cast<uint32_t>(samples[0]), bigEndian);
        PutWord(data.data() + 8, static_cast<uint32_t>(samples[next - 1]), bigEndian);
    }
    return static_cast<int>(next);
}

} // namespace kel::test

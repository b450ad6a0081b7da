#include "support/steim_reference.h"

#include <algorithm>
#include <utility>

namespace kel::test {

namespace {

constexpr int64_t kFrameBytes = 64;

// Host order of the words (the fast decoders run on little-endian hosts only).
uint32_t HostWord(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A word read whole. Big-endian: its bytes are reversed in place first, so the data area
// keeps the host-order value.
uint32_t WholeWord(uint8_t* p, bool bigEndian) {
    if (bigEndian) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
    return HostWord(p);
}

// A Steim1 halfword difference, reversed in place when big-endian like a whole word.
int32_t HalfWord(uint8_t* p, bool bigEndian) {
    if (bigEndian)
        std::swap(p[0], p[1]);
    return static_cast<int16_t>(p[0] | p[1] << 8);
}

// The low bits of field as a signed number.
int32_t SignExtend(uint32_t field, int bits) {
    const uint32_t sign = uint32_t{1} << (bits - 1);
    field &= (sign << 1) - 1;
    return static_cast<int32_t>((field ^ sign) - sign);
}

// The differences of one data word: at most seven.
struct Differences {
    int32_t values[7];
    int count = 0;
    void Add(int32_t value) { values[count++] = value; }
};

Differences Steim1Word(uint8_t* word, unsigned code, bool bigEndian) {
    Differences d;
    if (code == 1) {
        for (int k = 0; k < 4; ++k)
            d.Add(static_cast<int8_t>(word[k]));
    } else if (code == 2) {
        d.Add(HalfWord(word, bigEndian));
        d.Add(HalfWord(word + 2, bigEndian));
    } else if (code == 3) {
        d.Add(static_cast<int32_t>(WholeWord(word, bigEndian)));
    }
    return d;
}

Differences Steim2Word(uint8_t* word, unsigned code, bool bigEndian) {
    Differences d;
    if (code == 1) {
        for (int k = 0; k < 4; ++k)
            d.Add(static_cast<int8_t>(word[k]));
        return d;
    }
    if (code == 0)
        return d;
    // Codes 2 and 3: the top two bits of the word (dnib) tell how many fields of how many
    // bits follow, the first field highest.
    const uint32_t value = WholeWord(word, bigEndian);
    struct Packing {
        int count;
        int bits;
    };
    constexpr Packing kPackings[2][4] = {{{0, 0}, {1, 30}, {2, 15}, {3, 10}},
                                         {{5, 6}, {6, 5}, {7, 4}, {0, 0}}};
    const Packing packing = kPackings[code - 2][value >> 30];
    for (int k = 0; k < packing.count; ++k)
        d.Add(SignExtend(value >> ((packing.count - 1 - k) * packing.bits), packing.bits));
    return d;
}

bool Decode(bool steim2, std::span<uint8_t> data, int64_t dataStart, int64_t recordLength,
            int nsamples, std::span<float> samples, bool bigEndian) {
    const int64_t frames = std::max<int64_t>(0, (recordLength - dataStart) / kFrameBytes);
    const size_t requested = nsamples > 0 ? static_cast<size_t>(nsamples) : 0;
    if (nsamples < 0 || requested > samples.size() ||
        frames > static_cast<int64_t>(data.size()) / kFrameBytes) {
        std::fill_n(samples.begin(), std::min(requested, samples.size()), 0.0f);
        return false;
    }
    int64_t produced = 0;
    if (frames > 0) {
        const int32_t x0 = static_cast<int32_t>(WholeWord(data.data() + 4, bigEndian));
        WholeWord(data.data() + 8, bigEndian); // Xn: converted, not needed for the samples
        int64_t running = 0;
        for (int64_t frame = 0; frame < frames; ++frame) {
            uint8_t* words = data.data() + frame * kFrameBytes;
            const uint32_t codes = WholeWord(words, bigEndian);
            for (int w = 1; w < 16; ++w) {
                const unsigned code = (codes >> (30 - 2 * w)) & 3;
                const Differences d = steim2 ? Steim2Word(words + 4 * w, code, bigEndian)
                                             : Steim1Word(words + 4 * w, code, bigEndian);
                for (int i = 0; i < d.count; ++i) {
                    // The first difference of word 3 of frame 0 leads to X0.
                    if (frame == 0 && w == 3 && i == 0)
                        running = static_cast<int64_t>(x0) - d.values[0];
                    running += d.values[i];
                    if (produced < nsamples)
                        samples[static_cast<size_t>(produced)] = static_cast<float>(running);
                    ++produced;
                }
            }
        }
    }
    for (int64_t i = produced; i < nsamples; ++i)
        samples[static_cast<size_t>(i)] = 0.0f;
    return produced == nsamples;
}

} // namespace

bool ReferenceDecodeSteim1(std::span<uint8_t> data, int dataOffset, int64_t recordLength,
                           int nsamples, std::span<float> samples, bool bigEndian) {
    return Decode(false, data, std::max<int64_t>(kFrameBytes, dataOffset), recordLength, nsamples,
                  samples, bigEndian);
}

bool ReferenceDecodeSteim2(std::span<uint8_t> data, int dataOffset, int64_t recordLength,
                           int nsamples, std::span<float> samples, bool bigEndian) {
    return Decode(true, data, dataOffset, recordLength, nsamples, samples, bigEndian);
}

} // namespace kel::test

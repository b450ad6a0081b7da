#include "proto/steim.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"
#include "util/swap.h"

namespace kel {

static_assert(std::endian::native == std::endian::little, "word loads assume a little-endian host");

namespace {

uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

void Store32(uint8_t* p, uint32_t value) {
    std::memcpy(p, &value, sizeof value);
}

// Reads a word that is used whole; with bigEndian the host-order value replaces it.
uint32_t TakeWord(uint8_t* p, bool bigEndian) {
    uint32_t value = Load32(p);
    if (bigEndian) {
        value = util_swap32(value);
        Store32(p, value);
    }
    return value;
}

// How the differences of one data word are packed: count fields of width bits in the low
// count * width bits, the first difference in the highest field.
struct Packing {
    int count;
    int width;
};

// Returns difference number k (from 0) of word value, sign-extended.
template <int Count, int Width> int32_t Difference(uint32_t value, int k) {
    return static_cast<int32_t>(value << (32 - (Count - k) * Width)) >> (32 - Width);
}

// The decoder's running state: the exact integer sum, and the samples produced so far,
// of which the first limit are stored.
struct Integrator {
    int64_t running = 0;
    int64_t produced = 0;
    int64_t limit = 0;
    float* out = nullptr;

    template <int Count, int Width> void Add(uint32_t value) {
        for (int k = 0; k < Count; ++k) {
            running += Difference<Count, Width>(value, k);
            if (produced < limit) {
                out[produced] = static_cast<float>(running);
            }
            ++produced;
        }
    }
};

// Word packing by (code * 4 + dnib); codes 0 and 1 ignore dnib.
struct Steim1 {
    static constexpr Packing kPacking[16] = {{0, 0},  {0, 0},  {0, 0},  {0, 0},  {4, 8},  {4, 8},
                                             {4, 8},  {4, 8},  {2, 16}, {2, 16}, {2, 16}, {2, 16},
                                             {1, 32}, {1, 32}, {1, 32}, {1, 32}};

    // Reads the word at p with code; returns its packing key and sets value so that the
    // first difference is in the highest field. Converts the word in place as read.
    static int Prepare(uint8_t* p, unsigned code, bool bigEndian, uint32_t& value) {
        const uint32_t raw = Load32(p);
        switch (code) {
        case 1:
            // Bytes in address order: the big-endian reading puts the first on top.
            value = util_swap32(raw);
            return 4;
        case 2:
            // Two halfwords, the one at the lower address first; each converted alone.
            if (bigEndian) {
                value = util_swap32(raw);
                Store32(p, std::rotl(value, 16));
            } else {
                value = std::rotl(raw, 16);
            }
            return 8;
        case 3:
            value = bigEndian ? util_swap32(raw) : raw;
            if (bigEndian) {
                Store32(p, value);
            }
            return 12;
        default:
            return 0;
        }
    }

    static void Add(int key, uint32_t value, Integrator& sum) {
        switch (key >> 2) {
        case 1:
            sum.Add<4, 8>(value);
            break;
        case 2:
            sum.Add<2, 16>(value);
            break;
        case 3:
            sum.Add<1, 32>(value);
            break;
        default:
            break;
        }
    }
};

struct Steim2 {
    static constexpr Packing kPacking[16] = {{0, 0}, {0, 0}, {0, 0}, {0, 0},  {4, 8},  {4, 8},
                                             {4, 8}, {4, 8}, {0, 0}, {1, 30}, {2, 15}, {3, 10},
                                             {5, 6}, {6, 5}, {7, 4}, {0, 0}};

    static int Prepare(uint8_t* p, unsigned code, bool bigEndian, uint32_t& value) {
        const uint32_t raw = Load32(p);
        if (code == 0) {
            return 0;
        }
        if (code == 1) {
            value = util_swap32(raw);
            return 4;
        }
        value = bigEndian ? util_swap32(raw) : raw;
        if (bigEndian) {
            Store32(p, value);
        }
        return static_cast<int>(code * 4 + (value >> 30));
    }

    static void Add(int key, uint32_t value, Integrator& sum) {
        switch (key) {
        case 4:
        case 5:
        case 6:
        case 7:
            sum.Add<4, 8>(value);
            break;
        case 9:
            sum.Add<1, 30>(value);
            break;
        case 10:
            sum.Add<2, 15>(value);
            break;
        case 11:
            sum.Add<3, 10>(value);
            break;
        case 12:
            sum.Add<5, 6>(value);
            break;
        case 13:
            sum.Add<6, 5>(value);
            break;
        case 14:
            sum.Add<7, 4>(value);
            break;
        default:
            break;
        }
    }
};

// Returns the first difference of a word with the given packing key and value.
template <class Variant> int32_t FirstDifference(int key, uint32_t value) {
    const Packing packing = Variant::kPacking[key];
    const int high = 32 - packing.count * packing.width;
    return static_cast<int32_t>(value << high) >> (32 - packing.width);
}

struct FrameResult {
    int64_t produced = 0;
    int32_t xn = 0;
};

// Decodes frames whole frames from data; the caller has checked that they fit.
template <class Variant>
FrameResult DecodeFrames(uint8_t* data, int64_t frames, int64_t nsamples, float* out,
                         bool bigEndian) {
    Integrator sum;
    sum.limit = nsamples;
    sum.out = out;
    FrameResult result;
    if (frames <= 0) {
        return result;
    }
    const int32_t x0 = static_cast<int32_t>(TakeWord(data + 4, bigEndian));
    result.xn = static_cast<int32_t>(TakeWord(data + 8, bigEndian));
    for (int64_t frame = 0; frame < frames; ++frame) {
        uint8_t* words = data + frame * kSteimFrameBytes;
        const uint32_t nibbles = TakeWord(words, bigEndian);
        for (int k = 1; k < 16; ++k) {
            const unsigned code = (nibbles >> (30 - 2 * k)) & 3;
            uint32_t value = 0;
            const int key = Variant::Prepare(words + 4 * k, code, bigEndian, value);
            // The first difference of frame 0 leads from X0 to itself, so that the first
            // sample equals X0 whatever that difference says.
            if (frame == 0 && k == 3 && Variant::kPacking[key].count > 0) {
                sum.running = static_cast<int64_t>(x0) - FirstDifference<Variant>(key, value);
            }
            Variant::Add(key, value, sum);
        }
    }
    result.produced = sum.produced;
    return result;
}

// Zeroes what a refused call leaves in samples; returns false.
bool Refuse(int nsamples, std::span<float> samples) {
    const size_t count = nsamples > 0 ? std::min(static_cast<size_t>(nsamples), samples.size()) : 0;
    std::fill_n(samples.data(), count, 0.0f);
    return false;
}

// Checks what every Steim call needs; false when the call is to be refused.
bool FramesFit(std::span<uint8_t> data, int64_t frames, int nsamples, std::span<float> samples) {
    return nsamples >= 0 && static_cast<size_t>(nsamples) <= samples.size() &&
           static_cast<uint64_t>(frames) <= data.size() / kSteimFrameBytes;
}

void DebugLine(const char* format, int64_t a, int64_t b = 0) {
    char line[160];
    const int length =
        std::snprintf(line, sizeof line, format, static_cast<int>(a), static_cast<int>(b));
    if (length > 0) {
        DebugOutput({line, std::min(static_cast<size_t>(length), sizeof line - 1)});
    }
}

} // namespace

int64_t SteimFrameCount(int64_t recordLength, int64_t dataStart) {
    const int64_t frames = (recordLength - dataStart) / kSteimFrameBytes;
    return frames > 0 ? frames : 0;
}

bool DecodeSteim1(std::span<uint8_t> data, int64_t recordLength, int nsamples,
                  std::span<float> samples, bool bigEndian) {
    const int64_t frames = SteimFrameCount(recordLength, kSteimFrameBytes);
    if (!FramesFit(data, frames, nsamples, samples)) {
        return Refuse(nsamples, samples);
    }
    const FrameResult result =
        DecodeFrames<Steim1>(data.data(), frames, nsamples, samples.data(), bigEndian);
    if (result.produced < nsamples) {
        std::fill(samples.begin() + result.produced, samples.begin() + nsamples, 0.0f);
    }
    return result.produced == nsamples;
}

bool DecodeSteim2(std::span<uint8_t> data, int dataOffset, int64_t recordLength, int nsamples,
                  std::span<float> samples, bool bigEndian) {
    const int64_t frames = SteimFrameCount(recordLength, dataOffset);
    if (!FramesFit(data, frames, nsamples, samples)) {
        return Refuse(nsamples, samples);
    }
    const FrameResult result =
        DecodeFrames<Steim2>(data.data(), frames, nsamples, samples.data(), bigEndian);
    if (result.produced > nsamples) {
        DebugLine("!!! WARNING !!!  Steim Decompression Sample Count Error at  Sample: %d\n",
                  nsamples);
        DebugLine("Expected %d, found %d samples... Extra values will be Truncated\n", nsamples,
                  result.produced);
    } else if (result.produced < nsamples) {
        DebugLine("!!! WARNING !!!  Steim2 Decompression Sample Count Error at Sample: %d\n",
                  nsamples);
        DebugLine("Expected %d, found %d samples... Lost values will be Padded with Zeros\n",
                  nsamples, result.produced);
        std::fill(samples.begin() + result.produced, samples.begin() + nsamples, 0.0f);
    }
    // The reverse integration constant must equal the last declared sample; a mismatch is
    // only worth a note, the count alone decides.
    if (frames > 0 && nsamples > 0 &&
        static_cast<float>(result.xn) != samples[static_cast<size_t>(nsamples) - 1]) {
        DebugOutput("bad final value\n");
    }
    return result.produced == nsamples;
}

bool DecodeInt32(std::span<const uint8_t> data, int nsamples, std::span<float> samples,
                 bool bigEndian) {
    if (nsamples < 0 || static_cast<size_t>(nsamples) > samples.size() ||
        static_cast<size_t>(nsamples) > data.size() / 4) {
        return Refuse(nsamples, samples);
    }
    const uint8_t* p = data.data();
    for (int i = 0; i < nsamples; ++i, p += 4) {
        const uint32_t raw = Load32(p);
        samples[static_cast<size_t>(i)] =
            static_cast<float>(static_cast<int32_t>(bigEndian ? util_swap32(raw) : raw));
    }
    return true;
}

} // namespace kel

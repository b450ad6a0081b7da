#include "proto/decode/steim.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Returns all ones when condition holds, else 0; with Select it picks without a branch,
// since the codes of neighbouring words follow no pattern a predictor could learn.
uint32_t Mask(bool condition) {
    return 0u - static_cast<uint32_t>(condition);
}
uint32_t Select(uint32_t mask, uint32_t ifSet, uint32_t ifClear) {
    return (ifSet & mask) | (ifClear & ~mask);
}

// Unit of the magnitude bound kept with the difference count (see Unpacking::tally).
constexpr int kBoundShift = 8;

// How the differences of one data word are unpacked: field k is
// int32(value << shl[k]) >> shr, for k below the count. Every row has room for the widest
// word, so that unpacking never branches on the packing: fields past the count are
// computed and dropped. tally holds the count in its low half and, in the high half, a
// bound of the sum of the magnitudes of the differences in units of 2^kBoundShift, so
// that one addition per word keeps both.
template <int Fields> struct alignas(16) Unpacking {
    uint32_t shl[Fields];
    uint32_t shr;
    uint64_t tally;
};

// Returns the row for count fields of width bits in the low count * width bits of a word,
// the first field highest.
template <int Fields> constexpr Unpacking<Fields> Row(int count, int width) {
    Unpacking<Fields> row{};
    for (int k = 0; k < Fields; ++k) {
        row.shl[k] = static_cast<uint32_t>(k < count ? 32 - (count - k) * width : 0);
    }
    row.shr = static_cast<uint32_t>(count > 0 ? 32 - width : 0);
    const uint64_t bound = count > 0 ? static_cast<uint64_t>(count) << (width - 1) : 0;
    const uint64_t units = (bound + (uint64_t{1} << kBoundShift) - 1) >> kBoundShift;
    row.tally = static_cast<uint64_t>(count) | units << 32;
    return row;
}

uint32_t TallyCount(uint64_t tally) {
    return static_cast<uint32_t>(tally);
}
int64_t TallyBound(uint64_t tally) {
    return static_cast<int64_t>(tally >> 32) << kBoundShift;
}

// Steim1: rows by code * 4; codes 0..3 carry nothing, four bytes, two halfwords, one word.
struct Steim1 {
    static constexpr int kFields = 4;
    static constexpr Unpacking<kFields> kRows[16] = {
        Row<4>(0, 0),  Row<4>(0, 0),  Row<4>(0, 0),  Row<4>(0, 0),  Row<4>(4, 8),  Row<4>(4, 8),
        Row<4>(4, 8),  Row<4>(4, 8),  Row<4>(2, 16), Row<4>(2, 16), Row<4>(2, 16), Row<4>(2, 16),
        Row<4>(1, 32), Row<4>(1, 32), Row<4>(1, 32), Row<4>(1, 32)};

    // Reads the word at p with code: returns its row key and sets value so that the first
    // difference is the highest field. Big-endian words (code 3) and halfwords (code 2)
    // are left in host order; bytes of code 1 need no turning. Branch-free: the word is
    // stored back either way, unchanged when nothing is to be turned.
    template <bool BigEndian> static unsigned Prepare(uint8_t* p, unsigned code, uint32_t& value) {
        const uint32_t raw = Load32(p);
        const uint32_t swapped = util_swap32(raw);
        const uint32_t halves = Mask(code == 2);
        if constexpr (BigEndian) {
            value = swapped;
            Store32(p,
                    Select(Mask(code >= 2), Select(halves, std::rotl(swapped, 16), swapped), raw));
        } else {
            // Host-order halfwords hold the one at the lower address in the low half.
            value = Select(Mask(code == 1), swapped, Select(halves, std::rotl(raw, 16), raw));
        }
        return code * 4;
    }
};

// Steim2: rows by code * 4 + dnib, the top two bits of a code 2 or 3 word. Eight lanes for
// at most seven differences: one vector register wide.
struct Steim2 {
    static constexpr int kFields = 8;
    static constexpr Unpacking<kFields> kRows[16] = {
        Row<8>(0, 0), Row<8>(0, 0), Row<8>(0, 0), Row<8>(0, 0),  Row<8>(4, 8),  Row<8>(4, 8),
        Row<8>(4, 8), Row<8>(4, 8), Row<8>(0, 0), Row<8>(1, 30), Row<8>(2, 15), Row<8>(3, 10),
        Row<8>(5, 6), Row<8>(6, 5), Row<8>(7, 4), Row<8>(0, 0)};

    template <bool BigEndian> static unsigned Prepare(uint8_t* p, unsigned code, uint32_t& value) {
        const uint32_t raw = Load32(p);
        const uint32_t swapped = util_swap32(raw);
        if constexpr (BigEndian) {
            value = swapped;
            Store32(p, Select(Mask(code >= 2), swapped, raw));
        } else {
            value = Select(Mask(code == 1), swapped, raw);
        }
        return code * 4 + ((value >> 30) & Mask(code >= 2));
    }
};

// Frames unpacked before their differences are summed, in two passes: all words read
// first, all differences extracted second. Their stores go to addresses that depend on the
// counts so far, and neither the loads of the next words nor the sums must wait for them.
constexpr int kChunkFrames = 8;
constexpr int kChunkWords = kChunkFrames * 16;

// The data words of a run of frames and their differences, with what summing them needs.
template <class Variant> struct Differences {
    // Row key and value of every word of each frame; word 0, the codes, has key 0.
    unsigned keys[kChunkWords];
    uint32_t words[kChunkWords];
    // The differences, and room for the dropped fields of the last word.
    int32_t values[kChunkWords * Variant::kFields + Variant::kFields];
    // Count and magnitude bound of all differences, and of those before word 3 of the
    // first frame.
    uint64_t tally = 0;
    uint64_t tallyBefore3 = 0;
    // Whether word 3 of the first frame holds a difference (the one after tallyBefore3).
    bool word3 = false;
};

// Reads the 16 words of the frame at words, whose word 0 is already in host order as
// nibbles, into keys and values. Free of branches and of aliasing, so that it compiles to
// vector code.
template <class Variant, bool BigEndian>
[[gnu::always_inline]] inline void ReadFrame(uint8_t* __restrict words, uint32_t nibbles,
                                             unsigned* __restrict keys,
                                             uint32_t* __restrict values) {
    for (int k = 0; k < 16; ++k) {
        // Word 0 counts as a word without data (it is not read again).
        const unsigned code = (nibbles >> (30 - 2 * k)) & 3 & Mask(k > 0);
        keys[k] = Variant::template Prepare<BigEndian>(words + 4 * k, code, values[k]);
    }
}

// Extracts the differences of the first count words of out.
template <class Variant>
[[gnu::always_inline]] inline void ExtractDifferences(int count, Differences<Variant>& out) {
    uint64_t tally = 0;
    auto extract = [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const auto& row = Variant::kRows[out.keys[i]];
            const uint32_t value = out.words[i];
            int32_t* fields = out.values + TallyCount(tally);
            for (int f = 0; f < Variant::kFields; ++f) {
                fields[f] = static_cast<int32_t>(value << row.shl[f]) >> row.shr;
            }
            tally += row.tally;
        }
    };
    extract(0, 3);
    out.tallyBefore3 = tally;
    out.word3 = TallyCount(Variant::kRows[out.keys[3]].tally) > 0;
    extract(3, count);
    out.tally = tally;
}

// Returns the last of the running sums start + diffs[0..i], storing each as a float in out;
// every sum must fit 32 bits.
[[gnu::always_inline]] inline int32_t StoreSums32(const int32_t* diffs, int count, int32_t start,
                                                  float* out) {
    int i = 0;
#if defined(__SSE2__)
    // Eight sums at a time: in-register prefix sums of two halves, each converted as four.
    // Only the addition of the carry and its broadcast depend on the step before.
    __m128i carry = _mm_set1_epi32(start);
    auto prefix = [](__m128i x) {
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        return _mm_add_epi32(x, _mm_slli_si128(x, 8));
    };
    for (; i + 8 <= count; i += 8) {
        const __m128i low = prefix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(diffs + i)));
        __m128i high = prefix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(diffs + i + 4)));
        high = _mm_add_epi32(high, _mm_shuffle_epi32(low, 0xFF));
        _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_add_epi32(low, carry)));
        high = _mm_add_epi32(high, carry);
        _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(high));
        carry = _mm_shuffle_epi32(high, 0xFF);
    }
    start = _mm_cvtsi128_si32(carry);
#endif
    for (; i < count; ++i) {
        start += diffs[i];
        out[i] = static_cast<float>(start);
    }
    return start;
}

// The running state of a decode: the exact integer sum, and the samples produced so far,
// of which the first limit are stored.
struct Integrator {
    int64_t running = 0;
    int64_t produced = 0;
    int64_t limit = 0;
    float* out = nullptr;

    // Adds the differences of tally (count, magnitude bound) from diffs, storing the sums
    // while there is room below limit.
    [[gnu::always_inline]] void Add(const int32_t* diffs, uint64_t tally) {
        const int count = static_cast<int>(TallyCount(tally));
        const int64_t room = limit - produced;
        const int stored = room <= 0 ? 0 : room < count ? static_cast<int>(room) : count;
        float* o = out + produced;
        int64_t sum = running;
        int i = 0;
        // Exact in 32 bits when no partial sum can leave that range.
        if (std::abs(sum) + TallyBound(tally) <= INT32_MAX) {
            sum = StoreSums32(diffs, stored, static_cast<int32_t>(sum), o);
            i = stored;
        }
        for (; i < stored; ++i) {
            sum += diffs[i];
            o[i] = static_cast<float>(sum);
        }
        for (; i < count; ++i) {
            sum += diffs[i];
        }
        running = sum;
        produced += count;
    }
};

struct FrameResult {
    int64_t produced = 0;
    int32_t xn = 0;
};

// Decodes frames whole frames from data; the caller has checked that they fit.
template <class Variant, bool BigEndian>
[[gnu::always_inline]] inline FrameResult DecodeFrames(uint8_t* data, int64_t frames,
                                                       int64_t nsamples, float* out) {
    Integrator sum;
    sum.limit = nsamples;
    sum.out = out;
    FrameResult result;
    if (frames <= 0) {
        return result;
    }
    const int32_t x0 = static_cast<int32_t>(TakeWord(data + 4, BigEndian));
    result.xn = static_cast<int32_t>(TakeWord(data + 8, BigEndian));
    Differences<Variant> diffs;
    for (int64_t first = 0; first < frames; first += kChunkFrames) {
        const int64_t last = std::min(frames, first + kChunkFrames);
        for (int64_t frame = first; frame < last; ++frame) {
            uint8_t* words = data + frame * kSteimFrameBytes;
            const int at = static_cast<int>(frame - first) * 16;
            ReadFrame<Variant, BigEndian>(words, TakeWord(words, BigEndian), diffs.keys + at,
                                          diffs.words + at);
        }
        ExtractDifferences<Variant>(static_cast<int>(last - first) * 16, diffs);
        if (first == 0 && diffs.word3) {
            // The first difference of word 3 leads from X0 to itself, so that the first
            // sample equals X0 whatever that difference says.
            const int32_t* word3 = diffs.values + TallyCount(diffs.tallyBefore3);
            sum.Add(diffs.values, diffs.tallyBefore3);
            sum.running = static_cast<int64_t>(x0) - *word3;
            sum.Add(word3, diffs.tally - diffs.tallyBefore3);
        } else {
            sum.Add(diffs.values, diffs.tally);
        }
    }
    result.produced = sum.produced;
    return result;
}

// The frame loops are compiled twice on x86-64, for AVX2 and for the base instruction set,
// and the better one is chosen at load time: with AVX2 the shifts that unpack one word
// become two vector instructions.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KEL_NO_VECTOR_CLONES)
#define KEL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KEL_VECTOR_CLONES
#endif

KEL_VECTOR_CLONES FrameResult DecodeSteim1Frames(uint8_t* data, int64_t frames, int64_t nsamples,
                                                 float* out, bool bigEndian) {
    return bigEndian ? DecodeFrames<Steim1, true>(data, frames, nsamples, out)
                     : DecodeFrames<Steim1, false>(data, frames, nsamples, out);
}

KEL_VECTOR_CLONES FrameResult DecodeSteim2Frames(uint8_t* data, int64_t frames, int64_t nsamples,
                                                 float* out, bool bigEndian) {
    return bigEndian ? DecodeFrames<Steim2, true>(data, frames, nsamples, out)
                     : DecodeFrames<Steim2, false>(data, frames, nsamples, out);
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

bool Steim2SubcodesValid(std::span<const uint8_t> data) {
    const auto word = [&](size_t at) {
        return uint32_t{data[at]} << 24 | uint32_t{data[at + 1]} << 16 |
               uint32_t{data[at + 2]} << 8 | data[at + 3];
    };
    for (size_t frame = 0; frame + kSteimFrameBytes <= data.size(); frame += kSteimFrameBytes) {
        const uint32_t codes = word(frame);
        for (int k = 1; k < 16; ++k) {
            const uint32_t code = (codes >> (30 - 2 * k)) & 3;
            const uint32_t subcode = word(frame + 4 * static_cast<size_t>(k)) >> 30;
            if ((code == 2 && subcode == 0) || (code == 3 && subcode == 3))
                return false;
        }
    }
    return true;
}

bool DecodeSteim1(std::span<uint8_t> data, int dataOffset, int64_t recordLength, int nsamples,
                  std::span<float> samples, bool bigEndian) {
    // Data that begin after byte 64 leave room for fewer frames.
    const int64_t frames = std::min(SteimFrameCount(recordLength, kSteimFrameBytes),
                                    SteimFrameCount(recordLength, dataOffset));
    if (!FramesFit(data, frames, nsamples, samples)) {
        return Refuse(nsamples, samples);
    }
    const FrameResult result =
        DecodeSteim1Frames(data.data(), frames, nsamples, samples.data(), bigEndian);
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
        DecodeSteim2Frames(data.data(), frames, nsamples, samples.data(), bigEndian);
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

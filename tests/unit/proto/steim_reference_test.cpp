// The fast Steim decoders against the plain reference decoder: the same result, the same
// samples (and nothing written past them) and the same words converted in place, for
// encoded signals, damaged ones and arbitrary bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "archive/steim_encoder.h"
#include "proto/decode/steim.h"
#include "support/steim_reference.h"

namespace kel {
namespace {

using mseed_build::EncodeSteim;
using mseed_build::SteimLevel;

// Decoded samples are whole numbers turned into floats, so a value with a fraction can't be
// mistaken for one the decoder wrote.
constexpr float kUntouched = -12345.5f;

struct Call {
    std::vector<uint8_t> area;
    int dataOffset = 64;
    int64_t recordLength = 512;
    int nsamples = 0;
    // How many floats the decoder is told it may write. The buffer behind it is larger, see
    // Decode().
    size_t capacity = 16384;
    bool bigEndian = true;
};

struct Outcome {
    bool ok = false;
    std::vector<float> samples;
    // The frame bytes as they stand after the call, since the decoders swap words inside the
    // buffer they are given.
    std::vector<uint8_t> area;
};

// Runs one decoder on a private copy of the frames. Both decoders therefore start from the same
// bytes, and the in-place conversion of one can't feed into the other.
Outcome Decode(SteimLevel level, const Call& call, bool reference) {
    Outcome out;
    out.area = call.area;
    out.samples.assign(call.capacity + 8, kUntouched);
    // The span ends 8 floats before the buffer does. Those 8 keep kUntouched unless a decoder
    // writes past its capacity, and Disagreement() compares them along with the rest.
    const std::span<float> samples = std::span(out.samples).first(call.capacity);
    if (level == SteimLevel::kSteim1) {
        out.ok = reference
                     ? test::ReferenceDecodeSteim1(out.area, call.dataOffset, call.recordLength,
                                                   call.nsamples, samples, call.bigEndian)
                     : DecodeSteim1(out.area, call.dataOffset, call.recordLength, call.nsamples,
                                    samples, call.bigEndian);
    } else {
        out.ok = reference
                     ? test::ReferenceDecodeSteim2(out.area, call.dataOffset, call.recordLength,
                                                   call.nsamples, samples, call.bigEndian)
                     : DecodeSteim2(out.area, call.dataOffset, call.recordLength, call.nsamples,
                                    samples, call.bigEndian);
    }
    return out;
}

// Describes where the fast decoder parts from the reference; empty when it does not.
std::string Disagreement(SteimLevel level, const Call& call) {
    const Outcome fast = Decode(level, call, false);
    const Outcome reference = Decode(level, call, true);
    if (fast.ok != reference.ok)
        return "result " + std::to_string(fast.ok) + ", reference " + std::to_string(reference.ok);
    // Runs over the whole buffer, so it also covers samples that a failed call left unset and the
    // 8 guard floats. Both sides hold kUntouched where nothing was written.
    for (size_t i = 0; i < fast.samples.size(); ++i)
        if (fast.samples[i] != reference.samples[i])
            return "sample " + std::to_string(i) + ": " + std::to_string(fast.samples[i]) +
                   ", reference " + std::to_string(reference.samples[i]);
    for (size_t i = 0; i < fast.area.size(); ++i)
        if (fast.area[i] != reference.area[i])
            return "data byte " + std::to_string(i) + " after decoding";
    return "";
}

// A random walk with steps of up to stepBits bits around start.
std::vector<int32_t> Walk(std::mt19937& random, size_t count, int stepBits, int32_t start) {
    // A step lies in [-span/2, span/2 - 1]: stepBits 3 gives span 8 and steps from -4 to 3. The
    // sum is kept in 64 bits so that it can't overflow before it is clamped.
    std::vector<int32_t> values;
    int64_t value = start;
    const int64_t span = int64_t{1} << stepBits;
    for (size_t i = 0; i < count; ++i) {
        value += static_cast<int64_t>(random() % static_cast<uint64_t>(span)) - span / 2;
        // With both ends halved, the largest jump between two values is 1073741823 + 1073741824 =
        // INT32_MAX, so a difference still fits in 32 bits.
        value = std::clamp<int64_t>(value, INT32_MIN / 2, INT32_MAX / 2);
        values.push_back(static_cast<int32_t>(value));
    }
    return values;
}

class SteimAgainstReferenceTest : public testing::TestWithParam<SteimLevel> {};

TEST_P(SteimAgainstReferenceTest, EncodedSignalsDecodeToTheirSamples) {
    std::mt19937 random(11);
    struct Signal {
        int stepBits;
        int32_t start;
    };
    // Small steps (the tightest packings), the widest steps a level holds, values beyond
    // what a float holds exactly.
    const Signal signals[] = {{3, 0}, {9, -500}, {17, 1000}, {29, 0}, {6, 1 << 28}};
    for (const Signal& signal : signals) {
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(std::to_string(signal.stepBits) + (bigEndian ? " big" : " little"));
            // 800 values are more than seven frames take: 7 * 15 words less X0 and Xn leave 103,
            // and at 7 differences a word that is 721. The encoder's return value tells how many
            // went in, and the checks below use that many.
            const std::vector<int32_t> values = Walk(random, 800, signal.stepBits, signal.start);
            Call call;
            call.bigEndian = bigEndian;
            call.area.assign(7 * 64, 0);
            call.nsamples = EncodeSteim(GetParam(), values, call.area, bigEndian);
            ASSERT_GT(call.nsamples, 0);

            // The reference is held against the encoder's input first. Agreement of the two
            // decoders would prove little if both could be wrong in the same way.
            const Outcome reference = Decode(GetParam(), call, true);
            EXPECT_TRUE(reference.ok);
            const std::vector<float> expected(values.begin(), values.begin() + call.nsamples);
            EXPECT_EQ(std::vector<float>(reference.samples.begin(),
                                         reference.samples.begin() + call.nsamples),
                      expected);
            EXPECT_EQ(Disagreement(GetParam(), call), "");
        }
    }
}

TEST_P(SteimAgainstReferenceTest, DamagedAndArbitraryFramesDecodeAlike) {
    // Fixed seeds make a failing round repeatable; the two levels draw different sequences.
    std::mt19937 random(GetParam() == SteimLevel::kSteim1 ? 1 : 2);
    // Gives 0 to n - 1. n must be above zero, as the remainder by zero is undefined.
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 4000; ++round) {
        Call call;
        call.bigEndian = below(2) == 0;
        // 0 to 9 frames; zero leaves even rounds with an empty area.
        const int frames = below(10);
        if (round % 2 == 0) {
            // A real record with a few bytes changed: the counts and X0 still mostly fit.
            const std::vector<int32_t> values = Walk(random, 1200, 1 + below(31), 0);
            call.area.assign(static_cast<size_t>(frames) * 64, 0);
            call.nsamples = EncodeSteim(GetParam(), values, call.area, call.bigEndian);
            // Up to three bytes are hit. The XOR mask is 1 to 255, never 0, so a hit really
            // changes the byte. The empty check keeps below() from being called with 0.
            for (int flips = below(4); flips > 0 && !call.area.empty(); --flips)
                call.area[static_cast<size_t>(below(static_cast<int>(call.area.size())))] ^=
                    static_cast<uint8_t>(1 + below(255));
            // Declares one sample too few, the right number or one too many.
            call.nsamples += below(3) - 1;
        } else {
            // Up to 69 bytes beyond the whole frames, so the area often ends inside a frame.
            call.area.resize(static_cast<size_t>(frames) * 64 + static_cast<size_t>(below(70)));
            for (uint8_t& byte : call.area)
                byte = static_cast<uint8_t>(random());
            // From -2 to frames * 105 + 9. 105 is the most a frame can give, 15 words of 7
            // differences, so negative counts and counts too large for the data both occur.
            call.nsamples = below(frames * 105 + 12) - 2;
        }
        call.dataOffset = below(5) * 32;
        // Steim1 frames begin at byte 64 at the earliest.
        const int start =
            GetParam() == SteimLevel::kSteim1 ? std::max(64, call.dataOffset) : call.dataOffset;
        // Mostly the frames the area holds; sometimes fewer, sometimes more than it has.
        call.recordLength = start + frames * 64 + (below(4) == 0 ? below(160) - 80 : 0);
        // Ample room, exactly enough, one float short, and a fixed 64. The count can be negative,
        // hence the clamp to 0 before the cast to size_t.
        const int capacities[] = {16384, call.nsamples, call.nsamples - 1, 64};
        call.capacity = static_cast<size_t>(std::max(0, capacities[below(4)]));

        ASSERT_EQ(Disagreement(GetParam(), call), "")
            << "round " << round << ": " << call.area.size() << " bytes, length "
            << call.recordLength << ", offset " << call.dataOffset << ", N " << call.nsamples
            << ", capacity " << call.capacity << (call.bigEndian ? ", big" : ", little");
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SteimAgainstReferenceTest,
                         testing::Values(SteimLevel::kSteim1, SteimLevel::kSteim2),
                         [](const testing::TestParamInfo<SteimLevel>& info) {
                             // The text becomes part of the test name, where gtest accepts letters
                             // and digits.
                             return info.param == SteimLevel::kSteim1 ? "Steim1" : "Steim2";
                         });

} // namespace
} // namespace kel

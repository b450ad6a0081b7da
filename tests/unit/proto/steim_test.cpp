/*
 * Checks the Steim1, Steim2 and plain 32-bit integer decoders for their samples, their result,
 * their warnings and what they leave in the input buffer. Some tests build a frame word by word
 * with Frames, so the expected samples follow from the bits; others encode a sequence with
 * EncodeSteim and expect the encoded part back. The Steim decoders rewrite big-endian words in the
 * buffer, so a test that decodes the same data twice works on a fresh copy each time. Warnings go
 * to stderr and depend on an environment variable, so a capture has to be started before the
 * decoder is called and read after it.
 */
#include "proto/decode/steim.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archive/steim_encoder.h"

namespace kel {
namespace {

using mseed_build::EncodeSteim;
using mseed_build::SteimLevel;

constexpr int kRecordLength = 512;
// Offset and record length count from the start of the record, while the decoders are handed the
// bytes from the first frame on. A length of 512 with offset 64 therefore goes with a buffer of
// 448 bytes.
constexpr int kDataOffset = 64;
constexpr size_t kAreaBytes = kRecordLength - kDataOffset; // seven frames

// Frames given as host-order words; Bytes() lays them out big-endian as a record has them.
struct Frames {
    // A frame is 16 words, 64 bytes. All words start at zero, so a word without a code adds no
    // differences.
    explicit Frames(size_t count) : words(count * 16, 0) {}
    void SetCode(size_t frame, int word, uint32_t code) {
        // Word 0 of a frame holds sixteen 2-bit codes, the one for word 0 in the top bits. Code 1
        // for word 3 is 1 << 24. The bits are ORed in, so a code should be set once per word.
        words[frame * 16] |= code << (30 - 2 * word);
    }
    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> bytes;
        for (const uint32_t w : words) {
            // Shifting gives the most significant byte first whatever the byte order of the host.
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes.push_back(static_cast<uint8_t>(w >> shift));
            }
        }
        return bytes;
    }
    std::vector<uint32_t> words;
};

uint32_t Bytes4(int a, int b, int c, int d) {
    // The masks cut a negative difference to its two's complement byte: (5, 1, -2, 0) becomes
    // 0x0501FE00.
    return static_cast<uint32_t>((a & 0xFF) << 24 | (b & 0xFF) << 16 | (c & 0xFF) << 8 |
                                 (d & 0xFF));
}

// Seven 4-bit differences in one Steim2 word (code 3, dnib 2).
uint32_t Nibbles7(std::initializer_list<int> diffs) {
    // The top two bits hold the dnib, the next two stay zero and seven nibbles fill the remaining
    // 28. {1, -1, 7, -8, 0, 0, 1} gives 0x81F78001. More than seven values would make the shift
    // negative.
    uint32_t word = 2u << 30;
    int shift = 24;
    for (const int d : diffs) {
        word |= (static_cast<uint32_t>(d) & 0xF) << shift;
        shift -= 4;
    }
    return word;
}

std::vector<float> AsFloats(const std::vector<int32_t>& values) {
    // Uses the plain int-to-float conversion, so values beyond 2^24 are rounded in the expectation
    // too.
    return std::vector<float>(values.begin(), values.end());
}

// Captures what the decoders write to the debug output channel.
class DebugOutputCapture {
public:
    DebugOutputCapture() {
        // Has to be set before the decoder runs, or the warnings would not be written and the
        // capture would stay empty.
        setenv("KEL_DEBUG_OUTPUT", "1", 1);
        testing::internal::CaptureStderr();
    }
    // Ends the capture and clears the variable, so call it exactly once per object. gtest allows
    // one stderr capture at a time: another may start only after this call.
    std::string Text() {
        std::string text = testing::internal::GetCapturedStderr();
        unsetenv("KEL_DEBUG_OUTPUT");
        return text;
    }
};

TEST(Steim1, ByteDifferencesStartFromX0) {
    Frames frames(1);
    frames.words[1] = 100; // X0
    frames.words[2] = 99;  // Xn
    frames.SetCode(0, 3, 1);
    // The first difference, 5, leads from the sample before the record and isn't applied: sample 0
    // is X0 = 100. The rest give 101, 99 and 99, and the last equals Xn.
    frames.words[3] = Bytes4(5, 1, -2, 0);
    std::vector<uint8_t> data = frames.Bytes();
    std::vector<float> samples(4, -1.0f);
    EXPECT_TRUE(DecodeSteim1(data, 64, 128, 4, samples, true));
    EXPECT_EQ(samples, (std::vector<float>{100, 101, 99, 99}));
}

TEST(Steim2, EveryPackingAddsItsDifferencesInOrder) {
    Frames frames(1);
    frames.words[1] = 50;
    frames.SetCode(0, 3, 2);
    // Its value has no effect, because the first sample is taken from X0. The word takes up one
    // place in the count all the same.
    frames.words[3] = 1u << 30 | 0; // one 30-bit difference: the first, X0
    frames.SetCode(0, 4, 3);
    frames.words[4] = Nibbles7({1, -1, 7, -8, 0, 0, 1});
    frames.SetCode(0, 5, 2);
    // The payload bits are set on purpose: were this word read as differences, every later sample
    // would be shifted and wrong.
    frames.words[5] = 0x2ABCDEF1; // dnib 0: nothing
    frames.SetCode(0, 6, 3);
    frames.words[6] = 3u << 30 | 0x1234567; // dnib 3: nothing
    frames.SetCode(0, 7, 1);
    frames.words[7] = Bytes4(-128, 127, 0, -1);
    frames.SetCode(0, 8, 2);
    // 0x3FFF is the largest positive 15-bit value. The words below likewise pair the lowest value
    // of a width with the highest, so a wrong sign extension shows.
    frames.words[8] = 2u << 30 | 0x3FFFu << 15 | 1; // two 15-bit: 16383, 1
    frames.SetCode(0, 9, 2);
    frames.words[9] = 3u << 30 | 0x200u << 20 | 0x1FFu << 10 | 5; // three 10-bit: -512, 511, 5
    frames.SetCode(0, 10, 3);
    frames.words[10] = 0u << 30 | 0x20u << 24 | 0x1Fu << 18 | 1; // five 6-bit: -32, 31, 0, 0, 1
    frames.SetCode(0, 11, 3);
    frames.words[11] = 1u << 30 | 0x10u << 25 | 0xFu << 20 | 2; // six 5-bit: -16, 15, 0, 0, 0, 2
    // In the order of the words above, with nothing for words 5 and 6. The leading 0 stands for
    // the first sample, which stays at 50.
    std::vector<int32_t> diffs = {0,    1,   -1, 7,   -8, 0, 0, 1, -128, 127, 0, -1, 16383, 1,
                                  -512, 511, 5,  -32, 31, 0, 0, 1, -16,  15,  0, 0,  0,     2};
    std::vector<int32_t> expected;
    int32_t value = 50;
    for (const int32_t d : diffs) {
        value += d;
        expected.push_back(value);
    }
    // Xn can be filled in only after the sum is known, here 16437, and before Bytes() copies the
    // words. A different value would make the decoder report failure.
    frames.words[2] = static_cast<uint32_t>(expected.back());
    std::vector<uint8_t> data = frames.Bytes();
    std::vector<float> samples(expected.size());
    DebugOutputCapture debug;
    EXPECT_TRUE(DecodeSteim2(data, 64, 128, static_cast<int>(expected.size()), samples, true));
    EXPECT_EQ(debug.Text(), "");
    EXPECT_EQ(samples, AsFloats(expected));
}

TEST(Steim, NoFramesGiveZerosAndFailure) {
    // A pattern that isn't its own neighbour in value: a cleared or overwritten byte would show in
    // the comparison below.
    std::vector<uint8_t> data(kAreaBytes, 0x55);
    for (const bool steim2 : {false, true}) {
        // Prefilled with 3 so that the zeros expected below must have been written by the decoder.
        std::vector<float> samples(5, 3.0f);
        // Record length 0 ends before the offset of 64, so there is no frame to read although the
        // buffer holds 448 bytes.
        const bool ok = steim2 ? DecodeSteim2(data, 64, 0, 5, samples, true)
                               : DecodeSteim1(data, 64, 0, 5, samples, true);
        EXPECT_FALSE(ok);
        EXPECT_EQ(samples, std::vector<float>(5, 0.0f));
        EXPECT_EQ(data, std::vector<uint8_t>(kAreaBytes, 0x55))
            << "nothing read, nothing converted";
    }
}

TEST(Steim2, CountMismatchWarnsOnTheDebugChannel) {
    std::vector<int32_t> values(40);
    for (int i = 0; i < 40; ++i) {
        // Runs from -20 to 97, so Xn is 97. The cases below depend on the sample at the end of the
        // declared count being something else.
        values[static_cast<size_t>(i)] = i * 3 - 20;
    }
    std::vector<uint8_t> data(kAreaBytes);
    ASSERT_EQ(EncodeSteim(SteimLevel::kSteim2, values, data, true), 40);

    { // More differences than declared: the first N stay, the rest is dropped.
        // The decoder swaps the words of its buffer, so each case needs the data as encoded.
        std::vector<uint8_t> copy = data;
        std::vector<float> samples(30);
        DebugOutputCapture debug;
        // Sample 29 is 67 while Xn is 97, which adds the final-value message to the one about the
        // count.
        EXPECT_FALSE(DecodeSteim2(copy, kDataOffset, kRecordLength, 30, samples, true));
        EXPECT_EQ(debug.Text(),
                  "!!! WARNING !!!  Steim Decompression Sample Count Error at  Sample: 30\n"
                  "Expected 30, found 40 samples... Extra values will be Truncated\n"
                  "bad final value\n");
        EXPECT_EQ(samples, AsFloats({values.begin(), values.begin() + 30}));
    }
    { // Fewer than declared: padded with zeros; Xn no longer matches the last sample.
        std::vector<uint8_t> copy = data;
        // The 9s make sure the padding is really written and not left over from the vector's own
        // zeros.
        std::vector<float> samples(50, 9.0f);
        DebugOutputCapture debug;
        EXPECT_FALSE(DecodeSteim2(copy, kDataOffset, kRecordLength, 50, samples, true));
        EXPECT_EQ(debug.Text(),
                  "!!! WARNING !!!  Steim2 Decompression Sample Count Error at Sample: 50\n"
                  "Expected 50, found 40 samples... Lost values will be Padded with Zeros\n"
                  "bad final value\n");
        std::vector<int32_t> padded = values;
        padded.resize(50, 0);
        EXPECT_EQ(samples, AsFloats(padded));
    }
    { // Exact count, matching Xn: silent. Without KEL_DEBUG_OUTPUT nothing is written.
        std::vector<uint8_t> copy = data;
        std::vector<float> samples(40);
        DebugOutputCapture debug;
        EXPECT_TRUE(DecodeSteim2(copy, kDataOffset, kRecordLength, 40, samples, true));
        EXPECT_EQ(debug.Text(), "");
        // Text() has already removed the variable and ended the first capture, so this one sees a
        // decoder with debug output off.
        testing::internal::CaptureStderr();
        // Restores the big-endian words that the call above converted. The count of 30 is the one
        // that warned in the first case.
        copy = data;
        DecodeSteim2(copy, kDataOffset, kRecordLength, 30, samples, true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// With the big-endian flag set, each word read whole is left in host order: the frames
// become the little-endian form of the same data. With the flag clear nothing changes.
TEST(Steim, BigEndianWordsAreConvertedInPlace) {
    std::mt19937 random(7);
    std::vector<int32_t> values(300);
    int32_t value = 1000;
    for (auto& v : values) {
        // Powers from 1 to 2^19 give differences in [-magnitude, magnitude - 1], so narrow and
        // wide packings mix within one record.
        const int magnitude = 1 << (random() % 20);
        value += static_cast<int32_t>(random() % (2 * magnitude)) - magnitude;
        v = value;
    }
    for (const SteimLevel level : {SteimLevel::kSteim1, SteimLevel::kSteim2}) {
        std::vector<uint8_t> big(kAreaBytes);
        std::vector<uint8_t> little(kAreaBytes);
        const int count = EncodeSteim(level, values, big, true);
        // Byte order must not affect how many values fit, otherwise the two buffers could not be
        // compared byte for byte.
        ASSERT_EQ(EncodeSteim(level, values, little, false), count);
        std::vector<float> fromBig(static_cast<size_t>(count));
        std::vector<float> fromLittle(static_cast<size_t>(count));
        const bool steim1 = level == SteimLevel::kSteim1;
        auto decode = [&](std::vector<uint8_t>& data, std::vector<float>& out, bool bigEndian) {
            return steim1 ? DecodeSteim1(data, kDataOffset, kRecordLength, count, out, bigEndian)
                          : DecodeSteim2(data, kDataOffset, kRecordLength, count, out, bigEndian);
        };
        // Taken before decoding, so it serves both checks: what the big-endian buffer must turn
        // into, and that the little-endian one is left alone.
        const std::vector<uint8_t> littleBefore = little;
        EXPECT_TRUE(decode(big, fromBig, true));
        EXPECT_TRUE(decode(little, fromLittle, false));
        EXPECT_EQ(big, littleBefore);
        EXPECT_EQ(little, littleBefore);
        EXPECT_EQ(fromBig, fromLittle);
        EXPECT_EQ(fromBig, AsFloats({values.begin(), values.begin() + count}));
    }
}

TEST(DecodeInt32, ConvertsAndRoundsToSinglePrecision) {
    // The vector is const: unlike the Steim decoders, this one doesn't convert its input in place.
    const std::vector<uint8_t> data = {0x01, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,
                                       0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
    std::vector<float> samples(4);
    EXPECT_TRUE(DecodeInt32(data, 4, samples, true));
    // 0x01000001 is 16777217, halfway between two floats, and rounds to the even one, 16777216.
    // 0x7FFFFFFF rounds up to 2^31, one more than an int32 holds.
    EXPECT_EQ(samples, (std::vector<float>{16777216.0f, -2147483648.0f, 2147483648.0f, -2.0f}));
    EXPECT_TRUE(DecodeInt32(data, 1, samples, false));
    EXPECT_EQ(samples[0], 16777216.0f); // 0x01000001 read little-endian
    EXPECT_EQ(data[0], 0x01) << "the data area stays as received";
}

// A call that claims more than it was given is refused before anything is read or written.
TEST(Steim, ClaimsBeyondTheSpansAreRefused) {
    std::vector<int32_t> values(100, 5);
    std::vector<uint8_t> frames(kAreaBytes);
    ASSERT_EQ(EncodeSteim(SteimLevel::kSteim2, values, frames, true), 100);
    using Decode = std::function<bool(std::span<uint8_t>, std::span<float>)>;
    struct Case {
        const char* name;
        size_t capacity;
        Decode decode;
    };
    // The data are 448 bytes. A length of 4096 at offset 64 claims 4032, offset 0 with length 512
    // claims 512, and 113 integers need 452 bytes, one value more than the 112 that fit. A
    // capacity of 60 is too small for 100 samples.
    const Case cases[] = {
        {"steim1 record length beyond the data", 16384,
         [](auto data, auto out) { return DecodeSteim1(data, 64, 4096, 100, out, true); }},
        {"steim1 more samples than the area", 60,
         [](auto data, auto out) { return DecodeSteim1(data, 64, 512, 100, out, true); }},
        {"steim1 negative count", 60,
         [](auto data, auto out) { return DecodeSteim1(data, 64, 512, -1, out, true); }},
        {"steim2 record length beyond the data", 16384,
         [](auto data, auto out) { return DecodeSteim2(data, 64, 4096, 100, out, true); }},
        {"steim2 data offset before the frames given", 16384,
         [](auto data, auto out) { return DecodeSteim2(data, 0, 512, 100, out, true); }},
        {"steim2 more samples than the area", 60,
         [](auto data, auto out) { return DecodeSteim2(data, 64, 512, 100, out, true); }},
        {"int32 more values than the data", 16384,
         [](auto data, auto out) { return DecodeInt32(data, 113, out, true); }},
        {"int32 more samples than the area", 60,
         [](auto data, auto out) { return DecodeInt32(data, 100, out, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = frames; // exactly sized: ASan sees any overread
        // Eight floats lie behind the span handed over; the first of them is checked for the value
        // 7.
        std::vector<float> area(c.capacity + 8, 7.0f);
        EXPECT_FALSE(c.decode(data, std::span(area).first(c.capacity)));
        // Equal bytes show that the call was refused before any word was converted.
        EXPECT_EQ(data, frames);
        EXPECT_EQ(area[c.capacity], 7.0f) << "nothing written past the sample area";
    }
}

struct RoundTripCase {
    const char* name;
    std::vector<int32_t> values;
};

// Sequences that exercise every packing, the extremes of the 32-bit range and the short
// and empty-looking cases.
std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> cases;
    std::mt19937 random(2024);
    for (const int width : {4, 5, 6, 8, 10, 15, 16, 30, 32}) {
        std::vector<int32_t> values;
        int64_t value = 0;
        // Differences run from -half to half - 1, just the range of a signed number of this width:
        // for width 4 from -8 to 7.
        const int64_t half = int64_t{1} << (width - 1);
        for (int i = 0; i < 800; ++i) {
            const int64_t diff = static_cast<int64_t>(random() % (2 * half)) - half;
            // A step that would leave the int32 range is taken the other way. That always fits: a
            // step overflows upwards only from a positive value and downwards only from a negative
            // one.
            if (value + diff > INT32_MAX || value + diff < INT32_MIN) {
                value -= diff;
            } else {
                value += diff;
            }
            values.push_back(static_cast<int32_t>(value));
        }
        cases.push_back({"differences of width", std::move(values)});
    }
    cases.push_back({"zeros", std::vector<int32_t>(1000, 0)});
    cases.push_back({"single sample", {-123456}});
    cases.push_back({"single extreme", {INT32_MIN}});
    // The last step, from INT32_MAX down to 16777217, is too wide for 30 bits. That last value is
    // also the first positive integer a float can't hold.
    cases.push_back(
        {"near the top", {INT32_MAX, INT32_MAX - 1, INT32_MAX - 7, INT32_MAX, 16777217}});
    cases.push_back({"near the bottom", {INT32_MIN, INT32_MIN + 3, INT32_MIN, INT32_MIN + 500000}});
    // Jumps of up to 2147483647, which need all 32 bits. Steim2 can't store them, so its count may
    // end early.
    cases.push_back({"full swings", {INT32_MIN, -1, INT32_MIN, -1, 0, INT32_MAX, 0, INT32_MAX, 1}});
    std::vector<int32_t> walk;
    int32_t value = 0;
    for (int i = 0; i < 2000; ++i) {
        value += static_cast<int32_t>(random() % 201) - 100;
        // The sine has a period of about 100 samples, laid over random steps of -100 to 100.
        walk.push_back(value + static_cast<int32_t>(500 * std::sin(i * 0.0628)));
    }
    cases.push_back({"random walk and sine", std::move(walk)});
    return cases;
}

TEST(SteimRoundTrip, DecodesWhatWasEncoded) {
    for (const RoundTripCase& c : RoundTripCases()) {
        for (const SteimLevel level : {SteimLevel::kSteim1, SteimLevel::kSteim2}) {
            for (const bool bigEndian : {true, false}) {
                SCOPED_TRACE(testing::Message() << c.name << " #" << c.values.size() << " steim"
                                                << static_cast<int>(level) << " be=" << bigEndian);
                std::vector<uint8_t> data(kAreaBytes);
                // The return value is the number of samples that went in, which may be less than
                // the whole sequence. Decoding and comparison below go by it.
                const int count = EncodeSteim(level, c.values, data, bigEndian);
                // Steim2 cannot hold differences beyond 30 bits; all else must go in whole
                // or up to the end of the seven frames.
                ASSERT_GT(count, 0);
                // Sized to exactly the encoded count, so the decoder has no spare room.
                std::vector<float> samples(static_cast<size_t>(count));
                const bool ok =
                    level == SteimLevel::kSteim1
                        ? DecodeSteim1(data, kDataOffset, kRecordLength, count, samples, bigEndian)
                        : DecodeSteim2(data, kDataOffset, kRecordLength, count, samples, bigEndian);
                EXPECT_TRUE(ok);
                EXPECT_EQ(samples, AsFloats({c.values.begin(), c.values.begin() + count}));
            }
        }
    }
}

} // namespace
} // namespace kel

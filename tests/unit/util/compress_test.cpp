/*
 * Runs the 32-bit and 16-bit difference decoders over short hand-made byte strings. Each table row
 * holds the bytes, the number of samples asked for and the samples expected, and a loop decodes it
 * into a buffer filled with a marker value. The 32-bit loop also checks the bytes used and the
 * last error, which it clears before the call so that an old value cannot decide the result.
 */
#include "util/compress.h"

#include "util/last_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace kel {
namespace {

struct DiffCase {
    const char* name;
    std::vector<uint8_t> bytes;
    int n;
    std::vector<int32_t> samples; // decoded samples; fewer than n when the bytes run out
    // Counts the bytes of an unfinished value too: {0x0A, 0x81} yields one sample but uses 2
    // bytes.
    size_t used;
};

TEST(DecodeDiffs, DecodesSamplesAndStopsAtTheEndOfTheBytes) {
    // Each value is a varint, low seven bits first, with the sign in bit 0 and the magnitude above
    // it. 0x0A is 10, so +5; 0x03 is magnitude 1 with the sign set, so -1 and the sum 4. 0x81 0x01
    // is 129, so -64.
    const DiffCase cases[] = {
        {"5 then -1 then +2", {0x0A, 0x03, 0x04}, 3, {5, 4, 6}, 3},
        {"continuation byte", {0x81, 0x01}, 1, {-64}, 2},
        {"extra bytes left unread", {0x0A, 0x03, 0x04, 0x55}, 2, {5, 4}, 2},
        {"largest positive",
         {0xFE, 0xFF, 0xFF, 0xFF, 0x0F},
         1,
         {std::numeric_limits<int32_t>::max()},
         5},
        {"sum wraps as 32-bit",
         {0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x02},
         2,
         {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()},
         6},
        // Continuation past 32 magnitude bits: the high bits are dropped, no fault.
        {"long continuation run",
         {0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x02},
         2,
         {static_cast<int32_t>(0xFFFFFFC0), static_cast<int32_t>(0xFFFFFFC1)},
         10},
        {"truncated between values", {0x0A, 0x03}, 3, {5, 4}, 2},
        {"truncated inside a value", {0x0A, 0x81}, 2, {5}, 2},
        {"no bytes", {}, 1, {}, 0},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> out(static_cast<size_t>(c.n), 0x5A5A5A5A);
        // Both start at values no row expects, so the "no bytes" row shows that the decoder stores
        // 0 in each.
        int32_t last = -1;
        size_t used = 99;
        util_set_last_error(0);
        const int decoded =
            DecodeDiffVarints32(out.data(), c.bytes.data(), c.bytes.size(), c.n, &last, &used);
        // Must stop the test on a mismatch, since the next line builds an iterator from decoded.
        ASSERT_EQ(decoded, static_cast<int>(c.samples.size()));
        EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + decoded), c.samples);
        EXPECT_EQ(last, c.samples.empty() ? 0 : c.samples.back());
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(util_last_error(), decoded < c.n ? kUtilInvalidArgument : 0);
        for (size_t i = static_cast<size_t>(decoded); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0x5A5A5A5A) << "slot " << i << " written after the bytes ran out";
    }
}

TEST(DecodeDiffs, RejectsMissingArgumentsAndCountsBelowOne) {
    const uint8_t bytes[] = {0x0A};
    int32_t out[1] = {};
    util_set_last_error(0);
    EXPECT_EQ(DecodeDiffVarints32(out, bytes, sizeof bytes, 0), 0);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    util_set_last_error(0);
    EXPECT_EQ(DecodeDiffVarints32(nullptr, bytes, sizeof bytes, 1), 0);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
    util_set_last_error(0);
    EXPECT_EQ(DecodeDiffVarints32(out, nullptr, 1, 1), 0);
    EXPECT_EQ(util_last_error(), kUtilInvalidArgument);
}

struct Diff16Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int n;
    std::vector<int16_t> samples;
};

TEST(DecodeDiffVarints16, KeepsLowSixteenBitsAndWrapsAtSixteenBits) {
    // The magnitude is cut before the sign is applied: 0x81 0x80 0x04 is 0x10001, magnitude 0x8000
    // with the sign set, which gives -32768.
    const Diff16Case cases[] = {
        {"5 then -1 then -64", {0x0A, 0x03, 0x81, 0x01}, 3, {5, 4, -60}},
        // 0x12345 keeps 0x2345.
        {"magnitude beyond 16 bits", {0x8A, 0x8D, 0x09}, 1, {0x2345}},
        {"sum wraps as 16-bit", {0xFE, 0xFF, 0x03, 0x02}, 2, {32767, -32768}},
        {"negation wraps as 16-bit", {0x81, 0x80, 0x04}, 1, {-32768}},
        {"truncated inside a value", {0x0A, 0x81}, 2, {5}},
    };
    for (const Diff16Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> out(static_cast<size_t>(c.n), 0x5A5A);
        int16_t last = -1;
        const int decoded =
            DecodeDiffVarints16(out.data(), c.bytes.data(), c.bytes.size(), c.n, &last);
        ASSERT_EQ(decoded, static_cast<int>(c.samples.size()));
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + decoded), c.samples);
        // Needs at least one sample in every row, because back() on an empty vector is undefined.
        EXPECT_EQ(last, c.samples.back());
        for (size_t i = static_cast<size_t>(decoded); i < out.size(); ++i)
            EXPECT_EQ(out[i], 0x5A5A) << "slot " << i << " written after the bytes ran out";
    }
}

} // namespace
} // namespace kel

/*
 * Checks that the put and get functions use big-endian order and return the number of bytes they
 * handled, which lets a caller advance a pointer by the result. Fixed byte patterns pin the order
 * first. A round trip through one buffer then shows that writing and reading move in step.
 */
#include "util/pack.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Pack, WritesBigEndianAndReturnsTheWidth) {
    uint8_t out[8] = {};
    EXPECT_EQ(util_put32(out, 1), 4u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(util_put16(out, 0x0102), 2u);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(util_put64(out, 0x0102030405060708), 8u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // As an IEEE 754 double, -2.0 has the sign bit set, exponent field 0x400 and a zero fraction,
    // so the top bytes are C0 00.
    EXPECT_EQ(util_put_double(out, -2.0), 8u);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xC0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Pack, ReadsBigEndianAndReturnsTheWidth) {
    // 1.0 has exponent field 0x3FF and a zero fraction, hence 3F F0 and six zero bytes.
    const uint8_t one[] = {0x3F, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    double d = 0;
    EXPECT_EQ(util_get_double(one, &d), 8u);
    EXPECT_EQ(d, 1.0);

    // The first byte has its top bit set, so a reader that widened it as a signed value would give
    // a wrong result.
    const uint8_t bytes[] = {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    EXPECT_EQ(util_get16(bytes, &v16), 2u);
    EXPECT_EQ(util_get32(bytes, &v32), 4u);
    EXPECT_EQ(util_get64(bytes, &v64), 8u);
    EXPECT_EQ(v16, 0x8102);
    EXPECT_EQ(v32, 0x81020304u);
    EXPECT_EQ(v64, 0x8102030405060708u);
}

TEST(Pack, RoundTripsThroughACursor) {
    const uint16_t in16[] = {0, 1, 0x8000, 0xFFFF};
    const uint32_t in32[] = {0, 1, 0x80000000, 0xFFFFFFFF};
    const uint64_t in64[] = {0, 1, 0x8000000000000000, 0xFFFFFFFFFFFFFFFF};
    const double inD[] = {0.0,
                          -0.0,
                          1.5e-300,
                          -123456.789,
                          std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::denorm_min()};
    // sizeof counts the NUL, so four bytes travel and the copy read back is a complete string.
    const char text[] = "KEL";

    std::array<uint8_t, 256> buffer{};
    uint8_t* p = buffer.data();
    for (uint16_t v : in16)
        p += util_put16(p, v);
    for (uint32_t v : in32)
        p += util_put32(p, v);
    for (uint64_t v : in64)
        p += util_put64(p, v);
    for (double v : inD)
        p += util_put_double(p, v);
    p += util_put_bytes(p, text, sizeof text);
    const size_t written = static_cast<size_t>(p - buffer.data());
    // 8 + 16 + 32 + 48 + 4 gives 108 bytes, well within the buffer.
    ASSERT_EQ(written, 4 * 2 + 4 * 4 + 4 * 8 + 6 * 8 + sizeof text);

    // Reading must follow the order of writing, as the buffer holds no type marks.
    const uint8_t* q = buffer.data();
    for (uint16_t v : in16) {
        uint16_t out = 0;
        q += util_get16(q, &out);
        EXPECT_EQ(out, v);
    }
    for (uint32_t v : in32) {
        uint32_t out = 0;
        q += util_get32(q, &out);
        EXPECT_EQ(out, v);
    }
    for (uint64_t v : in64) {
        uint64_t out = 0;
        q += util_get64(q, &out);
        EXPECT_EQ(out, v);
    }
    for (double v : inD) {
        // Starts at 1, which is not among the inputs, so a getter that stored nothing would be
        // noticed.
        double out = 1;
        q += util_get_double(q, &out);
        // Compares the bits because 0.0 == -0.0 holds and would hide a lost sign.
        EXPECT_EQ(std::memcmp(&out, &v, sizeof v), 0) << v;
    }
    char back[sizeof text] = {};
    q += util_get_bytes(q, back, sizeof back);
    EXPECT_STREQ(back, text);
    EXPECT_EQ(static_cast<size_t>(q - buffer.data()), written);

    // A NaN equals nothing, itself included, so it is tested apart and only for still being a NaN.
    double nan = 0;
    util_put_double(buffer.data(), std::numeric_limits<double>::quiet_NaN());
    util_get_double(buffer.data(), &nan);
    EXPECT_TRUE(std::isnan(nan));
}

} // namespace
} // namespace kel

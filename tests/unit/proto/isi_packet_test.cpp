/*
 * Checks how a received ISI packet is taken apart and turned into plain samples. Each packet is
 * built by the packet_build helpers, laid into a word buffer, split by IsiUnpackGenericTS into a
 * header and a pointer to its data, and then passed to IsiConvertPacket, which decompresses or
 * swaps it. Unpacking only tests that the announced bytes are present; whether count, type and
 * compression agree is left to the conversion, so the refusal tests expect the first step to
 * succeed. The last tests cover the sample interval and the difference encoder that the packets
 * here are built with.
 */
#include "proto/isi/isi_packet.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "packet_build/diff_encoder.h"
#include "packet_build/isi_packet_builder.h"
#include "util/compress.h"
#include "util/last_error.h"

namespace kel {
namespace {

// A payload in 32-bit words, as the session's receive buffer holds it.
struct Payload {
    // Rounds up to whole words and adds one, so that data() points at real storage even for an
    // empty payload: 65 bytes take 17 + 1 words. The exact byte count is kept apart, and span()
    // leaves the padding out.
    explicit Payload(const std::vector<uint8_t>& bytes) : words((bytes.size() + 3) / 4 + 1) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
        size = bytes.size();
    }
    std::span<uint8_t> span() { return {reinterpret_cast<uint8_t*>(words.data()), size}; }
    std::vector<int32_t> words;
    size_t size;
};

// Copies the samples out of the packet's byte data, 4 bytes each, as many as the header says. It
// is meant for converted packets of 32-bit samples only.
std::vector<int32_t> Samples(const IsiConvertedPacket& packet) {
    std::vector<int32_t> out(packet.header.nsamp);
    if (!out.empty())
        std::memcpy(out.data(), packet.data, out.size() * 4);
    return out;
}

struct ConversionCase {
    const char* name;
    uint8_t compression;
    uint8_t byteOrder;
    std::vector<uint8_t> data;
    // The sample count written into the header, chosen apart from the data so that a table can
    // make the two disagree.
    uint32_t n;
    std::vector<int32_t> samples;
};

class IsiConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// After the conversion the header has to describe the new data: no compression, byte order 0 and 4
// bytes for each sample.
TEST_P(IsiConversionTest, DeliversHostOrderIntegers) {
    const ConversionCase& c = GetParam();
    packet_build::IsiPacketSpec spec;
    spec.compression = c.compression;
    spec.byteOrder = c.byteOrder;
    Payload payload(packet_build::BuildIsiPacketRaw(spec, c.n, c.data));
    IsiRawPacket raw;
    ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
    IsiConvertedPacket converted;
    ASSERT_TRUE(IsiConvertPacket(raw, converted)) << util_last_error();
    EXPECT_EQ(converted.header.compression, kIsiCompressNone);
    EXPECT_EQ(converted.header.byteOrder, 0);
    EXPECT_EQ(converted.header.nbytes, 4 * c.n);
    EXPECT_EQ(Samples(converted), c.samples);
}

// Differences holds 5, -1 and -64, which add up to 5, 4, -60. Each is coded as twice its size plus
// 1 if negative, in 7-bit groups with the low one first: 10, 3 and 129, the last as 0x81 0x01. The
// bytes 0, 0, 1, 2 give 1 * 256 + 2 = 258 when swapped, and 65536 + 2 * 16777216 = 33619968 when
// left alone on a little-endian host.
INSTANTIATE_TEST_SUITE_P(
    Examples, IsiConversionTest,
    ::testing::Values(ConversionCase{"Differences", 2, 0, {0x0A, 0x03, 0x81, 0x01}, 3, {5, 4, -60}},
                      // Nothing to decode: nothing may be copied either.
                      ConversionCase{"NoDifferences", 2, 0, {}, 0, {}},
                      ConversionCase{"BigEndian", 1, 1, {0, 0, 1, 2}, 1, {258}},
                      ConversionCase{"HostOrder", 1, 0, {0, 0, 1, 2}, 1, {33619968}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    uint8_t compression;
    uint8_t dataType;
    uint8_t byteOrder;
    uint32_t n;
    std::vector<uint8_t> data;
    int error;
};

class IsiRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The error is cleared after the unpacking, so the code compared at the end comes from the
// conversion.
TEST_P(IsiRefusalTest, PacketsThatDoNotFitOrCannotBeConvertedAreRefused) {
    const RefusalCase& c = GetParam();
    packet_build::IsiPacketSpec spec;
    spec.compression = c.compression;
    spec.dataType = c.dataType;
    spec.byteOrder = c.byteOrder;
    Payload payload(packet_build::BuildIsiPacketRaw(spec, c.n, c.data));
    IsiRawPacket raw;
    ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
    IsiConvertedPacket converted;
    util_set_last_error(0);
    EXPECT_FALSE(IsiConvertPacket(raw, converted));
    EXPECT_EQ(util_last_error(), c.error);
}

// Code 10022 stands for data that does not fit its header: two 4-byte samples need 8 bytes and 4
// are there, five differences cannot come from 3 bytes, and 0x81 announces a further byte that is
// missing. Code 10045 marks a compression, or a type under compression 2, that the conversion does
// not handle.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsiRefusalTest,
    ::testing::Values(RefusalCase{"SwapCountAboveTheBytes", 1, 3, 1, 2, {0, 0, 0, 1}, 10022},
                      RefusalCase{"Int16CountAboveTheBytes", 1, 2, 1, 3, {0, 1, 0, 2}, 10022},
                      RefusalCase{"UnknownDataType", 1, 7, 1, 1, {0, 0, 0, 1}, 10022},
                      RefusalCase{"DataTypeZero", 1, 0, 1, 1, {0, 0, 0, 1}, 10022},
                      RefusalCase{"OtherCompression", 3, 3, 0, 1, {0, 0, 0, 1}, 10045},
                      RefusalCase{"DifferencesOfAnotherType", 2, 4, 0, 1, {2}, 10045},
                      RefusalCase{"MoreDifferencesThanBytes", 2, 3, 0, 5, {2, 2, 2}, 10022},
                      RefusalCase{"DifferencesCutShort", 2, 3, 0, 2, {2, 0x81}, 10022},
                      RefusalCase{"HeaderOfType15CutShort", 2, 15, 0, 0, std::vector<uint8_t>(63),
                                  10022}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsiPacketTest, UnpackReadsTheHeaderAndRefusesADataCountBeyondThePayload) {
    packet_build::IsiPacketSpec spec;
    spec.station = "ABCDEFG";
    spec.channel = "bhz";
    spec.location = "0";
    spec.factor = -10;
    spec.multiplier = 1;
    spec.tofs = 1501163940.25;
    spec.tols = 1501163960.25;
    std::vector<uint8_t> bytes = packet_build::BuildIsiPacket(spec, std::vector<int32_t>{1, 2, 3});
    Payload payload(bytes);
    IsiRawPacket raw;
    ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
    EXPECT_STREQ(raw.header.station, "ABCDEFG");
    EXPECT_STREQ(raw.header.channel, "bhz");
    EXPECT_STREQ(raw.header.location, "0");
    EXPECT_EQ(raw.header.factor, -10);
    EXPECT_EQ(raw.header.multiplier, 1);
    EXPECT_EQ(raw.header.tofs, 1501163940.25);
    EXPECT_EQ(raw.header.tols, 1501163960.25);
    EXPECT_EQ(raw.header.nsamp, 3u);
    // The stored samples are the differences 1, 1 and 1, which take one byte each.
    EXPECT_EQ(raw.header.nbytes, 3u);
    // The data is not copied: the pointer leads into the payload, just after its 64-byte header,
    // so the payload must outlive the raw packet.
    EXPECT_EQ(raw.data, payload.span().data() + 64);

    // One byte less than the header announces, then one byte less than the header itself; both
    // have to be refused.
    Payload cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
    EXPECT_FALSE(IsiUnpackGenericTS(cut.span(), raw));
    Payload header(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 63));
    EXPECT_FALSE(IsiUnpackGenericTS(header.span(), raw));
}

// For these types the data starts with a header of its own, 60 bytes for type 11 and 64 for the
// others, followed by the differences. The conversion copies that header unchanged and expands
// only what follows it.
TEST(IsiPacketTest, RawHeaderTypesKeepTheirHeaderAndStoreTheSamplesBigEndian) {
    for (const auto& [type, header] : {std::pair<uint8_t, size_t>{11, 60}, {15, 64}, {12, 64}}) {
        SCOPED_TRACE(static_cast<int>(type));
        std::vector<uint8_t> data(header);
        for (size_t i = 0; i < header; ++i)
            data[i] = static_cast<uint8_t>(0xC0 + i); // byte 56 of type 12: 0xF8 & 0x33 = 0x30
        // Clears the bits of 0x33, which would mark the header as compressed and have the packet
        // refused; 0x04 lies outside that mask.
        if (type == 12)
            data[56] = 0x04;
        packet_build::AppendDiffs32(std::vector<int32_t>{300, -2}, data);
        packet_build::IsiPacketSpec spec;
        spec.dataType = type;
        Payload payload(packet_build::BuildIsiPacketRaw(spec, 2, data));
        IsiRawPacket raw;
        ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
        IsiConvertedPacket converted;
        ASSERT_TRUE(IsiConvertPacket(raw, converted)) << util_last_error();
        EXPECT_EQ(converted.header.nbytes, header + 8);
        EXPECT_EQ(converted.header.compression, kIsiCompressNone);
        EXPECT_EQ(std::memcmp(converted.data, data.data(), header), 0);
        // 300 is 0x0000012C and -2 is 0xFFFFFFFE, most significant byte first. The host's order,
        // used for plain integers, would fail here.
        const uint8_t samples[] = {0, 0, 0x01, 0x2C, 0xFF, 0xFF, 0xFF, 0xFE};
        EXPECT_EQ(std::memcmp(converted.data + header, samples, sizeof samples), 0);
    }
}

TEST(IsiPacketTest, Type12WithACompressedHeaderIsNotSupported) {
    std::vector<uint8_t> data(64, 0);
    // 0x10 & 0x33 is not 0, unlike the 0x04 of the test above, so the conversion must stop with
    // kIsiNotSupported.
    data[56] = 0x10;
    packet_build::AppendDiffs32(std::vector<int32_t>{1}, data);
    packet_build::IsiPacketSpec spec;
    spec.dataType = 12;
    Payload payload(packet_build::BuildIsiPacketRaw(spec, 1, data));
    IsiRawPacket raw;
    ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
    IsiConvertedPacket converted;
    EXPECT_FALSE(IsiConvertPacket(raw, converted));
    EXPECT_EQ(util_last_error(), kIsiNotSupported);
}

// Types 0 and 7 are refused when a swap is asked for, as the refusal cases show. With byte order 0
// nothing depends on the width of a sample, so the type is not held against the packet.
TEST(IsiPacketTest, ByteOrderZeroLeavesEveryTypeUnchanged) {
    for (const uint8_t type : {0, 2, 7, 19}) {
        packet_build::IsiPacketSpec spec;
        spec.compression = 1;
        spec.dataType = type;
        spec.byteOrder = 0;
        const std::vector<uint8_t> data = {1, 2, 3, 4};
        Payload payload(packet_build::BuildIsiPacketRaw(spec, 1, data));
        IsiRawPacket raw;
        ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
        IsiConvertedPacket converted;
        ASSERT_TRUE(IsiConvertPacket(raw, converted)) << static_cast<int>(type);
        EXPECT_EQ(std::memcmp(converted.data, data.data(), data.size()), 0);
    }
}

// The same 8 bytes are read as samples of 1, 2, 4 and 8 bytes for types 1 to 4, with n chosen so
// that they fill the data exactly. Types 5 and 13 keep their bytes as they are.
TEST(IsiPacketTest, SwapsByTheWidthOfTheDataType) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        uint8_t type;
        uint32_t n;
        std::vector<uint8_t> expected;
    } cases[] = {{1, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, {2, 4, {2, 1, 4, 3, 6, 5, 8, 7}},
                 {3, 2, {4, 3, 2, 1, 8, 7, 6, 5}}, {4, 1, {8, 7, 6, 5, 4, 3, 2, 1}},
                 {5, 2, {1, 2, 3, 4, 5, 6, 7, 8}}, {13, 2, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        packet_build::IsiPacketSpec spec;
        spec.compression = 1;
        spec.dataType = c.type;
        spec.byteOrder = 1;
        Payload payload(packet_build::BuildIsiPacketRaw(spec, c.n, data));
        IsiRawPacket raw;
        ASSERT_TRUE(IsiUnpackGenericTS(payload.span(), raw));
        IsiConvertedPacket converted;
        ASSERT_TRUE(IsiConvertPacket(raw, converted));
        EXPECT_EQ(std::memcmp(converted.data, c.expected.data(), 8), 0);
        // Type 5 is marked as host order although no byte moved, while type 13 keeps the order it
        // came with.
        EXPECT_EQ(converted.header.byteOrder, c.type < 11 ? 0 : 1);
    }
}

// A positive factor divides the multiplier's size, so 100 and 2 give 2 / 100 = 0.02 and 1 and -10
// give 10. A negative factor is itself divided by the multiplier's size, so -10 and -2 give 10 / 2
// = 5. A zero in either place gives 0 instead of a division by zero.
TEST(IsiSampleIntervalTest, FactorAndMultiplier) {
    const struct {
        int factor;
        int multiplier;
        double interval;
    } cases[] = {{20, 1, 0.05},  {1, -10, 10}, {-10, 1, 10}, {-10, -2, 5},
                 {100, 2, 0.02}, {0, 1, 0},    {1, 0, 0},    {0, 0, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(IsiSampleInterval(c.factor, c.multiplier), c.interval)
            << c.factor << "/" << c.multiplier;
}

// Encodes each series, decodes it and encodes the result again. Both the samples and the bytes
// have to match, so the encoder has one form for a given series.
TEST(DiffEncoderTest, IsTheExactInverseOfTheDecoder) {
    // A random walk with steps of every width.
    std::vector<int32_t> walk;
    // Unsigned, so that the generator and the running level wrap around instead of overflowing.
    // The fixed start makes the walk the same on each run.
    uint32_t state = 12345;
    uint32_t level = 0;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Shifting the signed state right by 0 to 30 bits keeps its sign and spreads the steps
        // from a few units up to the full range.
        level += static_cast<uint32_t>(static_cast<int32_t>(state) >> (state % 31));
        walk.push_back(static_cast<int32_t>(level));
    }
    // The step from INT32_MAX to INT32_MIN does not fit in 32 bits, so this series comes back
    // intact only if both sides wrap alike. The others include single samples and steps of one to
    // several bytes.
    const std::vector<std::vector<int32_t>> series = {
        {5, 4, -60},
        {0},
        {INT32_MAX, INT32_MIN, INT32_MAX, 0, INT32_MIN, -1, 1},
        {63, 64, -63, -64, 8191, 8192, -8192, 1 << 20, -(1 << 27)},
        walk};
    for (const auto& samples : series) {
        std::vector<uint8_t> coded;
        packet_build::AppendDiffs32(samples, coded);
        std::vector<int32_t> decoded(samples.size());
        size_t used = 0;
        ASSERT_EQ(DecodeDiffVarints32(decoded.data(), coded.data(), coded.size(),
                                      static_cast<int>(samples.size()), nullptr, &used),
                  static_cast<int>(samples.size()));
        EXPECT_EQ(decoded, samples);
        // The decoder must stop exactly at the end of the coded bytes, neither leaving some over
        // nor counting too many.
        EXPECT_EQ(used, coded.size());
        std::vector<uint8_t> again;
        packet_build::AppendDiffs32(decoded, again);
        EXPECT_EQ(again, coded);
    }
    // Ties the encoder to fixed bytes, the same as in the Differences case above, since a round
    // trip alone would also pass if both sides shared a mistake.
    std::vector<uint8_t> example;
    packet_build::AppendDiffs32(std::vector<int32_t>{5, 4, -60}, example);
    EXPECT_EQ(example, (std::vector<uint8_t>{0x0A, 0x03, 0x81, 0x01}));
}

} // namespace
} // namespace kel

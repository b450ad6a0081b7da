// The xfer configuration and data packet decoders, on bodies built field by field.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "packet_build/xfer_message_builder.h"
#include "proto/xfer/xfer_config.h"
#include "proto/xfer/xfer_errors.h"
#include "proto/xfer/xfer_packet.h"

namespace kel {
namespace {

using packet_build::XferChannelSpec;
using packet_build::XferPacketSpec;
using packet_build::XferStationSpec;

// The station and its channel both land at index 0, which the tests below rely on when they look
// up stations[0].channels[0] or leave a packet's station and channel at their defaults.
// Coordinates are whole millionths, so 55750000 decodes to 55.75.
std::vector<XferStationSpec> OneChannel(const XferChannelSpec& channel) {
    XferStationSpec station{"ABC", {55750000, 37620000, 150000000, 0}, {channel}};
    return {station};
}

// A decoded configuration and the areas a packet decodes into.
struct Decoded {
    std::unique_ptr<XferConfig> config = std::make_unique<XferConfig>();
    std::unique_ptr<XferPacket> packet = std::make_unique<XferPacket>();
    std::array<uint8_t, kXferDataArea> scratch{};

    // The body is gone when this returns, so samples read later through packet->data must lie in
    // the packet or in scratch, not in the body.
    int Packet(const XferPacketSpec& spec) {
        std::vector<uint8_t> body;
        packet_build::AppendXferPacketBody(spec, body);
        return Packet(body);
    }
    // Takes finished bytes, so a test can cut or patch a body that the builder would not produce.
    // Returns the decoder's error code, 0 for success.
    int Packet(const std::vector<uint8_t>& body) {
        return xfer_DecodeWav(body, *config, *packet, scratch);
    }
    // Widens the samples to 32 bits so that one expected list serves both word sizes. They are
    // read in the host's byte order, so the decoder must already have swapped them. Call it only
    // after a decode that left wordSize at 2 or 4, since every size other than 2 is read as four
    // bytes.
    std::vector<int32_t> Samples() const {
        std::vector<int32_t> out;
        for (int i = 0; i < packet->nsamples; ++i) {
            if (packet->wordSize == 2)
                out.push_back(reinterpret_cast<const int16_t*>(packet->data)[i]);
            else
                out.push_back(reinterpret_cast<const int32_t*>(packet->data)[i]);
        }
        return out;
    }
};

// The check is EXPECT because ASSERT needs a function returning void, so a failed configuration is
// reported and the test still runs on. No packet has been decoded yet when d is returned, so no
// sample pointer has to survive the move of scratch.
Decoded Configured(const XferChannelSpec& channel) {
    Decoded d;
    const auto body = packet_build::XferConfigBody(OneChannel(channel));
    EXPECT_EQ(xfer_DecodeCnf(body, *d.config), 0);
    return d;
}

TEST(XferConfig, IntervalKeepsItsMicroseconds) {
    // 500 and 12500 are not whole milliseconds: cut to milliseconds they would become 0 and 0.012,
    // and 80 times 0.012 is the 0.96 ruled out below.
    const struct {
        uint32_t micros;
        double seconds;
    } cases[] = {{10000, 0.01}, {500, 0.0005}, {12500, 0.0125}, {33333, 0.033333}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.micros);
        XferChannelSpec channel{"BHZ", "XX.", 4};
        channel.intervalMicroseconds = c.micros;
        const Decoded d = Configured(channel);
        EXPECT_DOUBLE_EQ(d.config->stations[0].channels[0].interval, c.seconds);
    }
    // 80 samples per second: 80 intervals make one second, not 0.96.
    EXPECT_DOUBLE_EQ(80 * XferInterval(12500), 1.0);
}

TEST(XferConfig, DecodesNamesCalibrationValuesAndCuts8ByteNames) {
    // The text fills all eight of its bytes, and the calibration numbers 2, 1 and 100000 must come
    // out as calib 0.5 and calper 1.
    XferChannelSpec channel{"BHZ", "CHANTEXT", 2, packet_build::kXferLittleEndianOrder,
                            10000, 2,          1, 100000};
    channel.values[0] = 1500000;
    channel.values[1] = 2500000;
    // The two times are the seconds and the microseconds of one moment: 1000 and 250000 join into
    // time1 = 1000.25.
    channel.times[0] = 1000;
    channel.times[1] = 250000;
    XferStationSpec station{"LONGNAME", {55750000, 37620000, 150000000, 0}, {channel}};
    XferChannelSpec uncalibrated{"CHANNEL8", "", 4};
    // A zero divisor must give calib 0 rather than a division by zero. The dividend is set to 7 so
    // that the zero cannot come from the dividend.
    uncalibrated.calibDivisor = 0;
    uncalibrated.calibDividend = 7;
    station.channels.push_back(uncalibrated);
    const auto body = packet_build::XferConfigBody(std::vector{station});
    auto config = std::make_unique<XferConfig>();
    // These are ASSERT because the lines after them index into the stations and channels that must
    // have been decoded.
    ASSERT_EQ(xfer_DecodeCnf(body, *config), 0);
    ASSERT_EQ(config->stationCount, 1);
    const XferStation& s = config->stations[0];
    // A decoded name keeps seven characters and a terminator, so the eighth letter of LONGNAME is
    // dropped, as is the 8 of CHANNEL8 below.
    EXPECT_STREQ(s.name, "LONGNAM");
    EXPECT_FLOAT_EQ(s.values[0], 55.75f);
    EXPECT_FLOAT_EQ(s.values[2], 150.0f);
    ASSERT_EQ(s.channelCount, 2);
    const XferChannel& c = s.channels[0];
    EXPECT_STREQ(c.name, "BHZ");
    // Compared by explicit length: text that fills its eight bytes need not be followed by a
    // terminator, which a C string comparison would depend on.
    EXPECT_EQ(std::string(c.text, 8), "CHANTEXT");
    EXPECT_EQ(c.wordSize, 2u);
    EXPECT_EQ(c.wordOrder, 0x10325476u);
    EXPECT_FLOAT_EQ(c.calib, 0.5f);
    EXPECT_FLOAT_EQ(c.calper, 1.0f);
    EXPECT_FLOAT_EQ(c.values[0], 1.5f);
    EXPECT_FLOAT_EQ(c.values[1], 2.5f);
    EXPECT_DOUBLE_EQ(c.time1, 1000.25);
    EXPECT_STREQ(s.channels[1].name, "CHANNEL");
    EXPECT_EQ(s.channels[1].calib, 0.0f);
}

TEST(XferConfig, RefusesBadVersionTooManyEntriesAndShortBodies) {
    const XferChannelSpec channel{"BHZ", "", 4};
    // The 65 stations have no channels and the wide station stands alone, so each body exceeds
    // just one of the two limits.
    std::vector<XferStationSpec> many(65, XferStationSpec{"S", {}, {}});
    XferStationSpec wide{"ABC", {}, std::vector<XferChannelSpec>(65, channel)};
    const auto good = packet_build::XferConfigBody(OneChannel(channel));
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        int error;
    } cases[] = {
        {"version 2", packet_build::XferConfigBody(OneChannel(channel), 2), kXferBadFormat},
        {"65 stations", packet_build::XferConfigBody(many), kXferTooLarge},
        {"65 channels", packet_build::XferConfigBody(std::vector{wide}), kXferTooLarge},
        {"empty", {}, kXferShortMessage},
    };
    auto config = std::make_unique<XferConfig>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(xfer_DecodeCnf(c.body, *config), c.error);
        // A refused body must not leave a half-filled configuration behind. In the 65 channels
        // case the station count itself is acceptable and the fault shows up only inside the
        // station, yet the count must still read 0.
        EXPECT_EQ(config->stationCount, 0);
    }
    // Whatever byte the body ends before, the counts claim more than it holds.
    for (size_t length = 2; length < good.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(xfer_DecodeCnf(std::span(good).first(length), *config), kXferShortMessage);
    }
}

TEST(XferPacket, PlainSixteenBitSamplesFollowTheWordOrderSignature) {
    // The same four bytes are read both ways. Big-endian gives 0x0001 and 0xFFFE, that is 1 and
    // -2; little-endian gives 0x0100 and 0xFEFF, that is 256 and -257.
    const struct {
        uint32_t order;
        std::vector<int32_t> samples;
    } cases[] = {{packet_build::kXferBigEndianOrder, {1, -2}},
                 {packet_build::kXferLittleEndianOrder, {256, -257}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        Decoded d = Configured({"BHZ", "", 2, c.order});
        XferPacketSpec spec;
        spec.compression = 0;
        spec.useRawData = true;
        spec.rawData = {0x00, 0x01, 0xFF, 0xFE};
        // Raw data bypasses the sample list, so the sample count has to be stated by hand: four
        // bytes hold two 16-bit samples.
        spec.claimedSamples = 2;
        ASSERT_EQ(d.Packet(spec), 0);
        EXPECT_EQ(d.Samples(), c.samples);
        EXPECT_EQ(d.packet->byteCount, 4);
    }
}

TEST(XferPacket, DifferenceBytesGiveTheSameSamplesForBothWordSizes) {
    for (const uint16_t size : {uint16_t{2}, uint16_t{4}}) {
        SCOPED_TRACE(size);
        Decoded d = Configured({"BHZ", "", size});
        XferPacketSpec spec;
        spec.useRawData = true;
        // The bytes hold the differences 5, -1 and -64, the last one spread over two bytes. Their
        // running sum is 5, 4, -60.
        spec.rawData = {0x0A, 0x03, 0x81, 0x01};
        spec.claimedSamples = 3;
        ASSERT_EQ(d.Packet(spec), 0);
        EXPECT_EQ(d.Samples(), (std::vector<int32_t>{5, 4, -60}));
        // After decoding, the packet describes the expanded samples, not what arrived: compression
        // reads 0 and byteCount is 6 or 12, although the message carried four data bytes.
        EXPECT_EQ(d.packet->compression, 0);
        EXPECT_EQ(d.packet->byteCount, 3 * size);
    }
}

TEST(XferPacket, EncodedSamplesComeBackInEveryWordSizeOrderAndCompression) {
    std::vector<int32_t> samples;
    // The values stay between -3255 and 3000, so they fit 16 bits, and 256 samples of four bytes
    // make 1024 data bytes, just under the 1025 refused further down.
    for (int i = 0; i < 256; ++i)
        samples.push_back(static_cast<int32_t>(std::lround(3000 * std::sin(i * 0.3))) - i);
    std::vector<int32_t> wide = samples;
    // The step from 2000000000 to -2000000000 is -4000000000, which does not fit a signed 32-bit
    // difference, yet both samples must come back exactly.
    wide[7] = 2000000000;
    wide[8] = -2000000000;
    const struct {
        uint16_t size;
        bool big;
        uint16_t compression;
    } cases[] = {{2, true, 0},  {2, false, 0}, {4, true, 0},
                 {4, false, 0}, {2, true, 1},  {4, true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.big << " " << c.compression);
        // The byte order is given twice and must agree: the channel's signature tells the decoder
        // how to read, and bigEndian tells the builder how to write.
        Decoded d = Configured(
            {"BHZ", "", c.size,
             c.big ? packet_build::kXferBigEndianOrder : packet_build::kXferLittleEndianOrder});
        XferPacketSpec spec;
        spec.compression = c.compression;
        spec.wordSize = c.size;
        spec.bigEndian = c.big;
        spec.samples = c.size == 4 && c.compression == 1 ? wide : samples;
        spec.seconds = 1000;
        spec.microseconds = 250000;
        ASSERT_EQ(d.Packet(spec), 0);
        EXPECT_EQ(d.Samples(), spec.samples);
        EXPECT_DOUBLE_EQ(d.packet->tbegin, 1000.25);
    }
}

TEST(XferPacket, RefusesWhatTheChannelOrTheMessageCannotHold) {
    // Each case starts from the same valid three-sample packet and changes it in one respect, so
    // the error can be traced to that change.
    const auto packet = [](auto change) {
        XferPacketSpec spec;
        spec.samples = {1, 2, 3};
        change(spec);
        return spec;
    };
    // The claim of 1025 samples also exceeds the data bytes present, but it must be reported as
    // too large, not as short, so the size limit takes precedence.
    const struct {
        const char* name;
        XferPacketSpec spec;
        int error;
    } cases[] = {
        {"1025 data bytes", packet([](auto& s) {
             s.useRawData = true;
             s.rawData.assign(1025, 0);
         }),
         kXferTooLarge},
        {"format 2", packet([](auto& s) { s.format = 2; }), kXferBadFormat},
        {"compression 2", packet([](auto& s) { s.compression = 2; }), kXferBadValue},
        {"plain samples beyond the data bytes", packet([](auto& s) {
             s.compression = 0;
             s.claimedSamples = 4;
         }),
         kXferShortMessage},
        {"coded samples beyond the data bytes", packet([](auto& s) { s.claimedSamples = 4; }),
         kXferShortMessage},
        {"more samples than the data area", packet([](auto& s) { s.claimedSamples = 1025; }),
         kXferTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoded d = Configured({"BHZ", "", 4});
        EXPECT_EQ(d.Packet(c.spec), c.error);
    }

    // A word size of 3 passes the configuration decoder and is refused only when a packet for that
    // channel arrives.
    Decoded odd = Configured({"BHZ", "", 3});
    EXPECT_EQ(odd.Packet(packet([](auto&) {})), kXferBadValue);

    // Byte counts: negative, and more than the body holds.
    Decoded d = Configured({"BHZ", "", 4});
    std::vector<uint8_t> body;
    packet_build::AppendXferPacketBody(packet([](auto&) {}), body);
    std::vector<uint8_t> negative = body;
    // Setting this byte to 0xFF turns the byte count negative. It must be refused as a bad value,
    // not taken for a huge unsigned length.
    negative[22] = 0xFF;
    EXPECT_EQ(d.Packet(negative), kXferBadValue);
    // Every cut from the empty body to one byte short is tried on the same Decoded, so earlier
    // refusals must not affect later ones.
    for (size_t length = 0; length < body.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(d.Packet(std::vector(body.begin(), body.begin() + length)), kXferShortMessage);
    }
}

TEST(XferPacket, MicrosecondsBelowOneSecondAreTakenTheOthersRefused) {
    // 999999 is the last value taken and 1000000 the first refused. 0xFFFFFFFF would be -1 as a
    // signed number and slip under a plain upper limit, so the comparison has to be unsigned.
    const struct {
        uint32_t microseconds;
        int error;
    } cases[] = {{999999, 0}, {1000000, kXferBadTime}, {0xFFFFFFFF, kXferBadTime}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.microseconds);
        Decoded d = Configured({"BHZ", "", 4});
        XferPacketSpec spec;
        spec.channel = 0;
        spec.seconds = 1000;
        spec.microseconds = c.microseconds;
        spec.samples = {1, 2, 3};
        EXPECT_EQ(d.Packet(spec), c.error);
        // Refused or not, the packet's station and channel are known for the report.
        EXPECT_TRUE(d.packet->headRead);
        EXPECT_EQ(d.packet->channelIndex, 0);
        // Time and samples are compared only for the accepted packet; a refused one promises no
        // more than its head.
        if (c.error == 0) {
            EXPECT_DOUBLE_EQ(d.packet->tbegin, 1000.999999);
            EXPECT_EQ(d.Samples(), spec.samples);
        }
    }
}

TEST(XferPacket, FormatThreeAndUnconfiguredChannelsYieldNoSamples) {
    Decoded d = Configured({"BHZ", "", 4});
    XferPacketSpec format3;
    format3.format = 3;
    format3.useRawData = true;
    format3.rawData.assign(16, 0x5A);
    // Format 3 is accepted, unlike format 2 above, but yields no samples. The return code is 0, so
    // a caller has to look at wordSize, which is 0, before reading any data.
    ASSERT_EQ(d.Packet(format3), 0);
    EXPECT_EQ(d.packet->format, 3);
    EXPECT_EQ(d.packet->wordSize, 0u);

    // The configuration has one station with one channel, so index 1 is the first one past the end
    // in either position. This is not an error: the decoder returns 0 and sets outsideConfig
    // instead.
    for (const auto& [station, channel] : {std::pair{1, 0}, std::pair{0, 1}}) {
        XferPacketSpec spec;
        spec.station = static_cast<uint16_t>(station);
        spec.channel = static_cast<uint16_t>(channel);
        spec.samples = {1, 2};
        ASSERT_EQ(d.Packet(spec), 0);
        EXPECT_TRUE(d.packet->outsideConfig);
        EXPECT_EQ(d.packet->wordSize, 0u);
    }
}

} // namespace
} // namespace kel

// The xfer waveform request: the picture a session fills and its bytes on the wire.
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "proto/xfer/xfer_errors.h"
#include "proto/xfer/xfer_request.h"
#include "proto/xfer/xfer_time.h"

namespace kel {
namespace {

// A server record with one station and one channel, the smallest that yields a full request. The
// start of 1000.25 has a fraction that is exact in binary, and the end of -1 stands for an open
// end.
std::unique_ptr<ServerRecord> OneChannelServer() {
    auto server = std::make_unique<ServerRecord>();
    server->stationCount = 1;
    CopyField(server->stations[0].station, "ABC");
    CopyField(server->stations[0].lcode, "00");
    server->stations[0].channelCount = 1;
    CopyField(server->stations[0].channels[0].code, "BHZ");
    server->stations[0].channels[0].start = 1000.25;
    server->stations[0].channels[0].end = -1.0;
    return server;
}

// The buffer is filled with 0xEE so that a byte the encoder counts but does not write shows up as
// 0xEE instead of passing for a zero. Cutting to the reported length leaves an empty vector when
// nothing was encoded.
std::vector<uint8_t> Encode(const XferRequest& request, int* error) {
    std::vector<uint8_t> out(4096, 0xEE);
    size_t length = 0;
    *error = xfer_EncodeReq(request, out, &length);
    out.resize(length);
    return out;
}

TEST(XferRequest, OneStationOneChannelFromAQuarterSecondWithAnOpenEnd) {
    auto request = std::make_unique<XferRequest>();
    // The server record is a temporary that dies at the end of this statement, so the request must
    // hold its own copies of the names and times.
    FillXferRequest(*OneChannelServer(), *request);
    int error = -1;
    const std::vector<uint8_t> body = Encode(*request, &error);
    ASSERT_EQ(error, 0);
    // The process id is part of the body, at bytes 16 to 19 with the highest byte first, so the
    // expected bytes have to be put together at run time.
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    // Numbers are big-endian and names are padded with zeros to eight bytes. The start is
    // 0x000003E8 and 0x0003D090, that is 1000 seconds and 250000 microseconds, and the open end is
    // -1 as four 0xFF bytes followed by zero microseconds. The station's lcode does not appear in
    // the body.
    const std::vector<uint8_t> expected = {0x00,
                                           0x01,
                                           0x00,
                                           0x00,
                                           0x00,
                                           0x02,
                                           0x01,
                                           0x04,
                                           0x00,
                                           0x00,
                                           0x40,
                                           0x00,
                                           0x00,
                                           0x00,
                                           0x40,
                                           0x00,
                                           static_cast<uint8_t>(pid >> 24),
                                           static_cast<uint8_t>(pid >> 16),
                                           static_cast<uint8_t>(pid >> 8),
                                           static_cast<uint8_t>(pid),
                                           0x00,
                                           0x01,
                                           0x00,
                                           0x01,
                                           0x00,
                                           0x01,
                                           0x00,
                                           0x01,
                                           0x00,
                                           0x01,
                                           'A',
                                           'B',
                                           'C',
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0x00,
                                           0x01,
                                           'B',
                                           'H',
                                           'Z',
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0x00,
                                           0x00,
                                           0x03,
                                           0xE8,
                                           0x00,
                                           0x03,
                                           0xD0,
                                           0x90,
                                           0xFF,
                                           0xFF,
                                           0xFF,
                                           0xFF,
                                           0x00,
                                           0x00,
                                           0x00,
                                           0x00};
    EXPECT_EQ(body, expected);
}

TEST(XferRequest, CountsChannelsBeforeTheFirstEmptyCode) {
    auto server = OneChannelServer();
    StationSlot& slot = server->stations[0];
    CopyField(slot.channels[1].code, "BHN");
    // A gap: BHE after it is not asked for.
    CopyField(slot.channels[3].code, "BHE");
    // The slot claims four channels although index 2 is empty. The request must stop at that gap
    // and count two, whatever channelCount says.
    slot.channelCount = 4;
    auto request = std::make_unique<XferRequest>();
    FillXferRequest(*server, *request);
    EXPECT_EQ(request->stationCount, 1);
    EXPECT_EQ(request->stations[0].channelCount, 2);
    int error = -1;
    // The body has 30 bytes before the first station, then 10 for each station, a name and a
    // channel count, and 24 for each channel, a name and two times: 30 + 10 + 48 = 88.
    EXPECT_EQ(Encode(*request, &error).size(), 30u + 10 + 2 * 24);
}

TEST(XferRequest, BadVersionOrTypeEncodesNothing) {
    const struct {
        int32_t version;
        int32_t type;
        int error;
    } cases[] = {{2, 2, kXferBadVersion}, {1, 3, kXferBadRequestType}, {0, 0, kXferBadVersion}};
    // In the last case both fields are wrong and the version error is expected, so the version is
    // checked before the type.
    for (const auto& c : cases) {
        auto request = std::make_unique<XferRequest>();
        FillXferRequest(*OneChannelServer(), *request);
        // The bad values go in after the fill, which would otherwise be free to overwrite them.
        request->version = c.version;
        request->type = c.type;
        int error = 0;
        EXPECT_TRUE(Encode(*request, &error).empty());
        EXPECT_EQ(error, c.error);
    }
    // Type 1 asks for header and preamble only.
    auto headerOnly = std::make_unique<XferRequest>();
    // This request is never filled, so a new XferRequest must already carry an acceptable version.
    // Its 22 bytes are 8 fewer than the 30 that precede the first station in a full request.
    headerOnly->type = 1;
    int error = -1;
    EXPECT_EQ(Encode(*headerOnly, &error).size(), 22u);
    EXPECT_EQ(error, 0);
}

TEST(XferTime, SplitsIntoTruncatedSecondsAndMicroseconds) {
    const struct {
        double t;
        int32_t seconds;
        // The pair -1 and 0 is the open end as it goes on the wire. The last value is too large
        // for a float to keep its half second, so the time must stay a double throughout.
        uint32_t micros;
    } cases[] = {
        {1000.25, 1000, 250000}, {-1.0, -1, 0}, {0.0, 0, 0}, {1501163940.5, 1501163940, 500000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        const XferTime split = xfer_time(c.t);
        EXPECT_EQ(split.seconds, c.seconds);
        EXPECT_EQ(split.microseconds, c.micros);
    }
    // The way back must restore the same values, including the -1 that marks an open end.
    EXPECT_DOUBLE_EQ(xfer_dtime(1000, 250000), 1000.25);
    EXPECT_DOUBLE_EQ(xfer_dtime(-1, 0), -1.0);
}

} // namespace
} // namespace kel

/*
 * Drives IsiReadPacket over a socket pair. The test writes the server's frames before it asks for
 * the read, so one thread is enough. The fixture puts a session together by hand, with no
 * handshake and no data request, and the frames wait in the socket until a call takes them.
 * Session, sample block and counters are shared by successive calls in a test, which lets the
 * tests check what a refusal, an end or a half-delivered packet leaves behind for the next call.
 */
#include "proto/isi/isi_read.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "packet_build/isi_packet_builder.h"
#include "support/loopback_server.h"

namespace kel {
namespace {

// A session whose connection is one end of a socket pair; the test plays the server.
class IsiReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto [client, server] = test::ConnectedPair();
        // A failure here leaves peer_ at -1, so TearDown closes nothing.
        ASSERT_GE(client, 0);
        peer_ = server;
        session_ = std::make_unique<IsiSession>("127.0.0.1", true, running_);
        session_->iacp =
            std::make_unique<IacpConnection>("127.0.0.1", 1, IacpAttributes{}, running_);
        // The client end goes straight into the connection, so nothing is dialled. The test itself
        // closes just the peer end.
        session_->iacp->socket = SocketHandle(client);
        block_ = std::make_unique<SampleBlock>();
        SetFieldText(block_->srvType, "isi");
    }
    void TearDown() override {
        if (peer_ >= 0)
            ::close(peer_);
    }

    // Frames are numbered from 0 upwards across one test. A failed assertion returns from this
    // helper alone: the test body goes on, already marked as failed.
    void Send(uint32_t type, const std::vector<uint8_t>& payload) {
        const auto bytes = packet_build::IacpFrameBytes(sequence_++, type, payload);
        ASSERT_TRUE(test::SendAll(
            peer_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    std::vector<int32_t> BlockSamples() const {
        return std::vector<int32_t>(block_->intSamples, block_->intSamples + block_->nsamples);
    }

    // Declared ahead of session_, which keeps looking at this flag, so that it is destroyed after
    // the session.
    std::atomic<int> running_{1};
    int peer_ = -1;
    uint32_t sequence_ = 0;
    std::unique_ptr<IsiSession> session_;
    std::unique_ptr<SampleBlock> block_;
    StatusCounters counters_;
};

// A location code as the packet carries it, and the text expected in the block's lcode.
struct LocationCase {
    const char* wire;
    const char* lcode;
};

class IsiLocationTest : public IsiReadTest, public ::testing::WithParamInterface<LocationCase> {};

TEST_P(IsiLocationTest, FillsTheBlockFromThePacket) {
    packet_build::IsiPacketSpec spec;
    spec.station = "abc";
    spec.channel = "bhz";
    spec.location = GetParam().wire;
    // 20 times 1 gives 20 samples a second, so an interval of 0.05 s. Three samples span two
    // intervals, which is why tols lies 0.1 s after tofs.
    spec.factor = 20;
    spec.multiplier = 1;
    spec.tofs = 1501163940.0;
    spec.tols = 1501163940.1;
    const std::vector<int32_t> samples = {7, -3, 100000};
    const auto packet = packet_build::BuildIsiPacket(spec, samples);
    Send(1012, packet);
    // Stale values go in first: idle seconds, channel info and calibration must all be reset by
    // the read, not merely be zero from the start.
    counters_.idleSeconds.store(9);
    SetFieldText(block_->xferChanInfo, "x");
    block_->calib = 5;
    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(FieldText(block_->station), "ABC");
    EXPECT_EQ(FieldText(block_->channel), "BHZ");
    EXPECT_EQ(FieldText(block_->lcode), GetParam().lcode);
    EXPECT_EQ(FieldText(block_->network), "");
    EXPECT_EQ(FieldText(block_->xferChanInfo), "");
    EXPECT_EQ(block_->tbegin, 1501163940.0);
    EXPECT_EQ(block_->tend, 1501163940.1);
    EXPECT_EQ(block_->nsamples, 3);
    EXPECT_DOUBLE_EQ(block_->interval, 0.05);
    EXPECT_EQ(block_->calib, 0);
    EXPECT_EQ(BlockSamples(), samples);
    // The converted data: 4 bytes a sample.
    EXPECT_EQ(counters_.bytesReceived.load(), 12u);
    EXPECT_EQ(counters_.idleSeconds.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Locations, IsiLocationTest,
                         ::testing::Values(LocationCase{"00", "00"}, LocationCase{"1 ", "1"},
                                           LocationCase{"  ", "??"}, LocationCase{"", "??"},
                                           LocationCase{"x1", "X1"}));

TEST_F(IsiReadTest, HeartbeatsAndOtherFramesBetweenPacketsAreSkipped) {
    packet_build::IsiPacketSpec spec;
    spec.compression = 1;
    spec.byteOrder = 1;
    Send(1012, packet_build::BuildIsiPacket(spec, std::vector<int32_t>{1, 2}));
    Send(101, {});
    Send(1004, packet_build::ValuePayload(1));
    // Moves the start time so that the check on tbegin below tells the second packet from the
    // first.
    spec.tofs += 0.1;
    Send(1012, packet_build::BuildIsiPacket(spec, std::vector<int32_t>{3, 4}));
    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(BlockSamples(), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(BlockSamples(), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(block_->tbegin, spec.tofs);
    // Skipped frames must not count as a failure of the connection.
    EXPECT_FALSE(session_->timedOut);
}

TEST_F(IsiReadTest, RequestCompleteEndsTheReadAtOnceWithoutATimeOut) {
    // The alert's value 2 means that the request is complete. The result is kNone, the same as
    // after a failed read, so the caller has to look at timedOut to tell a regular end from a lost
    // connection.
    Send(100, packet_build::ValuePayload(2));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kNone);
    // Far below the 5-second pause that other alerts and failures take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(session_->iacp, nullptr);
    EXPECT_FALSE(session_->timedOut);
}

TEST_F(IsiReadTest, AFailedReadMarksTheSessionTimedOutAndClosesIt) {
    // With 80 bytes of payload the frame is far longer than the 30 bytes sent. Shutting down the
    // write side then gives the reader an end of stream in mid-frame, so it need not wait for its
    // time-out. The peer descriptor itself stays open until TearDown.
    const auto bytes = packet_build::IacpFrameBytes(0, 1012, std::vector<uint8_t>(80));
    ASSERT_TRUE(
        test::SendAll(peer_, std::string_view(reinterpret_cast<const char*>(bytes.data()), 30)));
    ::shutdown(peer_, SHUT_WR);
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kNone);
    EXPECT_TRUE(session_->timedOut);
    EXPECT_EQ(session_->iacp, nullptr);
    // No connection left: the next read fails at once.
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kNone);
}

TEST_F(IsiReadTest, AClearedRunningFlagReturnsWithoutTouchingTheBlock) {
    running_.store(0);
    // A known text in the block shows whether the call has cleared or filled anything before it
    // noticed the flag.
    SetFieldText(block_->lcode, "00");
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kStopped);
    EXPECT_EQ(FieldText(block_->lcode), "00");
}

// The fields of a packet that cannot be used. The sample count n and the bytes in data are set
// separately, so a case can make them disagree. The refusal is compared as a whole text, numbers
// included.
struct UnusableCase {
    const char* name;
    int16_t factor;
    int16_t multiplier;
    uint8_t compression;
    uint8_t dataType;
    uint32_t n;
    std::vector<uint8_t> data;
    const char* refusal;
};

class IsiUnusableTest : public IsiReadTest, public ::testing::WithParamInterface<UnusableCase> {};

// A server that holds such a packet sends it again on every connection: the packet is
// passed over with its reason, and the packet after it is read on the same connection.
TEST_P(IsiUnusableTest, IsRefusedWithItsReasonAndTheNextPacketIsRead) {
    const UnusableCase& c = GetParam();
    packet_build::IsiPacketSpec spec;
    spec.factor = c.factor;
    spec.multiplier = c.multiplier;
    spec.compression = c.compression;
    spec.dataType = c.dataType;
    spec.byteOrder = 1;
    spec.tols = 1;
    // The raw builder takes count and bytes as given, where BuildIsiPacket is handed real samples.
    Send(1012, packet_build::BuildIsiPacketRaw(spec, c.n, c.data));
    packet_build::IsiPacketSpec good;
    Send(1012, packet_build::BuildIsiPacket(good, std::vector<int32_t>{5, 6}));
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kRefused);
    EXPECT_EQ(session_->refusal, c.refusal);
    // The name comes from the header of the refused packet, so a message can say which stream it
    // was.
    EXPECT_EQ(IsiPacketName(session_->raw.header), "ABC.BHZ.??");
    // A refused packet adds nothing to the byte count and leaves no samples in the block.
    EXPECT_EQ(counters_.bytesReceived.load(), 0u);
    EXPECT_EQ(block_->nsamples, 0);
    // An assertion that stops the test, since the next read needs this same connection.
    ASSERT_NE(session_->iacp, nullptr);
    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(BlockSamples(), (std::vector<int32_t>{5, 6}));
}

// In SamplesBeyondTheBytes two 32-bit samples would need 8 bytes and the packet brings 4. The
// lambda at the end turns the name field into the test name, which gtest wants unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsiUnusableTest,
    ::testing::Values(
        UnusableCase{"FactorZero", 0, 1, 2, 3, 1, {2}, "no sample rate (factor 0, multiplier 1)"},
        UnusableCase{
            "MultiplierZero", 20, 0, 2, 3, 1, {2}, "no sample rate (factor 20, multiplier 0)"},
        UnusableCase{
            "SixteenBitSamples", 20, 1, 1, 2, 2, {0, 1, 0, 2}, "data type 2, not 32-bit integers"},
        UnusableCase{
            "DifferencesOfAnotherType", 20, 1, 2, 4, 1, {2}, "data type 4, not 32-bit integers"},
        UnusableCase{"UnknownCompression", 20, 1, 3, 3, 1, {0, 0, 0, 1}, "unknown compression 3"},
        UnusableCase{"SamplesBeyondTheBytes",
                     20,
                     1,
                     1,
                     3,
                     2,
                     {0, 0, 0, 1},
                     "sample count 2 does not decode from 4 bytes"},
        UnusableCase{"NoDifferences", 20, 1, 2, 3, 0, {}, "no samples"},
        UnusableCase{"DataCountBeyondThePayload",
                     20,
                     1,
                     2,
                     3,
                     1,
                     {},
                     "sample count 1 does not decode from 0 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsiReadTest, APacketShorterThanItsHeaderIsRefusedAndTheSessionGoesOn) {
    Send(1012, std::vector<uint8_t>(10, 'A'));
    // A good packet right behind the short one shows that the reader has consumed the bad frame
    // completely and is still aligned on frame boundaries.
    Send(1012, packet_build::BuildIsiPacket({}, std::vector<int32_t>{1}));
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kRefused);
    EXPECT_EQ(session_->refusal, "10 bytes, shorter than a header");
    EXPECT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
}

// A difference-coded packet may hold twice what a block takes: it is handed out in
// blocks, back to back in time, before the next frame is read.
TEST_F(IsiReadTest, APacketAboveTheBlockSizeIsHandedOutInBlocks) {
    // One full block and a rest of 3616 samples, so the packet takes two calls.
    constexpr int kSamples = kMaxBlockSamples + 3616;
    std::vector<int32_t> samples(kSamples);
    // Values run from -25 to 24. Neighbours differ by 1, or by -49 at the wrap, so each difference
    // is small and the packet stays within the payload limit asserted below.
    for (int i = 0; i < kSamples; ++i)
        samples[static_cast<size_t>(i)] = i % 50 - 25;
    packet_build::IsiPacketSpec spec;
    spec.factor = 100;
    spec.tofs = 1500000000.0;
    const auto packet = packet_build::BuildIsiPacket(spec, samples);
    ASSERT_LE(packet.size(), kIsiPayloadBytes);
    Send(1012, packet);
    // The next packet starts one interval after the last sample of the long one, as in a stream
    // without a gap.
    spec.tofs += kSamples / 100.0;
    Send(1012, packet_build::BuildIsiPacket(spec, std::vector<int32_t>{7}));

    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(block_->nsamples, kMaxBlockSamples);
    EXPECT_EQ(block_->tbegin, 1500000000.0);
    // The end is the time of the block's last sample, hence the minus one: a block of n samples
    // spans n - 1 intervals.
    EXPECT_DOUBLE_EQ(block_->tend, 1500000000.0 + (kMaxBlockSamples - 1) / 100.0);
    EXPECT_EQ(BlockSamples(),
              std::vector<int32_t>(samples.begin(), samples.begin() + kMaxBlockSamples));
    // The first call counts the bytes of the whole packet. The second call must not count them
    // again, which the same figure further down confirms.
    EXPECT_EQ(counters_.bytesReceived.load(), 4u * kSamples);

    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(block_->nsamples, 3616);
    // The second block starts one interval after the end of the first.
    EXPECT_DOUBLE_EQ(block_->tbegin, 1500000000.0 + kMaxBlockSamples / 100.0);
    EXPECT_DOUBLE_EQ(block_->tend, 1500000000.0 + (kSamples - 1) / 100.0);
    // The stream codes are filled in for the later block too, although no new header was read.
    EXPECT_EQ(FieldText(block_->station), "ABC");
    EXPECT_EQ(FieldText(block_->lcode), "??");
    EXPECT_EQ(BlockSamples(),
              std::vector<int32_t>(samples.begin() + kMaxBlockSamples, samples.end()));
    EXPECT_EQ(counters_.bytesReceived.load(), 4u * kSamples);

    // The rest is used up, so this call goes back to the socket.
    ASSERT_EQ(IsiReadPacket(*session_, *block_, counters_), IsiPacketRead::kPacket);
    EXPECT_EQ(BlockSamples(), std::vector<int32_t>{7});
    EXPECT_EQ(block_->tbegin, spec.tofs);
}

} // namespace
} // namespace kel

/*
 * Exercises the client side of the IACP connection: opening with a handshake, retrying, framing in
 * both directions and alert decoding. The open tests run iacpOpen against a scripted loopback
 * server whose handler plays the peer, and they look at what the handler saw after joining it. The
 * frame tests skip the handshake and place one end of a connected pair straight into an
 * IacpConnection, so that the test can write raw bytes to the other end. Failures are told apart
 * by the last-error code, and a time-out also by the mark it leaves on the connection. The running
 * flag is shared with the code under test and ends its waits when cleared.
 */
#include "proto/isi/iacp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "packet_build/isi_packet_builder.h"
#include "support/iacp_peer.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "util/last_error.h"
#include "util/text.h"

namespace kel {
namespace {

using test::PeerFrame;

// Views the bytes as text so that two frames can be compared in one EXPECT_EQ. It owns nothing:
// the vector must live until the end of the expression that uses the view.
std::string_view Text(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The handler records the hello and the frame after it. The server's 45000 lies between the
// minimum of 30000 and the configured 60000, so it is taken as it is.
TEST(IacpOpenTest, HandshakeSendsItsParametersAndTakesTheServersTimeoutWithinItsBounds) {
    std::vector<uint8_t> hello;
    PeerFrame next;
    test::LoopbackServer server([&](int socket) {
        PeerFrame frame;
        // A failed ASSERT here leaves only the handler, not the test; the comparisons after the
        // join then fail on the empty records.
        ASSERT_TRUE(test::ReadPeerFrame(socket, frame));
        // Rebuilds the frame from its parsed fields, so that the sequence, type and payload can be
        // checked as one run of bytes.
        hello = packet_build::IacpFrameBytes(frame.sequence, frame.type, frame.payload);
        const std::pair<uint32_t, uint32_t> only[] = {{3, 45000}};
        test::SendPeerFrame(socket, 0, 1, test::HandshakeReply(only));
        test::ReadPeerFrame(socket, next);
    });
    std::atomic<int> running{1};
    IacpAttributes attributes;
    attributes.ioTimeout = 60000;
    auto connection = iacpOpen("127.0.0.1", server.port(), &attributes, running);
    ASSERT_NE(connection, nullptr) << util_last_error();
    EXPECT_EQ(connection->attributes.ioTimeout, 45000);
    EXPECT_EQ(connection->attributes.sendBufferSize, 0);
    EXPECT_EQ(connection->attributes.receiveBufferSize, 0);
    ASSERT_TRUE(iacpSendValue(*connection, 1004, 7));
    // Closed before the join, so that a handler still reading from this connection comes to an
    // end.
    connection = iacpClose(std::move(connection));
    // The handler writes hello and next on its own thread, so they may be read only after this.
    server.Join();

    // Sequence 0, type 1, 52 bytes: count 4, then pid, I/O time-out 60000, buffers 0.
    std::vector<uint8_t> expected = packet_build::IacpFrameBytes(0, 1, {});
    std::vector<uint8_t> payload;
    // After the count, each item is three words: its number, its length in bytes and its value.
    // That makes 1 + 4 * 3 = 13 words, or 52 bytes.
    for (const uint32_t v :
         {4u, 2u, 4u, static_cast<uint32_t>(::getpid()), 3u, 4u, 60000u, 4u, 4u, 0u, 5u, 4u, 0u}) {
        const auto word = packet_build::ValuePayload(v);
        payload.insert(payload.end(), word.begin(), word.end());
    }
    ASSERT_EQ(payload.size(), kIacpHandshakePayloadBytes);
    EXPECT_EQ(Text(hello), Text(packet_build::IacpFrameBytes(0, 1, payload)));
    // The handshake used sequence 0, so the first value sent after it carries 1.
    EXPECT_EQ(next.sequence, 1u);
    EXPECT_EQ(next.type, 1004u);
    EXPECT_EQ(Text(next.payload), Text(packet_build::ValuePayload(7)));
}

// The reply holds no item 3, so the rise from 1000 to 30000 comes from the client's own minimum.
// Item 9 is there to show that an item the client does not use does not spoil the open.
TEST(IacpOpenTest, AnIoTimeoutBelowTheMinimumIsRaisedAndTheServersBufferSizesApply) {
    test::LoopbackServer server([](int socket) {
        const std::pair<uint32_t, uint32_t> reply[] = {{2, 77}, {4, 65536}, {5, 131072}, {9, 1}};
        test::AnswerHandshake(socket, test::HandshakeReply(reply));
        // Keeps the server's end open until the client goes away, so that the connection can be
        // inspected meanwhile.
        test::ReadToEnd(socket);
    });
    std::atomic<int> running{1};
    IacpAttributes attributes;
    attributes.ioTimeout = 1000;
    auto connection = iacpOpen("127.0.0.1", server.port(), &attributes, running);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->attributes.ioTimeout, 30000);
    EXPECT_EQ(connection->attributes.sendBufferSize, 65536);
    EXPECT_EQ(connection->attributes.receiveBufferSize, 131072);
    EXPECT_EQ(connection->peerPid, 77u);
    int size = 0;
    socklen_t length = sizeof size;
    ASSERT_EQ(getsockopt(connection->socket.get(), SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
    // Only a lower bound, because the system may report more than was set; Linux reports double.
    EXPECT_GE(size, 65536);
}

struct ClampCase {
    const char* name;
    int32_t configured; // the I/O time-out the open starts with (ms)
    uint32_t asked;     // what the server's handshake says
    // The time-out the open connection ends up with (ms), after both bounds are applied.
    int32_t used;
};

class IacpTimeoutClampTest : public ::testing::TestWithParam<ClampCase> {};

// A server must neither hide its silence behind an hour-long time-out nor make every wait
// fail at once: its value is held to 30 s .. the configured time-out, and a clamp logged.
TEST_P(IacpTimeoutClampTest, TheServersTimeoutIsHeldBetweenTheMinimumAndTheConfiguredOne) {
    const ClampCase& c = GetParam();
    // Has to exist before the open, which is when the clamp is logged.
    test::LogCapture log;
    test::LoopbackServer server([&](int socket) {
        const std::pair<uint32_t, uint32_t> reply[] = {{3, c.asked}};
        test::AnswerHandshake(socket, test::HandshakeReply(reply));
        test::ReadToEnd(socket);
    });
    std::atomic<int> running{1};
    IacpAttributes attributes;
    attributes.ioTimeout = c.configured;
    auto connection = iacpOpen("127.0.0.1", server.port(), &attributes, running);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->attributes.ioTimeout, c.used);
    const std::string line =
        FormatText("ISI: handshake of 127.0.0.1:%d asked for an I/O time-out of %u ms, %d ms used",
                   server.port(), c.asked, c.used);
    // The line must appear exactly when the value was changed: 3600000 becomes 60000 and is
    // logged, while 45000 within 30000 to 60000 stays and is not. The comparison is unsigned so
    // that 0xFFFFFFFF counts as a huge request and not as -1.
    EXPECT_EQ(log.Logged(line), c.asked != static_cast<uint32_t>(c.used)) << log.Text();
}

// With 10000 configured, the upper bound is itself below the minimum. It is raised to 30000 first,
// so the 45000 asked for ends at 30000 and not at 10000.
INSTANTIATE_TEST_SUITE_P(Cases, IacpTimeoutClampTest,
                         ::testing::Values(ClampCase{"AnHourFromTheServer", 60000, 3600000, 60000},
                                           ClampCase{"AllBitsSet", 60000, 0xFFFFFFFF, 60000},
                                           ClampCase{"Zero", 60000, 0, 30000},
                                           ClampCase{"BelowTheMinimum", 60000, 5000, 30000},
                                           ClampCase{"AboveAShortConfiguredOne", 10000, 45000,
                                                     30000},
                                           ClampCase{"Within", 60000, 45000, 45000}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RetryCase {
    const char* name;
    // What the first connection gets: a reset before the handshake, or a reply of type 2.
    bool resetFirst;
    bool opened;
    // Both the number of connections the server is set up for and the number it must have served
    // at the end.
    int connections;
    int error; // when not opened
};

class IacpRetryTest : public ::testing::TestWithParam<RetryCase> {};

// A reset is a passing failure and leads to a second connection, which gets a proper handshake. A
// reply of the wrong type ends the open on the first connection with kSocketWrongProtocol.
TEST_P(IacpRetryTest, ClassOneFailuresAreRetriedAndOthersEndTheOpen) {
    const RetryCase& c = GetParam();
    std::atomic<int> served{0};
    test::LoopbackServer server(
        [&](int socket) {
            // Counts from 1, so only the first connection takes the reset branch and the second
            // goes on to the reply.
            const int n = ++served;
            if (n == 1 && c.resetFirst) {
                // Closing with unread bytes and no linger time resets the connection.
                const linger reset{1, 0};
                ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                PeerFrame hello;
                test::ReadPeerFrame(socket, hello);
                return;
            }
            const std::pair<uint32_t, uint32_t> pid[] = {{2, 1}};
            // Type 1 is the reply the client accepts. In the reset case this line is reached on
            // the second connection and sends it; in the other case the first connection gets type
            // 2.
            test::AnswerHandshake(socket, test::HandshakeReply(pid), c.resetFirst ? 1 : 2);
            test::ReadToEnd(socket);
        },
        c.connections);
    std::atomic<int> running{1};
    IacpAttributes attributes;
    // A short pause between attempts keeps the retry case quick.
    attributes.reconnectWait = 50;
    // Cleared first, so that the code checked below must have been set by this open.
    util_set_last_error(0);
    auto connection = iacpOpen("127.0.0.1", server.port(), &attributes, running);
    EXPECT_EQ(connection != nullptr, c.opened);
    if (!c.opened) {
        EXPECT_EQ(util_last_error(), c.error);
    }
    // Closing ends the handler's ReadToEnd, which the join depends on. After a refused open the
    // pointer passed here is null.
    connection = iacpClose(std::move(connection));
    server.Join();
    EXPECT_EQ(served.load(), c.connections);
}

INSTANTIATE_TEST_SUITE_P(Cases, IacpRetryTest,
                         ::testing::Values(RetryCase{"ResetThenHandshake", true, true, 2, 0},
                                           RetryCase{"WrongReplyTypeEndsTheOpen", false, false, 1,
                                                     kSocketWrongProtocol}),
                         [](const auto& info) { return std::string(info.param.name); });

// No thread clears running here, so an open that treated these arguments as a failure worth
// retrying would not return.
TEST(IacpOpenTest, MissingHostOrPortFailsAtOnce) {
    std::atomic<int> running{1};
    for (const auto& [host, port] :
         {std::pair<const char*, int>{"", 4000}, {"localhost", 0}, {"localhost", -1}}) {
        util_set_last_error(0);
        EXPECT_EQ(iacpOpen(host, port, nullptr, running), nullptr);
        EXPECT_EQ(util_last_error(), kSocketInvalidArgument) << host << ":" << port;
    }
}

TEST(IacpOpenTest, ARefusingServerIsRetriedUntilRunningIsCleared) {
    std::atomic<int> running{1};
    IacpAttributes attributes;
    attributes.reconnectWait = 20;
    // The open keeps this thread busy with refused attempts, so the flag has to be cleared from
    // another one.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        running.store(0);
    });
    EXPECT_EQ(iacpOpen("127.0.0.1", test::UnusedPort(), &attributes, running), nullptr);
    stopper.join();
    EXPECT_EQ(running.load(), 0) << "the open ended before the stop";
}

// Class 1 is what iacpOpen retries, such as 10054 (connection reset) and 10061 (connection
// refused). The codes of the second list, 0 among them, fall into class 3.
TEST(IacpErrorClassTest, TransientCodesAreClassOne) {
    for (const int code : {10004, 10050, 10051, 10052, 10054, 10060, 10061, 10064, 10065})
        EXPECT_EQ(IacpErrorClass(code), 1) << code;
    for (const int code : {2, 10022, 10041, 10053, 10063, 0})
        EXPECT_EQ(IacpErrorClass(code), 3) << code;
}

// A client connection on one end of a socket pair whose other end the test writes.
class IacpFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto [client, server] = test::ConnectedPair();
        ASSERT_GE(client, 0);
        peer_ = server;
        IacpAttributes attributes;
        attributes.ioTimeout = 30000;
        // Built directly, without iacpOpen, so no handshake uses up sequence 0 and no minimum is
        // applied to the time-out.
        connection_ = std::make_unique<IacpConnection>("127.0.0.1", 1, attributes, running_);
        connection_->socket = SocketHandle(client);
    }
    // Only the peer's descriptor is closed by hand; the client's belongs to the connection's
    // SocketHandle.
    void TearDown() override { ::close(peer_); }

    // The ASSERT returns from this helper only, so the calling test goes on after a failed send.
    void Send(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(test::SendAll(peer_, Text(bytes))); }

    // Declared before connection_, which watches this flag: members are destroyed in reverse
    // order, so the flag outlives the connection.
    std::atomic<int> running_{1};
    int peer_ = -1;
    std::unique_ptr<IacpConnection> connection_;
};

struct ReceiveCase {
    const char* name;
    uint32_t payloadBytes;
    uint32_t bufferBytes;
    uint32_t signatureBytes;
    bool badMagic;
    int error; // 0: accepted
};

class IacpReceiveTest : public IacpFrameTest, public ::testing::WithParamInterface<ReceiveCase> {};

// Sends one whole frame and receives it into a buffer of the given size. The header fields and the
// payload are compared only when the frame is accepted.
TEST_P(IacpReceiveTest, LengthsAndMagicAreChecked) {
    const ReceiveCase& c = GetParam();
    std::vector<uint8_t> payload(c.payloadBytes);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    auto bytes = packet_build::IacpFrameBytes(9, 1012, payload, c.signatureBytes);
    if (c.badMagic)
        bytes[0] = 'X';
    Send(bytes);
    std::vector<uint8_t> buffer(c.bufferBytes);
    IacpFrame frame;
    util_set_last_error(0);
    const bool received = iacpRecvFrame(*connection_, frame, buffer);
    EXPECT_EQ(received, c.error == 0);
    if (c.error != 0) {
        EXPECT_EQ(util_last_error(), c.error);
        return;
    }
    EXPECT_EQ(frame.sequence, 9u);
    EXPECT_EQ(frame.type, 1012u);
    EXPECT_EQ(frame.length, c.payloadBytes);
    EXPECT_EQ(frame.signatureLength, c.signatureBytes);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin()));
}

// The pairs sit on both sides of each limit: a payload may fill the 64-byte buffer but 65 bytes
// give 10022, and a signature may have 40 bytes but not 41. A wrong magic has its own code, 10041.
INSTANTIATE_TEST_SUITE_P(Frames, IacpReceiveTest,
                         ::testing::Values(ReceiveCase{"PayloadFillsTheBuffer", 64, 64, 0, false,
                                                       0},
                                           ReceiveCase{"PayloadOneAbove", 65, 64, 0, false, 10022},
                                           ReceiveCase{"Signature40", 8, 64, 40, false, 0},
                                           ReceiveCase{"Signature41", 8, 64, 41, false, 10022},
                                           ReceiveCase{"EmptyPayload", 0, 64, 0, false, 0},
                                           ReceiveCase{"BadMagic", 8, 64, 0, true, 10041}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IacpFrameTest, APeerClosingInTheMiddleOfAFrameFailsAtOnceWithConnectionReset) {
    const auto bytes = packet_build::IacpFrameBytes(0, 1012, std::vector<uint8_t>(100, 1));
    // The frame announces 100 payload bytes but only its first 40 bytes are sent. The end of
    // stream then reaches the client inside the frame, which is reported as a reset and not as a
    // time-out.
    Send(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 40));
    ::shutdown(peer_, SHUT_WR);
    uint8_t buffer[128];
    IacpFrame frame;
    EXPECT_FALSE(iacpRecvFrame(*connection_, frame, buffer));
    EXPECT_EQ(util_last_error(), kSocketConnectionReset);
    EXPECT_FALSE(IacpTimedOut(*connection_));
}

TEST_F(IacpFrameTest, ASilentPeerRunsOutTheIoTimeoutAndMarksTheConnection) {
    // Set on the connection itself, because iacpOpen would raise 200 to its minimum of 30000.
    connection_->attributes.ioTimeout = 200;
    uint8_t buffer[16];
    IacpFrame frame;
    EXPECT_FALSE(iacpRecvFrame(*connection_, frame, buffer));
    EXPECT_EQ(util_last_error(), kSocketTimedOut);
    EXPECT_TRUE(IacpTimedOut(*connection_));
}

// The time-out is still the 30000 ms from SetUp, so the flag, cleared after 200 ms, is what ends
// the wait. The connection must not be marked as timed out by that.
TEST_F(IacpFrameTest, AClearedRunningFlagEndsAWaitWithoutATimeOut) {
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        running_.store(0);
    });
    uint8_t buffer[16];
    IacpFrame frame;
    EXPECT_FALSE(iacpRecvFrame(*connection_, frame, buffer));
    stopper.join();
    EXPECT_EQ(util_last_error(), kSocketInterrupted);
    EXPECT_FALSE(IacpTimedOut(*connection_));
}

// Sends a value and then a frame without payload, and reads both back at the peer. The numbers 0
// and 1 show that the count belongs to the connection and also goes up for an empty frame.
TEST_F(IacpFrameTest, SentFramesCountTheirSequenceNumbersAndCarryNoSignature) {
    ASSERT_TRUE(iacpSendValue(*connection_, 1005, 0x01020304));
    IacpFrame empty;
    empty.type = 0;
    ASSERT_TRUE(iacpSendFrame(*connection_, empty));
    PeerFrame first;
    PeerFrame second;
    ASSERT_TRUE(test::ReadPeerFrame(peer_, first));
    ASSERT_TRUE(test::ReadPeerFrame(peer_, second));
    EXPECT_EQ(first.sequence, 0u);
    EXPECT_EQ(Text(first.payload), Text(packet_build::ValuePayload(0x01020304)));
    EXPECT_EQ(second.sequence, 1u);
    EXPECT_EQ(second.payload.size(), 0u);
    EXPECT_EQ(second.signatureId, 0u);
    EXPECT_EQ(second.signatureLength, 0u);
}

TEST(IacpAlertTest, CodesAndTexts) {
    const std::pair<uint64_t, const char*> texts[] = {{0, "no error"},
                                                      {1, "normal disconnect"},
                                                      {2, "request complete"},
                                                      {10, "illegal frame received"},
                                                      {11, "unexpected frame data"},
                                                      {12, "alert code 12"}};
    // A code without a text of its own, here 12, is named by its number.
    for (const auto& [code, text] : texts)
        EXPECT_EQ(IacpAlertString(code), text);

    // The code is sent most significant byte first, so these four bytes are 5.
    uint8_t payload[4] = {0, 0, 0, 5};
    IacpFrame alert;
    alert.type = 100;
    alert.length = 4;
    alert.payload = payload;
    EXPECT_EQ(iacpAlertCode(alert), 5);
    // Keeps the same payload, so the -1 is due to the type alone: only type 100 is an alert.
    IacpFrame heartbeat = alert;
    heartbeat.type = 101;
    EXPECT_EQ(iacpAlertCode(heartbeat), -1);
    IacpFrame bare = alert;
    // The payload pointer is still set; the length of 0 must be enough to keep the code from being
    // read.
    bare.length = 0;
    EXPECT_EQ(iacpAlertCode(bare), -1);
}

} // namespace
} // namespace kel

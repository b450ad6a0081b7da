// The xfer client over real loopback sockets: the attempt loop with its pauses, the
// configuration, packets, status reports, time-outs and closes, and the sample block.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "config/channel_index.h"
#include "config/group_list.h"
#include "packet_build/xfer_message_builder.h"
#include "proto/xfer/xfer.h"
#include "proto/xfer/xfer_client.h"
#include "proto/xfer/xfer_errors.h"
#include "support/log_files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/text.h"

namespace kel {
namespace {

using Clock = std::chrono::steady_clock;
using packet_build::XferChannelSpec;
using packet_build::XferPacketSpec;
using packet_build::XferStationSpec;

// The first station is ABC with the single channel BHZ; further ones are PAD without channels and
// merely raise the count. At least one station is needed, as list[0] is filled in unconditionally.
// wordSize is the sample size the client learns for the channel.
std::vector<uint8_t> ConfigMessage(int stations = 1, uint16_t wordSize = 4) {
    std::vector<XferStationSpec> list;
    for (int s = 0; s < stations; ++s)
        list.push_back({s == 0 ? "ABC" : "PAD", {}, {}});
    list[0].channels.push_back(XferChannelSpec{"BHZ", "XX.", wordSize});
    std::vector<uint8_t> out;
    packet_build::AppendXferMessage(packet_build::XferConfigBody(list), out);
    return out;
}

// Appends to out, so several calls build a stream of messages that can be sent in one go.
void AppendPacket(std::vector<uint8_t>& out, std::vector<int32_t> samples, double tbegin = 1000) {
    XferPacketSpec spec;
    spec.seconds = static_cast<int32_t>(tbegin);
    // Splits the time into whole seconds and a truncated rest: 1000.5 becomes 1000 s and 500000
    // us. Fractions such as .5 are exact in binary and survive this unchanged.
    spec.microseconds = static_cast<uint32_t>((tbegin - spec.seconds) * 1e6);
    spec.samples = std::move(samples);
    std::vector<uint8_t> body;
    packet_build::AppendXferPacketBody(spec, body);
    packet_build::AppendXferMessage(body, out);
}

void Send(int socket, const std::vector<uint8_t>& bytes) {
    // In a helper, a failed ASSERT leaves just the helper. The test is marked as failed, but the
    // caller goes on.
    ASSERT_TRUE(test::SendAll(socket, {reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

// Reads one request message (length and body) from a client.
std::vector<uint8_t> ReadRequest(int socket) {
    std::vector<uint8_t> message(4);
    // MSG_WAITALL makes recv wait for all four bytes, as TCP may deliver them in pieces. A close
    // or an error gives a short count and an empty result.
    if (::recv(socket, message.data(), 4, MSG_WAITALL) != 4)
        return {};
    // The length is big-endian and doesn't include its own four bytes.
    const uint32_t length = uint32_t{message[0]} << 24 | uint32_t{message[1]} << 16 |
                            uint32_t{message[2]} << 8 | message[3];
    message.resize(4 + length);
    if (::recv(socket, message.data() + 4, length, MSG_WAITALL) != static_cast<ssize_t>(length))
        return {};
    return message;
}

class XferClientTest : public testing::Test {
protected:
    // The session is built from running_ and counters_, which are declared before it. They are
    // therefore constructed first and destroyed after it.
    XferClientTest() : session_(std::make_unique<XferSession>(running_, counters_)) {}

    // A request for ABC.BHZ, the channel that ConfigMessage() offers, so request and configuration
    // agree.
    std::unique_ptr<XferRequest> Request() {
        auto server = std::make_unique<ServerRecord>();
        server->stationCount = 1;
        CopyField(server->stations[0].station, "ABC");
        server->stations[0].channelCount = 1;
        CopyField(server->stations[0].channels[0].code, "BHZ");
        server->stations[0].channels[0].start = 1000.25;
        server->stations[0].channels[0].end = -1;
        auto request = std::make_unique<XferRequest>();
        FillXferRequest(*server, *request);
        return request;
    }

    int Open(int port, XferRequest& request, int timeout = 5) {
        return Xfer_OpenSession(*session_, "127.0.0.1", "", port, "tcp", request, 1, timeout,
                                pauseUnit_);
    }

    // A connected session whose server side is returned, configured with config.
    int Connected(const std::vector<uint8_t>& config = ConfigMessage()) {
        // Both ends live in this process. The server end is owned by server_, and the returned
        // descriptor is merely borrowed: it is closed by server_.Close() or by the next call of
        // Connected().
        const auto [client, server] = test::ConnectedPair();
        EXPECT_GE(client, 0);
        session_->socket = SocketHandle(client);
        // One second, which keeps the tests that wait for a time-out short.
        session_->timeout = 1;
        server_ = SocketHandle(server);
        // Sent before the client reads. The few bytes wait in the socket buffer, so one thread can
        // play both sides.
        Send(server, config);
        EXPECT_TRUE(xfer_RecvCnf(*session_));
        return server;
    }

    // Atomic because tests clear it from another thread while the client is connecting or waiting.
    std::atomic<int> running_{1};
    StatusCounters counters_;
    // Starts at 0; opening a session sets it to 260 ms. A test that wants another unit has to
    // store it after that.
    std::atomic<int32_t> pauseUnit_{0};
    std::unique_ptr<XferSession> session_;
    SocketHandle server_;
};

TEST_F(XferClientTest, SendsTheRequestAndHoldsTheConfiguration) {
    std::vector<uint8_t> received;
    test::LoopbackServer server([&](int socket) {
        received = ReadRequest(socket);
        Send(socket, ConfigMessage());
        // Keeps the connection open while the client reads the configuration.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    auto request = Request();
    const int socket = Open(server.port(), *request);
    ASSERT_GT(socket, 0);
    EXPECT_EQ(socket, session_->socket.get());
    EXPECT_EQ(pauseUnit_.load(), 260);
    EXPECT_EQ(session_->config.stationCount, 1);
    EXPECT_STREQ(session_->config.stations[0].channels[0].name, "BHZ");
    // The server's thread writes received, so it must have finished before the vector is read
    // here.
    server.Join();
    // Four bytes of length plus a body of 0x40 = 64 bytes, as the prefix checked below says.
    ASSERT_EQ(received.size(), 68u);
    EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 4),
              (std::vector<uint8_t>{0, 0, 0, 0x40}));
    EXPECT_EQ(request->sendBufferSize, 16384);
}

TEST_F(XferClientTest, ConnectionFailuresEndTheCallAtOnce) {
    auto request = Request();
    // The codes tell the stages apart: -6 for a refused connection, -2 for an unknown host, -1 for
    // an empty host, -4 for neither port nor service, -3 for an unknown service.
    EXPECT_EQ(Open(test::UnusedPort(), *request), -6);
    EXPECT_EQ(Xfer_OpenSession(*session_, "no-such-host.invalid", "", 1, "tcp", *request, 1, 1,
                               pauseUnit_),
              -2);
    EXPECT_EQ(session_->xferError, kXferHostNotFound);
    EXPECT_EQ(Xfer_OpenSession(*session_, "", "", 1, "tcp", *request, 1, 1, pauseUnit_), -1);
    EXPECT_EQ(Xfer_OpenSession(*session_, "127.0.0.1", "", 0, "", *request, 1, 1, pauseUnit_), -4);
    EXPECT_EQ(Xfer_OpenSession(*session_, "127.0.0.1", "no-such-service", 0, "", *request, 1, 1,
                               pauseUnit_),
              -3);
}

TEST_F(XferClientTest, TooManyStationsEndTheCallWithoutANewAttempt) {
    std::atomic<int> connections{0};
    test::LoopbackServer server(
        [&](int socket) {
            ++connections;
            ReadRequest(socket);
            // 65 stations are more than the session takes. Trying again would bring the same
            // answer, so the call has to give up.
            Send(socket, ConfigMessage(65));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        },
        2);
    auto request = Request();
    EXPECT_EQ(Open(server.port(), *request), -1);
    EXPECT_EQ(session_->xferError, kXferTooLarge);
    EXPECT_FALSE(session_->socket.valid());
    // Longer than the 260 ms before a second attempt, so a wrong retry would have arrived by now.
    // The server allows two connections in order to count it.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(connections.load(), 1);
}

// The server answers the first attempts with status 13 (a time-out) and the last with a
// configuration, noting when each connection came.
class AttemptServer {
public:
    AttemptServer(int attempts, std::function<void(int)> onAttempt = {})
        : server_(
              [this, attempts, onAttempt](int socket) {
                  {
                      // Noted on arrival, before anything is read, so a gap covers the handling of
                      // one attempt and the pause after it.
                      std::lock_guard lock(mutex_);
                      times_.push_back(Clock::now());
                  }
                  // Attempts count from 0. The hook runs before the reply goes out, so what it
                  // changes is in place when the client decides about its next attempt.
                  const int k = count_++;
                  if (onAttempt)
                      onAttempt(k);
                  ReadRequest(socket);
                  std::vector<uint8_t> reply;
                  // With attempts = 6, connections 0 to 4 get status 13 and connection 5 the
                  // configuration.
                  if (k + 1 < attempts)
                      packet_build::AppendXferStatus(13, reply);
                  else
                      reply = ConfigMessage();
                  Send(socket, reply);
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              },
              attempts) {}

    int port() const { return server_.port(); }
    std::vector<double> Gaps() {
        // After the join no handler can still add to times_, which is why it is read without the
        // lock. The list is complete only once all expected attempts have come.
        server_.Join();
        std::vector<double> gaps;
        for (size_t i = 1; i < times_.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(times_[i] - times_[i - 1]).count());
        return gaps;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
    std::atomic<int> count_{0};
    // Declared last: its handler uses the members above, so they must exist before it starts and
    // outlive it on destruction.
    test::LoopbackServer server_;
};

TEST_F(XferClientTest, StatusThirteenDuringTheConfigurationConnectsAgainAfterGrowingPauses) {
    // Six connections make five gaps.
    AttemptServer server(6);
    auto request = Request();
    ASSERT_GT(Open(server.port(), *request), 0);
    const std::vector<double> gaps = server.Gaps();
    ASSERT_EQ(gaps.size(), 5u);
    // Before attempts 1 to 5: 260, 520, 780, 0 and 260 ms, plus the time an attempt takes.
    const double pauses[] = {260, 520, 780, 0, 260};
    for (size_t i = 0; i < gaps.size(); ++i) {
        // One millisecond of slack below for clock rounding. The 250 ms above are less than one
        // unit, so a pause that is a whole step off can't pass.
        EXPECT_GE(gaps[i], pauses[i] - 1) << "before attempt " << i + 1;
        EXPECT_LT(gaps[i], pauses[i] + 250) << "before attempt " << i + 1;
    }
}

TEST_F(XferClientTest, ALoweredPauseUnitShortensThePausesOfAttemptsInProgress) {
    // The unit is lowered once the first connection has come, after opening has set it to 260. The
    // pauses then are 1, 2, 3 and 0 ms, provided the client reads the unit anew for each pause.
    AttemptServer server(5, [this](int k) {
        if (k == 0)
            pauseUnit_.store(1);
    });
    auto request = Request();
    ASSERT_GT(Open(server.port(), *request), 0);
    for (const double gap : server.Gaps())
        EXPECT_LT(gap, 250);
}

TEST_F(XferClientTest, AClearedRunningFlagEndsTheAttempts) {
    std::atomic<int> connections{0};
    // Room for 50 attempts, far more than needed, so it is the flag and not the server that ends
    // them.
    AttemptServer server(50, [&](int) {
        if (++connections == 2)
            running_.store(0);
    });
    auto request = Request();
    EXPECT_EQ(Open(server.port(), *request), -1);
    // Outlasts the 520 ms pause that would come before a third attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(connections.load(), 2);
}

TEST_F(XferClientTest, KeepAlivesAreSkippedAndResetTheIdleClock) {
    const int server = Connected();
    std::vector<uint8_t> bytes;
    packet_build::AppendXferStatus(0, bytes);
    AppendPacket(bytes, {10, 11, 12});
    Send(server, bytes);
    // Set after Connected(), because receiving the configuration goes through the same counters.
    counters_.idleSeconds.store(42);
    counters_.bytesReceived.store(0);
    // One call passes over the keep-alive and returns with the packet behind it.
    ASSERT_EQ(Xfer_RecvWav(*session_), 0);
    EXPECT_EQ(counters_.idleSeconds.load(), 0);
    // The status body and the packet body.
    EXPECT_EQ(counters_.bytesReceived.load(), 4u + 26 + 3);
    EXPECT_EQ(session_->packet.nsamples, 3);
}

TEST_F(XferClientTest, StatusReportsWhileDataAreExpected) {
    const struct {
        const char* name;
        // A message of length 0 announces a status. The next four bytes give the length of the
        // status and the last four its code, so {.., 4, .., 7} is a status of 4 bytes with code 7.
        std::vector<uint8_t> bytes;
        int result;
        int error;
    } cases[] = {
        {"end of data", {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1}, 1, kXferEndOfData},
        {"server error 7", {0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 7}, -1, 7},
        {"status shorter than 4 bytes", {0, 0, 0, 0, 0, 0, 0, 2, 0, 1}, -1, kXferShortMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int server = Connected();
        Send(server, c.bytes);
        // A value no case expects, so the check below proves that the call set the error itself.
        session_->xferError = -99;
        EXPECT_EQ(Xfer_RecvWav(*session_), c.result);
        EXPECT_EQ(session_->xferError, c.error);
    }
}

// A server that keeps a bad packet sends it on every connection: it is refused alone and
// the packet behind it is received.
TEST_F(XferClientTest, ARefusedPacketLeavesTheStreamInStep) {
    // Builds a valid packet body and lets the caller spoil one thing in it, so each case is
    // refused for that reason alone.
    const auto body = [](auto change) {
        XferPacketSpec spec;
        spec.channel = 0;
        spec.samples = {4, 5, 6};
        change(spec);
        std::vector<uint8_t> out;
        packet_build::AppendXferPacketBody(spec, out);
        return out;
    };
    std::vector<uint8_t> longBody = body([](auto&) {});
    // A valid head followed by filler up to 1000 bytes past the message buffer. The client can't
    // hold it in one piece but still has to get past it.
    longBody.resize(kXferMessageBuffer + 1000, 0x5A);
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        int error;
        // Whether the packet's head was taken over before the refusal. If so, the caller can tell
        // which channel the packet was for.
        bool headRead;
    } cases[] = {
        {"1025 data bytes", body([](auto& s) {
             s.useRawData = true;
             s.rawData.assign(1025, 0);
         }),
         kXferTooLarge, true},
        {"compression 2", body([](auto& s) { s.compression = 2; }), kXferBadValue, true},
        {"longer than the message buffer", longBody, kXferTooLong, true},
        {"microseconds 1000000", body([](auto& s) { s.microseconds = 1000000; }), kXferBadTime,
         true},
        {"format 2", body([](auto& s) { s.format = 2; }), kXferBadFormat, false},
        {"shorter than its head", {0, 1, 0, 0}, kXferShortMessage, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int server = Connected();
        std::vector<uint8_t> bytes;
        packet_build::AppendXferMessage(c.body, bytes);
        // The start time of 1000.5 tells this good packet from the refused one.
        AppendPacket(bytes, {7, 8, 9}, 1000.5);
        // Sent from a second thread: the long body may not fit in the socket buffers, and then the
        // send would block until the client reads.
        std::thread send([&] { Send(server, bytes); });
        counters_.bytesReceived.store(0);
        // 2 means that this packet was refused but the connection can still be used, unlike -1.
        EXPECT_EQ(Xfer_RecvWav(*session_), 2);
        EXPECT_EQ(session_->xferError, c.error);
        EXPECT_EQ(session_->packet.headRead, c.headRead);
        // The whole body counts as received, including the part that was thrown away.
        EXPECT_EQ(counters_.bytesReceived.load(), c.body.size());
        // Succeeds only if the refused message was consumed to its last byte; otherwise the next
        // length would be read from the middle of it.
        ASSERT_EQ(Xfer_RecvWav(*session_), 0) << session_->xferError;
        send.join();
        EXPECT_DOUBLE_EQ(session_->packet.tbegin, 1000.5);
        EXPECT_EQ(session_->packet.nsamples, 3);
    }
}

TEST_F(XferClientTest, AMessageLongerThanTheBufferThatEndsShortFails) {
    const int server = Connected();
    Send(server, {0x00, 0x05, 0x88, 0x91, 0, 1}); // 362,641 bytes claimed
    // The length is followed by just two body bytes and the close, so the client runs dry while
    // skipping the message. That is an I/O failure and not a refused packet.
    server_.Close();
    EXPECT_EQ(Xfer_RecvWav(*session_), -1);
    EXPECT_EQ(session_->xferError, kXferIoFailed);
}

TEST_F(XferClientTest, ACloseBetweenMessagesIsATimeOutButOneInsideAMessageIsNot) {
    Connected();
    // The stream ends where a new message would begin. The client treats this like silence and
    // waits out its time-out.
    server_.Close();
    const auto started = Clock::now();
    EXPECT_EQ(Xfer_RecvWav(*session_), -1);
    EXPECT_EQ(session_->xferError, kXferTimeout);
    // The wait lasts more than the whole second of the time-out.
    EXPECT_GE(Clock::now() - started, std::chrono::seconds(1));

    const int server = Connected();
    std::vector<uint8_t> bytes;
    AppendPacket(bytes, {1, 2, 3});
    // Cuts the last two bytes of the body, so the close now falls inside a message and is reported
    // without being taken for a time-out.
    bytes.resize(bytes.size() - 2);
    Send(server, bytes);
    server_.Close();
    EXPECT_EQ(Xfer_RecvWav(*session_), -1);
    EXPECT_EQ(session_->xferError, kXferIoFailed);
}

TEST_F(XferClientTest, AClearedRunningFlagEndsTheWaitForData) {
    Connected();
    // Far beyond the two seconds allowed below, so an early return can come only from the flag.
    session_->timeout = 60;
    std::thread stop([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        running_.store(0);
    });
    const auto started = Clock::now();
    EXPECT_EQ(Xfer_RecvWav(*session_), -1);
    EXPECT_EQ(session_->xferError, kXferTimeout);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    stop.join();
    // With the flag already cleared the call returns 1, the result it also gives at the end of the
    // data.
    EXPECT_EQ(Xfer_RecvWav(*session_), 1);
}

TEST_F(XferClientTest, FillsTheBlockFromThePacket) {
    for (const uint16_t size : {uint16_t{2}, uint16_t{4}}) {
        SCOPED_TRACE(size);
        // The word size comes from the configuration, not from the packet, so each size needs its
        // own session.
        const int server = Connected(ConfigMessage(1, size));
        std::vector<int32_t> samples;
        // Alternating signs up to 29400 and -29700, which fit in 16 bits, so both word sizes can
        // carry the same samples.
        for (int i = 0; i < 100; ++i)
            samples.push_back(i % 2 ? -i * 300 : i * 300);
        std::vector<uint8_t> bytes;
        AppendPacket(bytes, samples, 1000.0);
        Send(server, bytes);
        ASSERT_EQ(Xfer_RecvWav(*session_), 0);
        auto block = std::make_unique<SampleBlock>();
        ASSERT_EQ(XferFillBlock(*session_, *block), 0);
        EXPECT_STREQ(block->station, "ABC");
        EXPECT_STREQ(block->channel, "BHZ");
        EXPECT_DOUBLE_EQ(block->interval, 0.01);
        EXPECT_DOUBLE_EQ(block->tbegin, 1000.0);
        // The time of the last sample, not of the one after it: 1000 + 99 * 0.01.
        EXPECT_DOUBLE_EQ(block->tend, 1000.99);
        EXPECT_EQ(block->nsamples, 100);
        EXPECT_EQ(block->xferWordSize, size);
        ASSERT_NE(block->intSamples, nullptr);
        EXPECT_EQ(std::vector<int32_t>(block->intSamples, block->intSamples + 100), samples);
        // 32-bit samples stay in the packet, 16-bit ones are widened into the block.
        EXPECT_EQ(block->intSamples == block->intArea, size == 2);
    }
}

TEST_F(XferClientTest, FormatThreeIsReceivedButYieldsNoBlock) {
    const int server = Connected();
    XferPacketSpec spec;
    spec.format = 3;
    spec.useRawData = true;
    spec.rawData.assign(8, 1);
    std::vector<uint8_t> body;
    packet_build::AppendXferPacketBody(spec, body);
    std::vector<uint8_t> bytes;
    packet_build::AppendXferMessage(body, bytes);
    Send(server, bytes);
    // Receiving succeeds, as the message itself is well formed; it is the step from packet to
    // block that refuses the format.
    ASSERT_EQ(Xfer_RecvWav(*session_), 0);
    auto block = std::make_unique<SampleBlock>();
    EXPECT_EQ(XferFillBlock(*session_, *block), -1);
}

// The client behind the session's interface: what each kind of message becomes.
TEST_F(XferClientTest, HandsOnBlocksWithoutNetworkAndLocationAndSaysWhyNot) {
    test::LoopbackServer server([](int socket) {
        ReadRequest(socket);
        std::vector<uint8_t> bytes = ConfigMessage();
        XferPacketSpec outside;
        // The configuration has a single station, number 0, so this index points outside it. The
        // packet is sent twice to see that it is logged once.
        outside.station = 3;
        outside.samples = {1, 2};
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> body;
            packet_build::AppendXferPacketBody(outside, body);
            packet_build::AppendXferMessage(body, bytes);
        }
        XferPacketSpec late;
        // Beyond the 999999 a second allows, so the client refuses the packet while receiving it.
        late.microseconds = 0xFFFFFFFF;
        late.samples = {1, 2};
        std::vector<uint8_t> body;
        packet_build::AppendXferPacketBody(late, body);
        packet_build::AppendXferMessage(body, bytes);
        AppendPacket(bytes, {7, 8, 9}, 1000.5);
        packet_build::AppendXferStatus(1, bytes);
        Send(socket, bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    const test::TempDir logs;
    // Has to come before the client runs, since its messages are looked up in these files at the
    // end.
    LogInit(logs.path().string(), "INFO");
    auto record = std::make_unique<ServerRecord>();
    CopyField(record->host, "127.0.0.1");
    record->port = server.port();
    record->timeout.store(2);
    record->stationCount = 1;
    CopyField(record->stations[0].station, "ABC");
    CopyField(record->stations[0].channels[0].code, "BHZ");
    record->stations[0].channelCount = 1;
    GroupList groups;
    const ChannelIndex channels(groups);
    XferClient client({*record, channels, running_, counters_, nullptr, pauseUnit_});
    ASSERT_TRUE(client.Open());
    auto block = std::make_unique<SampleBlock>();
    // Left-over text that the client must clear: the block is expected to come back with an empty
    // network.
    SetFieldText(block->network, "XX");
    // Two packets outside the configuration and the one with the bad time. Each uses up one call
    // without a block, and the session goes on.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.Next(*block), NextResult::kNoBlock) << i;
    ASSERT_EQ(client.Next(*block), NextResult::kBlock);
    EXPECT_STREQ(block->network, "");
    EXPECT_STREQ(block->lcode, "??");
    EXPECT_DOUBLE_EQ(block->tbegin, 1000.5);
    EXPECT_EQ(client.Next(*block), NextResult::kEnd);
    // Closing twice is allowed; the second call finds nothing left to close.
    client.Close();
    client.Close();
    // One line for the packets outside the configuration, not one per packet.
    const std::string text = test::ReadLogs(logs.path());
    const std::string line =
        "ERROR: xfer packet for station 3, channel 0 outside the configuration";
    const size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // Searching on from one character past the first hit finds a second line if there is one.
    EXPECT_EQ(text.find(line, at + 1), std::string::npos) << text;
    // A refused packet names the server, the channel and the reason.
    const std::string refused = FormatText("ERROR: xfer packet for ABC.BHZ of 127.0.0.1:%d "
                                           "dropped: microseconds of 1000000 or more (error 15)#",
                                           server.port());
    EXPECT_NE(text.find(refused), std::string::npos) << text;
}

TEST_F(XferClientTest, ATimeOutIsADataTimeoutAndOtherErrorsAFailure) {
    // Without further bytes the server stays silent but connected; status 9 is an error the server
    // reports.
    const struct {
        std::vector<uint8_t> bytes;
        NextResult result;
    } cases[] = {{{}, NextResult::kDataTimeout},
                 {{0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 9}, NextResult::kFailure}};
    for (const auto& c : cases) {
        test::LoopbackServer server([&c](int socket) {
            ReadRequest(socket);
            std::vector<uint8_t> bytes = ConfigMessage();
            // Configuration and status go out together, so the status is already waiting when the
            // client asks for data.
            bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
            Send(socket, bytes);
            // Open while the client waits out its time-out.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.bytes.empty() ? 2500 : 100));
        });
        auto record = std::make_unique<ServerRecord>();
        CopyField(record->host, "127.0.0.1");
        record->port = server.port();
        // One second, well below the 2.5 seconds for which the silent server holds the connection.
        // The client must meet its own time-out and not a close.
        record->timeout.store(1);
        GroupList groups;
        const ChannelIndex channels(groups);
        XferClient client({*record, channels, running_, counters_, nullptr, pauseUnit_});
        ASSERT_TRUE(client.Open());
        auto block = std::make_unique<SampleBlock>();
        EXPECT_EQ(client.Next(*block), c.result);
    }
}

} // namespace
} // namespace kel

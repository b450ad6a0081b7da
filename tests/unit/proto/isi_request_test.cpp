/*
 * Checks the requesting side of ISI: the text form of a stream list, the frames that a data
 * request puts on the wire, and the verdict on the server's acknowledgement. A fake server answers
 * the handshake, records the request up to its closing frame and plays back a scripted answer. Its
 * handler runs alongside the client and writes to a Received that the test owns, so the tests
 * close the session and join the server before they look at the frames. The last test does without
 * that server and feeds heartbeats through a socket pair.
 */
#include "proto/isi/isi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "packet_build/isi_packet_builder.h"
#include "support/iacp_peer.h"
#include "support/loopback_server.h"
#include "util/pack.h"

namespace kel {
namespace {

using test::PeerFrame;

// Short form of a station slot for the tests. A channel code may carry its own location behind the
// three letters, as in HHZ10.
struct Slot {
    const char* station;
    const char* lcode;
    std::vector<const char*> codes;
};

// Channel c of a slot starts c seconds after 1500000000, so two channels never share a start time
// by accident.
std::unique_ptr<ServerRecord> Server(const std::vector<Slot>& slots) {
    auto server = std::make_unique<ServerRecord>();
    CopyField(server->host, "127.0.0.1");
    server->stationCount = static_cast<int32_t>(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        StationSlot& slot = server->stations[i];
        CopyField(slot.station, slots[i].station);
        CopyField(slot.lcode, slots[i].lcode);
        slot.channelCount = static_cast<int32_t>(slots[i].codes.size());
        for (size_t c = 0; c < slots[i].codes.size(); ++c) {
            CopyField(slot.channels[c].code, slots[i].codes[c]);
            slot.channels[c].start = 1500000000.0 + static_cast<double>(c);
            // An end of -1 leaves the window open: it goes out as -4, as the request test below
            // shows.
            slot.channels[c].end = -1;
        }
    }
    return server;
}

TEST(IsiStreamListTest, BuildsOneItemPerChannelInLowerCase) {
    const struct {
        std::vector<Slot> slots;
        const char* text;
    } cases[] = {
        {{{"ABC", "00", {"BHZ", "HHZ10"}}}, "abc.bhz.00+abc.hhz.10"},
        {{{"ABC", "??", {"BHZ", "HHZ10"}}}, "abc.bhz+abc.hhz.10"},
        {{{"ABC", "", {"BHZ"}}, {"DEF", "01", {"LHN"}}}, "abc.bhz+def.lhn.01"},
        {{{"ABC", "00", {}}, {"DEF", "", {"BHZ"}}}, "def.bhz"},
        {{{"ABC", "00", {}}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsiStreamListText(*Server(c.slots)), c.text);
}

TEST(IsiStreamListTest, ParsesItemsOfTwoOrThreeFields) {
    IsiDataRequest request;
    const struct {
        const char* station;
        const char* channel;
        const char* location;
    } expected[] = {{"abc", "bhz", "00"}, {"abc", "hhz", "  "}, {"de", "lh1", "1"}};
    // Point, comma, semicolon and colon all separate fields, and they may be mixed. The second
    // item has no location and gets two blanks, while the single character 1 stays unpadded.
    ASSERT_TRUE(IsiParseStreamList("abc.bhz.00+abc,hhz+de;lh1:1", request));
    ASSERT_EQ(request.windows.size(), 3u);
    EXPECT_EQ(request.kind, IsiRequestKind::kTimeWindows);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(request.windows[i].name.station, expected[i].station);
        EXPECT_STREQ(request.windows[i].name.channel, expected[i].channel);
        EXPECT_STREQ(request.windows[i].name.location, expected[i].location);
    }
    // One bad item refuses the whole list, as the good first half of abc.bhz+def shows. One field
    // is too few and four are too many.
    for (const char* bad : {"abc", "abc.bhz+def", "a.b.c.d", "abc/bhz\\00;x"})
        EXPECT_FALSE(IsiParseStreamList(bad, request)) << bad;
    // An empty text is a valid list of no streams. The request object is reused, so windows from
    // an earlier parse must not survive.
    ASSERT_TRUE(IsiParseStreamList("", request));
    EXPECT_TRUE(request.windows.empty());
}

// What a fake ISI server received, frame by frame after the handshake.
struct Received {
    // Filled by the server's handler; read it after Join.
    std::vector<PeerFrame> frames;
};

// Answers the handshake, reads the request up to its frame of type 0 and sends the
// acknowledgement frames ack; closes at once when they hold no end (type 0 or alert).
test::LoopbackServer::Handler
IsiServer(Received& received, std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ack) {
    // The handler outlives this function, so it holds its own copy of ack. The received frames are
    // held by reference, so that object must live longer than the server.
    return [&received, ack](int socket) {
        const std::pair<uint32_t, uint32_t> pid[] = {{2, 42}};
        if (!test::AnswerHandshake(socket, test::HandshakeReply(pid)))
            return;
        PeerFrame frame;
        while (test::ReadPeerFrame(socket, frame)) {
            received.frames.push_back(frame);
            if (frame.type == 0)
                break;
        }
        uint32_t sequence = 1;
        bool ended = false;
        for (const auto& [type, payload] : ack) {
            test::SendPeerFrame(socket, sequence++, type, payload);
            ended = ended || type == 0 || type == 100;
        }
        // Waits for the client to close, so a client that got a complete answer does not see the
        // connection drop. It also means that Join returns only after the session has been closed.
        if (ended)
            test::ReadToEnd(socket);
    };
}

// Builds the 28 bytes of a window: names at offsets 0, 7 and 10, then begin and end as 8-byte
// doubles at 12 and 20. Codes are copied without a terminator and must fit their fields, or they
// run into the next one.
std::vector<uint8_t> WindowPayload(const char* station, const char* channel, const char* location,
                                   double begin, double end) {
    std::vector<uint8_t> p(28, 0);
    std::memcpy(p.data(), station, std::strlen(station));
    std::memcpy(p.data() + 7, channel, std::strlen(channel));
    std::memcpy(p.data() + 10, location, std::strlen(location));
    util_put_double(p.data() + 12, begin);
    util_put_double(p.data() + 20, end);
    return p;
}

TEST(IsiRequestDataTest, SendsParametersOneWindowPerChannelAndTheEnd) {
    Received received;
    // Used twice: the server sends it back as its acknowledgement, and the first window of the
    // request must equal it byte for byte.
    const auto echo = WindowPayload("abc", "bhz", "  ", 1500000000.0, -4.0);
    test::LoopbackServer server(IsiServer(received, {{1004, packet_build::ValuePayload(1)},
                                                     {1007, echo},
                                                     {101, {}},
                                                     {0, packet_build::ValuePayload(0)}}));
    auto record = Server({{"ABC", "??", {"BHZ", "BHN"}}});
    record->port = server.port();
    record->timeout.store(60);
    // A start of -1 asks for data from now on, so the window must carry the current time. The
    // second channel also has a fixed end, which must go out unchanged.
    record->stations[0].channels[1].start = -1.0;
    record->stations[0].channels[1].end = 1600000000.0;
    std::atomic<int> running{1};
    IsiParams params;
    params.port = server.port();
    // The clock is read before and after the call, and the begin time sent must lie between the
    // two.
    const double before = static_cast<double>(std::time(nullptr));
    auto session = IsiRequestData(*record, params, running, nullptr);
    const double after = static_cast<double>(std::time(nullptr));
    ASSERT_NE(session, nullptr);
    // The data time-out of 60 s becomes 60000 ms, and it is written back into the caller's params
    // as well as into the connection.
    EXPECT_EQ(params.attributes.ioTimeout, 60000);
    EXPECT_EQ(params.attributes.reconnectWait, 60000);
    EXPECT_EQ(session->iacp->attributes.ioTimeout, 60000);
    EXPECT_EQ(session->acknowledgementResult, 0);
    // Two windows were requested but one was echoed: acknowledged holds what the server confirmed,
    // not what was asked.
    ASSERT_EQ(session->acknowledged.windows.size(), 1u);
    EXPECT_EQ(session->acknowledged.kind, IsiRequestKind::kTimeWindows);
    EXPECT_STREQ(session->acknowledged.windows[0].name.location, "  ");
    EXPECT_EQ(session->acknowledged.parameter1004, 1u);
    // The server confirmed 1004 but not 1005, so the latter keeps the 5 of a new request, although
    // 1 was sent.
    EXPECT_EQ(session->acknowledged.parameter1005, 5u);
    // Must come before Join, because the server is still reading until the client closes.
    session = isiClose(std::move(session));
    server.Join();

    // Three parameters, one window for each of the two channels, then the end. Sequence numbers of
    // the request start at 1.
    const std::vector<uint32_t> types = {1004, 1005, 1006, 1007, 1007, 0};
    ASSERT_EQ(received.frames.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(received.frames[i].type, types[i]);
        EXPECT_EQ(received.frames[i].sequence, i + 1);
    }
    EXPECT_EQ(received.frames[0].payload, packet_build::ValuePayload(1));
    // A request made from a server record sends 1 here, where a request with no list sends 5.
    EXPECT_EQ(received.frames[1].payload, packet_build::ValuePayload(1));
    EXPECT_EQ(received.frames[2].payload, packet_build::ValuePayload(2));
    EXPECT_EQ(received.frames[5].payload, packet_build::ValuePayload(0));
    // Stream names of 7 + 3 + 2 bytes, zero-filled; a location of two blanks.
    EXPECT_EQ(received.frames[3].payload, echo);
    const std::vector<uint8_t>& second = received.frames[4].payload;
    ASSERT_EQ(second.size(), 28u);
    EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 12),
              (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 'b', 'h', 'n', ' ', ' '}));
    double begin = 0;
    double end = 0;
    util_get_double(second.data() + 12, &begin);
    util_get_double(second.data() + 20, &end);
    EXPECT_GE(begin, before);
    EXPECT_LE(begin, after);
    // The current time goes out in whole seconds.
    EXPECT_EQ(begin, std::floor(begin));
    EXPECT_EQ(end, 1600000000.0);
}

// With 10 s the I/O time-out stays at 30000 ms, while the wait before a reconnect follows the
// setting down to 10000 ms.
TEST(IsiRequestDataTest, AShortDataTimeoutKeepsTheTransportMinimum) {
    Received received;
    test::LoopbackServer server(IsiServer(received, {{0, packet_build::ValuePayload(0)}}));
    auto record = Server({{"ABC", "00", {}}});
    record->timeout.store(10);
    std::atomic<int> running{1};
    IsiParams params;
    params.port = server.port();
    auto session = IsiRequestData(*record, params, running, nullptr);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->iacp->attributes.ioTimeout, 30000);
    EXPECT_EQ(params.attributes.reconnectWait, 10000);
    session = isiClose(std::move(session));
    server.Join();
    // No channels: no windows, only the parameters and the end.
    ASSERT_EQ(received.frames.size(), 4u);
    EXPECT_EQ(received.frames[3].type, 0u);
}

TEST(IsiRequestDataTest, WithoutARequestAllStreamsAreAskedFromTheOldestData) {
    Received received;
    test::LoopbackServer server(IsiServer(received, {{0, packet_build::ValuePayload(0)}}));
    std::atomic<int> running{1};
    IsiParams params;
    params.port = server.port();
    auto session = isiInitiateDataRequest("127.0.0.1", params, nullptr, running);
    ASSERT_NE(session, nullptr);
    session = isiClose(std::move(session));
    server.Join();
    // Three parameters, one window and the end.
    ASSERT_EQ(received.frames.size(), 5u);
    // A new request's parameters 1, 5, 2 and one window *.*.* from -3 to -4.
    EXPECT_EQ(received.frames[1].payload, packet_build::ValuePayload(5));
    EXPECT_EQ(received.frames[3].type, 1007u);
    EXPECT_EQ(received.frames[3].payload, WindowPayload("*", "*", "*", -3.0, -4.0));
}

// One scripted answer. The accepted field is the return value of isiSendDataRequest, and result is
// the code left in the session.
struct AckCase {
    const char* name;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> frames;
    bool accepted;
    int result;
};

class IsiAcknowledgementTest : public ::testing::TestWithParam<AckCase> {};

TEST_P(IsiAcknowledgementTest, EndsAtTypeZeroOrAnAlertAndRefusesForeignFrames) {
    const AckCase& c = GetParam();
    Received received;
    test::LoopbackServer server(IsiServer(received, c.frames));
    std::atomic<int> running{1};
    IsiParams params;
    params.port = server.port();
    // Opens the connection without asking for data, so that the test can send a request of its
    // own.
    auto session = isiOpen("127.0.0.1", params, running);
    ASSERT_NE(session, nullptr);
    IsiDataRequest request;
    request.kind = IsiRequestKind::kTimeWindows;
    // Two windows set the limit for the answer: at most two entries may come back.
    request.windows.resize(2);
    EXPECT_EQ(isiSendDataRequest(*session, request), c.accepted);
    EXPECT_EQ(session->acknowledgementResult, c.result);
    session = isiClose(std::move(session));
    server.Join();
}

const std::vector<uint8_t> kSeqno(31, 0);

// An alert ends the answer as type 0 does, and its value becomes the result, so 8 arrives together
// with an accepted request. A packet, a mix of windows and sequence numbers, or a third entry
// gives 10, even though an end follows. A connection that closes before the end gives 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsiAcknowledgementTest,
    ::testing::Values(
        AckCase{"OnlyTheEnd", {{0, packet_build::ValuePayload(0)}}, true, 0},
        AckCase{"Alert",
                {{1006, packet_build::ValuePayload(3)}, {100, packet_build::ValuePayload(8)}},
                true,
                8},
        AckCase{"PacketInside", {{1012, std::vector<uint8_t>(64)}, {0, {}}}, false, 10},
        AckCase{"WindowThenSequenceNumber",
                {{1007, WindowPayload("a", "b", "", 1, 2)}, {1014, kSeqno}, {0, {}}},
                false,
                10},
        AckCase{"SequenceNumbers", {{1014, kSeqno}, {1014, kSeqno}, {0, {}}}, true, 0},
        // Two windows were asked for: a third entry does not belong to the answer.
        AckCase{"MoreEntriesThanRequested",
                {{1007, WindowPayload("a", "b", "", 1, 2)},
                 {1007, WindowPayload("a", "c", "", 1, 2)},
                 {1007, WindowPayload("a", "d", "", 1, 2)},
                 {0, {}}},
                false,
                10},
        AckCase{"MoreSequenceNumbersThanRequested",
                {{1014, kSeqno}, {1014, kSeqno}, {1014, kSeqno}, {0, {}}},
                false,
                10},
        AckCase{"ClosedBeforeTheEnd", {{1004, packet_build::ValuePayload(1)}}, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// Heartbeats are no answer: they must not hold the open beyond one I/O time-out, however
// fast they come.
TEST(IsiAcknowledgementTimeTest, EndlessHeartbeatsFailTheAcknowledgementWithinTheIoTimeout) {
    const auto [client, peer] = test::ConnectedPair();
    ASSERT_GE(client, 0);
    std::atomic<int> running{1};
    IsiSession session("127.0.0.1", true, running);
    IacpAttributes attributes;
    // Short enough for a quick test, yet 25 times the pause between two heartbeats. A time-out
    // that started afresh with each frame would never run out.
    attributes.ioTimeout = 500;
    session.iacp = std::make_unique<IacpConnection>("127.0.0.1", 1, attributes, running);
    session.iacp->socket = SocketHandle(client);
    std::atomic<bool> done{false};
    // The init capture gives the thread its own copy of the descriptor rather than a reference to
    // the structured binding.
    std::thread server([&, peer = peer] {
        const auto heartbeat = packet_build::IacpFrameBytes(0, 101, {});
        const std::string_view bytes(reinterpret_cast<const char*>(heartbeat.data()),
                                     heartbeat.size());
        while (!done.load() && test::SendAll(peer, bytes))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(peer);
    });
    IsiDataRequest request;
    request.kind = IsiRequestKind::kTimeWindows;
    request.windows.resize(1);
    const auto start = std::chrono::steady_clock::now();
    // Called directly: no request is sent, the request merely tells what kind of answer, and how
    // many entries, to expect.
    EXPECT_FALSE(ReceiveDataRequestAcknowledgment(session, request));
    const auto took = std::chrono::steady_clock::now() - start;
    // Set before the join, since the sending loop runs until it sees this flag or a send fails.
    done.store(true);
    session.iacp = iacpClose(std::move(session.iacp));
    server.join();
    EXPECT_EQ(session.acknowledgementResult, kIsiAckReceiveFailed);
    // The lower bound shows that the call really waited for its time-out, with 50 ms of slack. The
    // upper one leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

} // namespace
} // namespace kel

/*
 * Tests the two halves of a SeedLink session against local sockets: the opening handshake and the
 * reading of records after it. For the handshake a scripted server answers each command and keeps
 * the received lines, which are compared byte for byte, together with the status lines and the
 * log. For the reading, ReadFixedRecord gets one end of a connected pair while the test writes
 * whole, damaged, cut or late records into the other. The stream object carries bytes left over
 * from one read to the next, so the order of reads matters.
 */
#include "proto/seedlink/seedlink_client.h"

#include "proto/fixed_record_stream.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "mseed_build/mseed_record_builder.h"
#include "platform/net.h"
#include "support/connect_fixture.h"
#include "support/loopback_server.h"
#include "support/station_requests.h"
#include "support/wait_until.h"
#include "util/text.h"

namespace kel {
namespace {

using test::AddStationRequest;

using namespace std::chrono_literals;

// What the fake server answers to one command: the segments it sends one by one, and
// whether it then closes the connection instead.
struct Answer {
    std::vector<std::string> segments;
    bool close = false;
};

// A SeedLink server that answers every command line by a script and keeps the lines
// exactly as they arrived.
class FakeSeedLink {
public:
    using Script = std::function<Answer(const std::string& command)>;

    // HELLO is the one command with a two-line reply; here both lines share a segment. A script
    // passes on to this function whatever it does not treat itself.
    static Answer Default(const std::string& command) {
        if (command == "HELLO")
            return {{"SeedLink v3.1 (test) :: SLPROTO:3.1\r\ntest station server\r\n"}};
        return {{"OK\r\n"}};
    }

    explicit FakeSeedLink(Script script = Default)
        : script_(std::move(script)), server_([this](int socket) { Serve(socket); }) {}

    int port() const { return server_.port(); }
    // Every line received, line ends included; call once the client is done.
    const std::string& Received() {
        // Join waits until Serve has returned, so the text is no longer being written when it is
        // read. Serve returns at END even while the client keeps its socket open, so a successful
        // test can call this before closing.
        server_.Join();
        return received_;
    }

private:
    // Runs the conversation until a read gives no line, END arrives or the script asks to close.
    // END gets no reply.
    void Serve(int socket) {
        for (;;) {
            const std::string line = test::ReadLine(socket);
            if (line.empty())
                return;
            // The line is kept before its end is stripped, so tests can compare the exact bytes
            // while scripts see the bare command.
            received_ += line;
            std::string command = line;
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                command.pop_back();
            if (command == "END")
                return;
            const Answer answer = script_(command);
            if (answer.close)
                return;
            // An answer without segments sends nothing and keeps the connection open, which is how
            // a silent server is played.
            for (size_t i = 0; i < answer.segments.size(); ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(50ms); // a segment of its own
                test::SendAll(socket, answer.segments[i]);
            }
        }
    }

    Script script_;
    std::string received_;
    // Declared last, so the script and the text exist before the server's callback can use them,
    // and are destroyed after it.
    test::LoopbackServer server_;
};

class SeedLinkConnectTest : public test::ConnectFixture {
protected:
    SeedLinkConnectTest() : ConnectFixture("seed") {}
    // Connects to port; returns whether it connected.
    bool Connect(int port) {
        // The socket is kept in the fixture so that the connection outlives this call; loops over
        // several cases close it themselves.
        socket_ =
            ConnectWith([](const ServerRecord& server, const std::atomic<int>& running,
                           StatusLine* status) { return SeedLinkConnect(server, running, status); },
                        port);
        return socket_.valid();
    }

    SocketHandle socket_;
};

// 2004-01-02 03:04:05.9 UTC.
constexpr double kExampleStart = 1073012645.9;

TEST_F(SeedLinkConnectTest, SendsTheRequestLinesByteForByteWhetherHelloComesInOneOrTwoSegments) {
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "HELLO answer in two segments" : "HELLO answer in one segment");
        FakeSeedLink fake([split](const std::string& command) {
            if (command == "HELLO" && split)
                return Answer{{"SeedLink v3.1 (test)\r\n", "test station server\r\n"}};
            return FakeSeedLink::Default(command);
        });
        // The fixture is set up anew in each round; otherwise the second round would add its
        // channels to those of the first and send more lines than expected.
        SetUp();
        AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", kExampleStart}, {"BHN", 0}});
        ASSERT_TRUE(Connect(fake.port()));
        // Each channel gets a STATION, SELECT and DATA group of its own. The start 1073012645.9 is
        // sent as second 5, so the fraction is cut, not rounded to 6. A start of 0 gives DATA
        // without a time.
        EXPECT_EQ(fake.Received(), "HELLO\r\n"
                                   "STATION ABC XY\r\n"
                                   "SELECT 00BHZ.D\r\n"
                                   "DATA 0 2004,1,2,3,4,5\r\n"
                                   "STATION ABC XY\r\n"
                                   "SELECT 00BHN.D\r\n"
                                   "DATA\r\n"
                                   "END\r\n");
        EXPECT_TRUE(status_.lines.empty());
        socket_.Close();
    }
}

// One channel request and the two lines it must produce, written without line ends because the
// test adds them.
struct RequestCase {
    const char* lcode;
    const char* chanType;
    double start;
    const char* select;
    const char* data;
};

class SeedLinkRequestLineTest : public SeedLinkConnectTest,
                                public testing::WithParamInterface<RequestCase> {};

TEST_P(SeedLinkRequestLineTest, BuildsSelectAndDataLines) {
    const RequestCase& c = GetParam();
    FakeSeedLink fake;
    AddStationRequest(*server_, "ABC", "XY", c.lcode, {{"BHZ", c.start}}, c.chanType);
    ASSERT_TRUE(Connect(fake.port()));
    EXPECT_EQ(fake.Received(), std::string("HELLO\r\nSTATION ABC XY\r\n") + c.select + "\r\n" +
                                   c.data + "\r\nEND\r\n");
}

// Location codes of question marks, or none, vanish from SELECT. A start of 0, a negative one, or
// one too large for a date gives a bare DATA. 0.5 still counts as a start, although cutting its
// fraction leaves 1970,1,1,0,0,0. Likewise 1700000000.999 stays at second 20.
INSTANTIATE_TEST_SUITE_P(Cases, SeedLinkRequestLineTest,
                         testing::Values(RequestCase{"??", "D", 0, "SELECT BHZ.D", "DATA"},
                                         RequestCase{"", "D", 0, "SELECT BHZ.D", "DATA"},
                                         RequestCase{"???", "D", 0, "SELECT BHZ.D", "DATA"},
                                         RequestCase{"10", "E", 0, "SELECT 10BHZ.E", "DATA"},
                                         RequestCase{"??", "D", 0.5, "SELECT BHZ.D",
                                                     "DATA 0 1970,1,1,0,0,0"},
                                         RequestCase{"??", "D", -3600, "SELECT BHZ.D", "DATA"},
                                         RequestCase{"??", "D", 1e300, "SELECT BHZ.D", "DATA"},
                                         RequestCase{"00", "D", 1700000000.999, "SELECT 00BHZ.D",
                                                     "DATA 0 2023,11,14,22,13,20"}));

// SeedLink 4 is spoken only when asked for and offered; otherwise the lines are SeedLink
// 3's byte for byte, and the fall-back is logged once per server.
TEST_F(SeedLinkConnectTest, SeedLink4IsSpokenWhenAskedForAndOffered) {
    // The SeedLink 3 form of the same two requests. In the SeedLink 4 form network and station
    // change places (XY_ABC), the channel is split into letters (00_B_H_Z), an open location
    // becomes *, and the time follows DATA ALL in ISO form.
    const std::string v3Lines = "STATION ABC XY\r\nSELECT 00BHZ.D\r\nDATA 0 2004,1,2,3,4,5\r\n"
                                "STATION ABC XY\r\nSELECT BHN.D\r\nDATA\r\nEND\r\n";
    const std::string agent = std::string("USERAGENT KEL_Harvo/") + build::kProjectVersion + "\r\n";
    struct Case {
        const char* name;
        int asked;
        const char* hello;
        const char* slproto; // the answer to SLPROTO 4.0
        bool spoken;
        std::string lines;  // after HELLO
        const char* logged; // null: no fall-back line
    };
    // The offer counts when it stands in the first HELLO line; in the description line it does
    // not. Without it no SLPROTO command goes out at all. When SLPROTO 4.0 is refused, the client
    // carries on with the SeedLink 3 lines on the same connection, without another HELLO.
    const Case cases[] = {
        {"offered", 4, "SeedLink v4.0 (test) :: SLPROTO:4.0 SLPROTO:3.1 CAP\r\nserver\r\n", "OK",
         true,
         "SLPROTO 4.0\r\n" + agent +
             "STATION XY_ABC\r\nSELECT 00_B_H_Z.D\r\nDATA ALL 2004-01-02T03:04:05Z\r\n"
             "STATION XY_ABC\r\nSELECT *_B_H_N.D\r\nDATA\r\nEND\r\n",
         nullptr},
        {"not offered", 4, "SeedLink v3.1 (test) :: SLPROTO:3.1\r\nserver\r\n", "OK", false,
         v3Lines, "SEED: 127.0.0.1:"},
        {"offered in the description only", 4, "SeedLink v3.1 (test)\r\nSLPROTO:4.0 station\r\n",
         "OK", false, v3Lines, "does not offer SeedLink 4 (no SLPROTO:4.0 in its HELLO)"},
        {"refused", 4, "SeedLink v4.0 :: SLPROTO:4.0\r\nserver\r\n", "ERROR UNSUPPORTED", false,
         "SLPROTO 4.0\r\n" + v3Lines, "does not offer SeedLink 4 (ERROR UNSUPPORTED)"},
        {"not asked for", 3, "SeedLink v4.0 :: SLPROTO:4.0\r\nserver\r\n", "OK", false, v3Lines,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        server_->seedLinkVersion = c.asked;
        // Copied into strings that the script captures by value, so the server's callback does not
        // depend on the loop's variables.
        const std::string hello = c.hello;
        const std::string slproto = std::string(c.slproto) + "\r\n";
        FakeSeedLink fake([hello, slproto](const std::string& command) {
            if (command == "HELLO")
                return Answer{{hello}};
            if (command == "SLPROTO 4.0")
                return Answer{{slproto}};
            return FakeSeedLink::Default(command);
        });
        AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", kExampleStart}});
        AddStationRequest(*server_, "ABC", "XY", "??", {{"BHN", 0}});
        // Starts as the opposite of the expected value, so the later check fails if the call
        // leaves it unwritten.
        bool spoken = !c.spoken;
        server_->port = fake.port();
        // Called directly because the Connect helper does not pass the flag that reports the
        // chosen protocol.
        socket_ = SeedLinkConnect(*server_, running_, &status_, &spoken);
        ASSERT_TRUE(socket_.valid());
        EXPECT_EQ(fake.Received(), "HELLO\r\n" + c.lines);
        EXPECT_EQ(spoken, c.spoken);
        if (c.logged != nullptr) {
            EXPECT_NE(log_->Text().find(c.logged), std::string::npos) << c.logged;
        }
        // A reconnect does not log the fall-back again.
        socket_.Close();
        FakeSeedLink again([hello](const std::string& command) {
            return command == "HELLO" ? Answer{{hello}} : FakeSeedLink::Default(command);
        });
        // A fresh log, since the line from the first connection would otherwise be found again.
        // The server record stays the same apart from its port.
        UseLog("INFO");
        server_->port = again.port();
        // The protocol flag is optional and left out here.
        socket_ = SeedLinkConnect(*server_, running_, &status_);
        (void)again.Received();
        EXPECT_EQ(log_->Text().find("does not offer SeedLink 4"), std::string::npos);
        socket_.Close();
    }
}

TEST_F(SeedLinkConnectTest, SeedLink4PassesOverChannelsWithoutABandSourceAndSubsource) {
    server_->seedLinkVersion = 4;
    FakeSeedLink fake([](const std::string& command) {
        return command == "HELLO" ? Answer{{"SeedLink v4.0 :: SLPROTO:4.0\r\nx\r\n"}}
                                  : FakeSeedLink::Default(command);
    });
    AddStationRequest(*server_, "ABC", "", "10", {{"BH", 0}, {"HHZ", 0}});
    ASSERT_TRUE(Connect(fake.port()));
    // The empty network becomes *. BH has two letters and cannot be split into three parts, so
    // nothing follows its STATION line; HHZ then asks for the station again and gets its SELECT
    // and DATA.
    EXPECT_EQ(fake.Received(), std::string("HELLO\r\nSLPROTO 4.0\r\nUSERAGENT KEL_Harvo/") +
                                   build::kProjectVersion +
                                   "\r\nSTATION *_ABC\r\nSTATION *_ABC\r\nSELECT "
                                   "10_H_H_Z.D\r\nDATA\r\nEND\r\n");
    EXPECT_NE(log_->Text().find("channel code BH has no SeedLink 4 form"), std::string::npos);
}

TEST_F(SeedLinkConnectTest, WithoutStationsSendsHelloAndEnd) {
    FakeSeedLink fake;
    ASSERT_TRUE(Connect(fake.port()));
    EXPECT_EQ(fake.Received(), "HELLO\r\nEND\r\n");
}

TEST_F(SeedLinkConnectTest, StationNotServedPassesTheChannelOverAndAsksAgainForTheNext) {
    // Declared before the fake server, whose script counts in it, so it outlives the callback.
    int stations = 0;
    FakeSeedLink fake([&stations](const std::string& command) {
        if (command.starts_with("STATION") && ++stations == 1)
            return Answer{{"ERROR\r\n"}};
        if (command.starts_with("STATION"))
            return Answer{{"ok, served\r\n"}}; // any reply that begins with "ok"
        return FakeSeedLink::Default(command);
    });
    AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", 0}, {"BHN", 0}});
    ASSERT_TRUE(Connect(fake.port()));
    // The refused STATION skips BHZ without a SELECT, and the second one belongs to BHN. The
    // refusal neither fails the attempt nor writes a status line.
    EXPECT_EQ(fake.Received(), "HELLO\r\nSTATION ABC XY\r\nSTATION ABC XY\r\nSELECT 00BHN.D\r\n"
                               "DATA\r\nEND\r\n");
    EXPECT_TRUE(status_.lines.empty());
}

TEST_F(SeedLinkConnectTest, EmptyChannelCodeEndsTheStationAndOtherSlotsFollow) {
    FakeSeedLink fake;
    AddStationRequest(*server_, "ABC", "XY", "00", {{"", 0}, {"BHN", 0}});
    AddStationRequest(*server_, "DEF", "XY", "??", {{"HHZ", 0}});
    AddStationRequest(*server_, "GHI", "XY", "??", {}); // no channels: passed over
    ASSERT_TRUE(Connect(fake.port()));
    // STATION ABC has gone out by the time the empty code is met, so the line stays without a
    // SELECT, and BHN behind the empty code is not requested. GHI, which has no channels, does not
    // even get a STATION line.
    EXPECT_EQ(fake.Received(), "HELLO\r\nSTATION ABC XY\r\nSTATION DEF XY\r\nSELECT HHZ.D\r\n"
                               "DATA\r\nEND\r\n");
}

// A command counts as refused when it begins with the given text, so "SELECT" matches whatever
// channel follows. The status text and the log text are held apart because they differ.
struct RefusalCase {
    const char* name;
    const char* refused; // the command answered with "ERROR"
    const char* shown;
    const char* logged;
    const char* received;
};

class SeedLinkRefusalTest : public SeedLinkConnectTest,
                            public testing::WithParamInterface<RefusalCase> {};

TEST_P(SeedLinkRefusalTest, FailsWithTheBadAnswerMessage) {
    const RefusalCase& c = GetParam();
    FakeSeedLink fake([&c](const std::string& command) {
        if (command.starts_with(c.refused))
            return Answer{{"ERROR\r\n"}};
        return FakeSeedLink::Default(command);
    });
    AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", 0}});
    EXPECT_FALSE(Connect(fake.port()));
    // The received text ends with the refused command: neither later requests nor END follow.
    EXPECT_EQ(fake.Received(), c.received);
    EXPECT_EQ(status_.lines, std::vector<std::string>{c.shown});
    EXPECT_TRUE(log_->Logged(c.logged)) << c.logged;
}

// The Select message names the bare channel, BHZ, although the line sent was 00BHZ.D. In the Data
// case the status text holds the command's raw line end, while the log shows it as \x0d\x0a. The
// names become part of the test names, so they must be plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SeedLinkRefusalTest,
    testing::Values(RefusalCase{"Hello", "HELLO", "ERROR: SEED:Bad answer from 127.0.0.1",
                                // The log shows the reply's line end as escapes.
                                "ERROR: SEED:Bad answer from 127.0.0.1->ERROR\\x0d\\x0a",
                                "HELLO\r\n"},
                    RefusalCase{"Select", "SELECT",
                                "ERROR: SEED:Bad answer: 127.0.0.1:'SELECT BHZ'",
                                "ERROR: SEED:Bad answer: 127.0.0.1:'SELECT BHZ'->ERROR\\x0d\\x0a",
                                "HELLO\r\nSTATION ABC XY\r\nSELECT 00BHZ.D\r\n"},
                    RefusalCase{"Data", "DATA", "ERROR: SEED:Bad answer: 127.0.0.1DATA\r\n",
                                "ERROR: SEED:Bad answer: 127.0.0.1DATA\\x0d\\x0a->ERROR\\x0d\\x0a",
                                "HELLO\r\nSTATION ABC XY\r\nSELECT 00BHZ.D\r\nDATA\r\n"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST_F(SeedLinkConnectTest, HelloAnswersOtherThanErrorAreAccepted) {
    // The second banner begins with "Err" but not with "ERROR", so a looser or case-blind test on
    // the first letters would wrongly refuse it.
    for (const char* hello : {"OK\r\nx\r\n", "Errant banner\r\nsecond line\r\n"}) {
        SCOPED_TRACE(hello);
        FakeSeedLink fake([hello](const std::string& command) {
            return command == "HELLO" ? Answer{{hello}} : FakeSeedLink::Default(command);
        });
        ASSERT_TRUE(Connect(fake.port()));
        EXPECT_EQ(fake.Received(), "HELLO\r\nEND\r\n");
        socket_.Close();
    }
}

// A server that does not answer, answers HELLO with one line only, or sends a line without
// end must not hold the worker: each reply comes within the data timeout and ends within
// 512 bytes, or the attempt fails.
TEST_F(SeedLinkConnectTest, RepliesLateOrWithoutEndFailTheAttempt) {
    struct Case {
        const char* name;
        Answer hello;
        const char* message;
    };
    // The one-line case times out because a HELLO reply is complete only with its second line. The
    // endless case sends 3000 bytes without a line end. The 600-byte line does end, yet fails for
    // the same reason: the limit counts, not whether an end arrives.
    const Case cases[] = {
        {"silent", {{}}, "ERROR: SEED:No answer within 1 sec from -> 127.0.0.1"},
        {"one line",
         {{"SeedLink v3.1\r\n"}},
         "ERROR: SEED:No answer within 1 sec from -> 127.0.0.1"},
        {"endless",
         {{std::string(3000, 'v')}},
         "ERROR: SEED:Answer longer than 512 bytes from -> 127.0.0.1"},
        {"too long",
         {{std::string(600, 'v') + "\r\nsecond\r\n"}},
         "ERROR: SEED:Answer longer than 512 bytes from -> 127.0.0.1"},
    };
    server_->timeout.store(1);
    AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", 0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseLog("INFO"); // a log of its own: a repeated line is only counted
        const Answer hello = c.hello;
        FakeSeedLink fake([hello](const std::string& command) {
            return command == "HELLO" ? hello : FakeSeedLink::Default(command);
        });
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(Connect(fake.port()));
        // One second of timeout plus slack; an attempt that waited much longer than the configured
        // time would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        EXPECT_TRUE(log_->Logged(c.message)) << c.message;
        EXPECT_EQ(fake.Received(), "HELLO\r\n");
    }
}

// Replies up to the limit, split into segments or sharing one, keep later replies in step.
TEST_F(SeedLinkConnectTest, RepliesUpToTheLimitKeepLaterRepliesInStep) {
    FakeSeedLink fake([](const std::string& command) {
        // The first line is 300 + 210 + 2 = 512 bytes, exactly the limit, and comes in two
        // segments. The second segment also carries the whole description line, which must be kept
        // for the next read. The STATION reply is 2 + 500 + 2 = 504 bytes.
        if (command == "HELLO")
            return Answer{{std::string(300, 'v'),
                           std::string(210, 'v') + "\r\n" + std::string(400, 'd') + "\r\n"}};
        if (command.starts_with("STATION"))
            return Answer{{"OK" + std::string(500, '!') + "\r\n"}};
        return FakeSeedLink::Default(command);
    });
    AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", 0}, {"BHN", 0}});
    ASSERT_TRUE(Connect(fake.port()));
    EXPECT_EQ(fake.Received(), "HELLO\r\nSTATION ABC XY\r\nSELECT 00BHZ.D\r\nDATA\r\n"
                               "STATION ABC XY\r\nSELECT 00BHN.D\r\nDATA\r\nEND\r\n");
}

TEST_F(SeedLinkConnectTest, ServerClosingDuringTheHandshakeFailsTheAttempt) {
    FakeSeedLink fake([](const std::string& command) {
        // The server hangs up instead of answering STATION. That must be reported as a closed
        // connection and not as a missing answer.
        return command.starts_with("STATION") ? Answer{{}, true} : FakeSeedLink::Default(command);
    });
    AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", 0}});
    EXPECT_FALSE(Connect(fake.port()));
    EXPECT_EQ(status_.lines,
              std::vector<std::string>{"ERROR: SEED:Connection closed by server -> 127.0.0.1"});
}

TEST_F(SeedLinkConnectTest, RefusedConnectIsReportedOnlyWithDetailMessages) {
    EXPECT_FALSE(Connect(test::UnusedPort()));
    // At the fixture's own log level a refused connection fails without a status line; after the
    // switch to DEBUG the same failure writes one.
    EXPECT_TRUE(status_.lines.empty());
    UseLog("DEBUG");
    EXPECT_FALSE(Connect(test::UnusedPort()));
    EXPECT_EQ(status_.lines,
              std::vector<std::string>{"ERROR: SEED:Couldn't connect to -> 127.0.0.1"});
    EXPECT_TRUE(log_->Logged("ERROR: SEED:Couldn't connect to -> 127.0.0.1"));
}

TEST_F(SeedLinkConnectTest, DetailMessagesLogEveryCommandWithoutItsLineEnd) {
    UseLog("DEBUG");
    FakeSeedLink fake;
    AddStationRequest(*server_, "ABC", "XY", "00", {{"BHZ", 0}});
    ASSERT_TRUE(Connect(fake.port()));
    for (const char* command : {"HELLO", "STATION ABC XY", "SELECT 00BHZ.D", "DATA", "END"})
        EXPECT_TRUE(log_->Logged(command)) << command;
}

TEST_F(SeedLinkConnectTest, ClearedRunningFlagEndsTheAttempt) {
    running_ = 0;
    // With the flag already cleared, the call returns no socket.
    EXPECT_FALSE(SeedLinkConnect(*server_, running_, &status_).valid());

    // Cleared while the server keeps the HELLO answer back: the wait ends, cleaned up.
    running_ = 1;
    // Atomic because the server's callback sets it while the stopper thread reads it. The flag is
    // thus cleared after HELLO has arrived, when the client is waiting for the reply.
    std::atomic<bool> asked{false};
    FakeSeedLink fake([&asked](const std::string& command) {
        if (command != "HELLO")
            return FakeSeedLink::Default(command);
        asked = true;
        return Answer{};
    });
    std::thread stopper([&] {
        test::WaitUntil([&] { return asked.load(); }, 10);
        running_ = 0;
    });
    EXPECT_FALSE(Connect(fake.port()));
    stopper.join();
    // The interrupted attempt sends nothing after HELLO, not even END.
    EXPECT_EQ(fake.Received(), "HELLO\r\n");
}

// ReadFixedRecord on one end of a loopback connection; the test writes the other end.
class ReadFixedRecordTest : public testing::Test {
protected:
    void SetUp() override {
        int client = -1;
        std::tie(client, server_) = test::ConnectedPair();
        client_ = SocketHandle(client);
        ASSERT_TRUE(client_.valid());
    }
    // Some tests call this and SetUp by hand to get a new connection in mid-test. Exchanging the
    // descriptor for -1 keeps it from being closed twice, and clearing the stream keeps old bytes
    // from leading the next connection.
    void TearDown() override {
        if (server_ >= 0)
            ::close(std::exchange(server_, -1));
        client_.Close();
        stream_.Clear();
    }

    // Passes on the reader's result: 0 for a record, -1 when the connection has closed or the
    // running flag is cleared, -2 at the timeout. Whatever the result, the descriptor must still
    // be open afterwards.
    int Read(std::string_view srvType, int timeout) {
        const int result = ReadFixedRecord(client_, stream_, buffer_, ParseServerKind(srvType),
                                           timeout, running_, counters_, size_);
        EXPECT_NE(::fcntl(client_.get(), F_GETFD), -1) << "the socket stays with its owner";
        return result;
    }

    // Distinct bytes; a SeedLink packet (520 bytes) begins with its "SL" head.
    static std::string Pattern(size_t size, char first) {
        std::string bytes(size, '\0');
        // The cycle of 61 divides neither 512 nor 520, so a second pattern sent behind the first
        // does not continue it evenly. Neighbouring bytes rise by one or fall by 60, so "SL"
        // cannot occur by chance in the body.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(first + i % 61);
        // The head is added at exactly 520 bytes. A cut packet that needs its head is therefore
        // made whole first and then shortened.
        if (size == kSeedLinkPacketSize)
            bytes.replace(0, 8, "SL00002A");
        return bytes;
    }

    std::string Buffered(size_t size) const {
        return std::string(reinterpret_cast<const char*>(buffer_.data()), size);
    }

    SocketHandle client_;
    int server_ = -1;
    ReceiveBuffer stream_;
    std::array<uint8_t, kReceiveBufferSize> buffer_{};
    // Bytes of the latest read.
    size_t size_ = 0;
    std::atomic<int> running_{1};
    StatusCounters counters_;
};

TEST_F(ReadFixedRecordTest, ReadsExactlyOneRecordOfTheTypesSize) {
    struct Case {
        const char* srvType;
        size_t size;
    };
    for (const Case c :
         {Case{"seed", 520u}, Case{"SEEDLINK", 520u}, Case{"liss", 512u}, Case{"LISS", 512u}}) {
        SCOPED_TRACE(c.srvType);
        const std::string first = Pattern(c.size, 'A');
        const std::string second = Pattern(c.size, 'a');
        // Both records go out together, so the first read has to leave the second one for the next
        // call.
        ASSERT_TRUE(test::SendAll(server_, first + second));
        // A value other than zero, so the check below shows that a delivered record resets it.
        counters_.idleSeconds = 7;
        const uint32_t bytesBefore = counters_.bytesReceived;
        ASSERT_EQ(Read(c.srvType, 5), 0);
        EXPECT_EQ(size_, c.size);
        EXPECT_EQ(Buffered(c.size), first);
        // Grows by one record, although the other may have arrived as well: bytes count when they
        // are handed out, not when they reach the stream.
        EXPECT_EQ(counters_.bytesReceived, bytesBefore + c.size);
        EXPECT_EQ(counters_.idleSeconds, 0);
        ASSERT_EQ(Read(c.srvType, 5), 0);
        EXPECT_EQ(Buffered(c.size), second);
    }
}

// A SeedLink stream that lost its alignment is found again at the next packet head.
TEST_F(ReadFixedRecordTest, SeedLinkReaderSkipsToTheNextPacketHead) {
    const std::string packet = Pattern(kSeedLinkPacketSize, 'a');
    struct Case {
        const char* name;
        std::string before;
    };
    // The short packet has a valid head, so the reader must notice the next head inside the 520
    // bytes it expected. 3584 is what a 4096-byte record leaves after its first 512. In the last
    // case 517 + 3 = 520, so "SL0" ends exactly where a packet's length would, and the bytes after
    // it show that it was no head.
    const Case cases[] = {
        {"bytes before the head", "xyz"},
        {"a short packet", Pattern(kSeedLinkPacketSize, 'A').substr(0, 300)},
        {"the rest of a record longer than its packet", std::string(3584, 'Q')},
        {"a head split by the read", std::string(517, 'q') + "SL0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::SendAll(server_, c.before + packet));
        const uint32_t bytesBefore = counters_.bytesReceived;
        ASSERT_EQ(Read("seed", 2), 0);
        EXPECT_EQ(Buffered(packet.size()), packet);
        // Skipped bytes count as received too: 3 + 520 = 523 in the first case.
        EXPECT_EQ(counters_.bytesReceived, bytesBefore + c.before.size() + packet.size());
    }
}

// A packet of sequence sequence around a record of length bytes whose blockette 1000 says
// power (the length's own when 0).
std::string RecordPacket(int length, int sequence, uint8_t power = 0) {
    mseed_build::MseedRecordSpec spec;
    mseed_build::MseedRecordBytes record =
        mseed_build::BuildMseedRecordOfLength(spec, std::vector<int32_t>(4000, 7), length);
    // Overwrites the length exponent while the record keeps its real size: 6 claims 64 bytes, 13
    // claims 8192.
    if (power != 0)
        record.bytes[54] = power;
    std::array<uint8_t, kSeedLinkHeaderBytes> head{};
    mseed_build::PutSeedLinkHead(head, sequence);
    return std::string(head.begin(), head.end()) +
           std::string(record.bytes.begin(), record.bytes.end());
}

// A SeedLink server sends each record whole: the packet is as long as blockette 1000 says,
// and the next one starts right behind it, whatever the lengths in turn.
TEST_F(ReadFixedRecordTest, SeedLinkPacketIsAsLongAsItsBlockette1000Says) {
    std::vector<std::string> packets;
    // Short and long records alternate, so a length carried over from the previous packet would
    // cut the next one wrongly. With 8 bytes of head each, the twelve packets make 21600 bytes.
    for (const int length : {128, 256, 512, 1024, 2048, 4096, 512, 4096, 128, 4096, 4096, 512})
        packets.push_back(RecordPacket(length, static_cast<int>(packets.size()) + 1));
    std::string sent;
    for (const std::string& packet : packets)
        sent += packet;
    ASSERT_TRUE(test::SendAll(server_, sent));
    for (const std::string& packet : packets) {
        SCOPED_TRACE(packet.size());
        ASSERT_EQ(Read("seed", 2), 0);
        EXPECT_EQ(size_, packet.size());
        EXPECT_EQ(Buffered(size_), packet);
    }
    EXPECT_EQ(counters_.bytesReceived, sent.size());
}

// Without a length from 128 to 4096 bytes in blockette 1000 the packet is taken as one of a
// 512-byte record, and the bytes up to the next packet head are skipped.
TEST_F(ReadFixedRecordTest, SeedLinkPacketWithoutAValidLengthIsFoundAgainAtTheNextHead) {
    const std::string next = RecordPacket(1024, 99);
    struct Case {
        const char* name;
        std::string packet;
    };
    const std::string noBlockette1000 = [] {
        mseed_build::MseedRecordSpec spec;
        spec.blockette = 1001;
        const mseed_build::MseedRecord record =
            mseed_build::BuildMseedRecord(spec, std::vector<int32_t>(100, 3));
        const auto packet = mseed_build::SeedLinkPacket(record.bytes, 5);
        return std::string(packet.begin(), packet.end()) + std::string(600, 'x');
    }();
    // The first case is 1032 bytes long: 520 are handed out and 512 skipped. The second really has
    // the 8200 bytes it claims, head included, and is still refused for its range. An exponent of
    // 255 must be checked before it is used as a shift, since no integer is that wide.
    const Case cases[] = {
        {"64 bytes", RecordPacket(1024, 1, 6)},
        {"8192 bytes", RecordPacket(4096, 2, 13) + std::string(4096, 'y')},
        {"exponent 255", RecordPacket(2048, 3, 255)},
        {"only blockette 1001", noBlockette1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::SendAll(server_, c.packet + next));
        const uint32_t bytesBefore = counters_.bytesReceived;
        ASSERT_EQ(Read("seed", 2), 0);
        EXPECT_EQ(size_, kSeedLinkPacketSize);
        EXPECT_EQ(Buffered(size_), c.packet.substr(0, kSeedLinkPacketSize));
        // This read does the skipping: it passes the rest of the bad packet and stops at the good
        // head.
        ASSERT_EQ(Read("seed", 2), 0);
        EXPECT_EQ(Buffered(size_), next);
        EXPECT_EQ(counters_.bytesReceived, bytesBefore + c.packet.size() + next.size());
    }
}

// A record cut short by its server: the reader takes no byte of the packets behind it, also
// when they are shorter than what the cut one claimed.
TEST_F(ReadFixedRecordTest, ShortPacketLosesNoByteOfTheShortPacketsBehindIt) {
    // The cut packet claims 4104 bytes, but only 700 + 20 * 136 = 3420 are sent in all. A reader
    // that waited for the claimed length would time out with the good packets already in hand.
    const std::string cut = RecordPacket(4096, 1).substr(0, 700);
    std::vector<std::string> after;
    for (int i = 0; i < 20; ++i)
        after.push_back(RecordPacket(128, i + 2));
    std::string sent = cut;
    for (const std::string& packet : after)
        sent += packet;
    ASSERT_TRUE(test::SendAll(server_, sent));
    for (const std::string& packet : after) {
        ASSERT_EQ(Read("seed", 2), 0);
        EXPECT_EQ(Buffered(size_), packet);
    }
    // The cut packet is never handed out, yet its 700 bytes are in the count.
    EXPECT_EQ(counters_.bytesReceived, sent.size());
}

TEST_F(ReadFixedRecordTest, ManyPacketsReceivedTogetherComeOutOneByOneInOrder) {
    // Far more than one large read holds, sent at once: records cut by the end of a
    // read are completed by the next, and what the stream holds still counts after the
    // server has closed.
    std::string sent;
    for (int i = 0; i < 300; ++i) {
        std::string packet = Pattern(kSeedLinkPacketSize, static_cast<char>('0' + i % 40));
        // Gives each packet its own hexadecimal number in place of the fixed head, up to SL00012B
        // for 299, so a lost or swapped packet shows.
        packet.replace(0, 8, FormatText("SL%06X", i));
        sent += packet;
    }
    // Sends from a thread of its own because 156000 bytes may not fit the socket buffers, and a
    // send without a reader could then block for good. It also closes the server's end, leaving -1
    // behind for TearDown.
    std::thread sender([&] {
        test::SendAll(server_, sent);
        ::close(std::exchange(server_, -1));
    });
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(Read("seed", 5), 0) << "packet " << i;
        ASSERT_EQ(Buffered(kSeedLinkPacketSize),
                  sent.substr(static_cast<size_t>(i) * kSeedLinkPacketSize, kSeedLinkPacketSize))
            << "packet " << i;
    }
    sender.join();
    // The close is reported only now, after the buffered packets have been handed out.
    EXPECT_EQ(Read("seed", 5), -1);
    EXPECT_EQ(counters_.bytesReceived, 300u * kSeedLinkPacketSize);
}

TEST_F(ReadFixedRecordTest, WaitsForTheRecordUntilTheTimeoutHasPassed) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Read("liss", 1), -2);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST_F(ReadFixedRecordTest, RecordArrivingWithinTheTimeoutIsRead) {
    const std::string record = Pattern(kSeedLinkPacketSize, '0');
    std::thread sender([&] {
        // Less than the threshold first: the reader keeps polling.
        test::SendAll(server_, record.substr(0, 511));
        // Half of the one-second timeout, so the last 9 of the 520 bytes still come in time.
        std::this_thread::sleep_for(500ms);
        test::SendAll(server_, record.substr(511));
    });
    EXPECT_EQ(Read("seed", 1), 0);
    sender.join();
    EXPECT_EQ(Buffered(record.size()), record);
}

TEST_F(ReadFixedRecordTest, ServerClosingMidRecordFails) {
    // Nothing, part of a packet, and all but its last 5 bytes.
    for (const size_t sent : {0u, 300u, 515u}) {
        SCOPED_TRACE(sent);
        TearDown();
        SetUp();
        test::SendAll(server_, Pattern(sent, 'A'));
        ::close(std::exchange(server_, -1));
        // The long timeout leaves the close as the one cause that can end the read soon, and -1
        // tells it from the timeout's -2.
        EXPECT_EQ(Read("seed", 30), -1);
    }
}

TEST_F(ReadFixedRecordTest, StalledRestOfAPacketEndsAtTheTimeout) {
    test::SendAll(server_, Pattern(515, 'A'));
    // The same 515 bytes as above, but the connection stays open, so the result is the timeout's
    // -2.
    EXPECT_EQ(Read("seed", 1), -2);
}

TEST_F(ReadFixedRecordTest, ClearedRunningFlagFails) {
    running_ = 0;
    test::SendAll(server_, Pattern(512, 'A'));
    // A whole record is waiting, but the cleared flag takes precedence and the read fails.
    EXPECT_EQ(Read("liss", 5), -1);

    // A new connection, because the record sent above was not handed out and could satisfy the
    // next read.
    TearDown();
    SetUp();
    running_ = 1;
    // Clears the flag while the reader is waiting with nothing to read. The result must be -1 and
    // not the timeout's -2. The thread uses the fixture, so it is joined before the test ends.
    std::thread stopper([this] {
        std::this_thread::sleep_for(300ms);
        running_ = 0;
    });
    EXPECT_EQ(Read("liss", 30), -1);
    stopper.join();
}

} // namespace
} // namespace kel

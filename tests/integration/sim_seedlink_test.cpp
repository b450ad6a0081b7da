// The station simulator over SeedLink, spoken to by the logger's own client: the lines
// it receives, the records it sends (decoded to exactly the generated waveform), restart
// positions and the injected faults.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "integration/sim_stream.h"
#include "platform/net.h"
#include "proto/seedlink/seedlink_client.h"
#include "support/group_setup.h"
#include "support/sim_process.h"
#include "support/station_requests.h"
#include "support/temp_dir.h"
#include "util/file_descriptor.h"

namespace kel {
namespace {

using test::AddStationRequest;
using test::SimProcess;
using test::SimStreamReader;

// 2023-11-14 22:13:20 UTC.
constexpr double kT0 = 1700000000;
// The simulator gets this through --seed and MatchesWaveform recomputes the expected samples from
// it, so both sides must use the same value or the sample comparisons fail.
constexpr uint64_t kSeed = 7;

// Base of the SeedLink tests. A test adds its requests to server_ and calls StartSim in either
// order, but both must be done before Connect, which reads the port and the requests from server_.
// Records are then read through a SimStreamReader built on groups_.
class SimSeedLinkTest : public testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<ServerRecord>();
        CopyField(server_->host, "127.0.0.1");
        CopyField(server_->srvType, "seed");
        server_->kind = ServerKind::kSeed;
        test::AddGroup(groups_, "ABC", "00", "XX", {"BHZ", "BHN"});
        test::AddGroup(groups_, "DEF", "??", "XX", {"HHZ"});
    }
    // Starts the simulator with the two stations ABC (00: BHZ, BHN at 100) and DEF (no
    // location: HHZ at 50) and extra options, its output into file output of the test's
    // directory.
    void StartSim(std::vector<std::string> extra, const std::string& output = "sim.out") {
        std::vector<std::string> args{"--protocol",     "seed",
                                      "--station",      "XX.ABC:00:BHZ,BHN@100",
                                      "--station",      "XX.DEF:HHZ@50",
                                      "--seed",         std::to_string(kSeed),
                                      "--log-commands", dir_.File("commands.txt")};
        // The caller's options follow the fixed ones. The command log has one path per test, so a
        // test that starts the simulator twice shares commands.txt between both runs.
        args.insert(args.end(), extra.begin(), extra.end());
        // The new process is constructed before the assignment destroys the old one. A test that
        // starts the simulator twice therefore passes a different output name each time, so that
        // the two runs do not share the file.
        sim_ = std::make_unique<SimProcess>(KEL_SIM_BINARY, args, dir_.File(output));
        // ASSERT needs a function returning void and leaves only this helper, not the test. After
        // a failed start server_ keeps its former port, and the test's own check of the socket has
        // to end it.
        ASSERT_GT(sim_->port(), 0) << sim_->Output();
        server_->port = sim_->port();
    }

    // Connects like a session: the socket layer is started for it and cleaned up after.
    SocketHandle& Connect() {
        // A failed connect is stored as well, as an invalid handle, so callers check valid()
        // first. Growing a std::list moves none of its elements: a reference from an earlier
        // Connect stays good after a later one, which a vector would not ensure.
        sockets_.push_back(SeedLinkConnect(*server_, running_, nullptr));
        return sockets_.back();
    }

    // Returns the whole log as one string, CR LF included, so that tests can compare the exact
    // bytes and the order of the commands.
    std::string Commands() const { return test::ReadFile(dir_.File("commands.txt")); }

    // Members are destroyed in reverse order. Declared first, the socket layer outlives the
    // handles in sockets_; likewise dir_ outlives sim_, whose output and command log lie in it.
    // Keep this order when adding members.
    const SocketLayer socketLayer_;
    test::TempDir dir_;
    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<ServerRecord> server_;
    GroupList groups_;
    // Stays 1 for the whole test; the connect call gets it as its running flag.
    std::atomic<int> running_{1};
    std::list<SocketHandle> sockets_; // Connect hands out references into it
};

// One simulator set-up: the strings are passed on unchanged as --encoding and --order and also
// form the test's name.
struct FormatCase {
    const char* encoding;
    const char* order;
};

class SimSeedLinkFormatTest : public SimSeedLinkTest,
                              public testing::WithParamInterface<FormatCase> {};

TEST_P(SimSeedLinkFormatTest, StreamsEveryRequestedChannelContiguouslyAsTheWaveform) {
    StartSim({"--encoding", GetParam().encoding, "--order", GetParam().order, "--backfill-from",
              std::to_string(kT0), "--end", std::to_string(kT0 + 40)});
    // The fraction is dropped on the way: DATA carries whole seconds, so 22:13:20 plus 10.7 s is
    // asked for as 22:13:30. That is why the table of expected starts below holds kT0 + 10.
    AddStationRequest(*server_, "ABC", "XX", "00", {{"BHZ", kT0 + 10.7}});
    // A start of 0 sends DATA without a time, and the simulator then begins at --backfill-from,
    // here kT0. Each AddStationRequest call gives a station entry of its own, so STATION ABC
    // appears twice in the command log.
    AddStationRequest(*server_, "ABC", "XX", "00", {{"BHN", 0}});
    AddStationRequest(*server_, "DEF", "XX", "??", {{"HHZ", kT0 + 5}});
    SocketHandle& socket = Connect();
    ASSERT_TRUE(socket.valid()) << sim_->Output();

    struct Seen {
        double firstBegin = -1;
        double lastEnd = -1;
        int records = 0;
    };
    const std::map<std::string, double> rates{{"BHZ", 100}, {"BHN", 100}, {"HHZ", 50}};
    const std::map<std::string, double> asked{{"BHZ", kT0 + 10}, {"BHN", kT0}, {"HHZ", kT0 + 5}};
    std::map<std::string, Seen> seen;
    SimStreamReader reader(groups_, "seed");
    bool accepted = false;
    // After --end the simulator stays silent: the read times out.
    while (reader.Next(socket, 1, accepted) == 0) {
        // No faults are configured in this run, so a rejected record is an error here and not
        // something to pass over.
        ASSERT_TRUE(accepted);
        const SampleBlock& block = reader.block();
        const std::string channel(FieldText(block.channel));
        // Checked before the lookups below, because at() would throw for a channel nobody asked
        // for instead of reporting its name.
        ASSERT_TRUE(rates.contains(channel)) << channel;
        EXPECT_TRUE(test::MatchesWaveform(block, kSeed, rates.at(channel)));
        Seen& s = seen[channel];
        // Records go out whole, so the first one may begin before the requested second but must
        // reach past it. Later ones are measured against the end of the record before.
        if (s.records++ == 0) {
            s.firstBegin = block.tbegin;
            EXPECT_LE(block.tbegin, asked.at(channel)) << channel;
            EXPECT_GT(block.tend, asked.at(channel)) << channel;
        } else {
            // The tolerance of 0.1 ms is one hundredth of a sample interval at 100 sps, so one
            // lost or repeated sample (10 ms) is far outside it.
            EXPECT_NEAR(block.tbegin, s.lastEnd, 1e-4) << channel << " continues seamlessly";
        }
        s.lastEnd = block.tend;
        // No record may begin at or after --end, though the last one may run past it. Together
        // with the check after the loop this pins down where the stream stops.
        EXPECT_LT(block.tbegin, kT0 + 40);
    }
    EXPECT_EQ(Commands(), "HELLO\r\n"
                          "STATION ABC XX\r\nSELECT 00BHZ.D\r\nDATA 0 2023,11,14,22,13,30\r\n"
                          "STATION ABC XX\r\nSELECT 00BHN.D\r\nDATA\r\n"
                          "STATION DEF XX\r\nSELECT HHZ.D\r\nDATA 0 2023,11,14,22,13,25\r\n"
                          "END\r\n");
    // A channel that sent nothing has no entry in seen, and the loop below would pass over it
    // without a failure.
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& [channel, s] : seen)
        EXPECT_GE(s.lastEnd, kT0 + 40) << channel << " runs up to --end";
}

INSTANTIATE_TEST_SUITE_P(Formats, SimSeedLinkFormatTest,
                         testing::Values(FormatCase{"steim2", "big"},
                                         FormatCase{"steim2", "little"},
                                         FormatCase{"steim1", "big"},
                                         FormatCase{"steim1", "little"}, FormatCase{"int32", "big"},
                                         FormatCase{"int32", "little"}),
                         [](const testing::TestParamInfo<FormatCase>& info) {
                             // gtest allows only letters, digits and underscores in these names;
                             // the first case becomes steim2_big.
                             return std::string(info.param.encoding) + "_" + info.param.order;
                         });

TEST_F(SimSeedLinkTest, PreloadedRecordsGoOutAsTheBuiltOnes) {
    // BHZ starts before the preloaded window (its first records are built), BHN at its
    // start, HHZ inside it; the extra records of the faults are built in between.
    AddStationRequest(*server_, "ABC", "XX", "00", {{"BHZ", kT0 - 30}, {"BHN", 0}});
    // The requests are added once and serve both runs, as StartSim changes nothing in server_ but
    // the port.
    AddStationRequest(*server_, "DEF", "XX", "??", {{"HHZ", kT0 + 20}});
    // Indexed by the bool preload: 0 holds the run that builds its records, 1 the preloaded one.
    std::vector<uint8_t> streams[2];
    for (const bool preload : {false, true}) {
        std::vector<std::string> args{"--backfill-from",
                                      std::to_string(kT0),
                                      "--end",
                                      std::to_string(kT0 + 60),
                                      "--corrupt-at",
                                      "5",
                                      "--foreign-at",
                                      "20",
                                      "--future-at",
                                      "30",
                                      "--heartbeat-every",
                                      "25"};
        // Apart from the output file this is the only difference between the runs, so any
        // differing byte comes from preloading.
        if (preload)
            args.push_back("--preload");
        StartSim(args, preload ? "preloaded.out" : "built.out");
        SocketHandle& socket = Connect();
        ASSERT_TRUE(socket.valid()) << sim_->Output();
        SimStreamReader reader(groups_, "seed");
        bool accepted = false;
        // Whether a packet was accepted does not matter here: the corrupt, foreign and heartbeat
        // packets are collected too and must match as well. The loop ends when the simulator falls
        // silent after --end and the read times out.
        while (reader.Next(socket, 1, accepted) == 0)
            streams[preload].insert(streams[preload].end(), reader.raw().begin(),
                                    reader.raw().end());
        // Without this check the test would also pass if --preload had no effect, since it would
        // then compare two built streams.
        if (preload) {
            EXPECT_NE(sim_->Output().find("preloaded"), std::string::npos) << sim_->Output();
        }
    }
    // About 16 + 15 + 4 data records and 4 extras.
    EXPECT_GT(streams[0].size(), 30u * kSeedLinkPacketSize);
    // Equality alone would hold for two empty streams too; the size check before it rules that
    // out.
    EXPECT_TRUE(streams[0] == streams[1]) << "the same packets, heads included";
}

TEST_F(SimSeedLinkTest, ReconnectFromTheEndOfTheLastBlockGetsTheRecordThatContainsIt) {
    StartSim({"--backfill-from", std::to_string(kT0)});
    AddStationRequest(*server_, "ABC", "XX", "00", {{"BHZ", 0}});
    SimStreamReader reader(groups_, "seed");
    SocketHandle& first = Connect();
    ASSERT_TRUE(first.valid());
    std::vector<float> last;
    double resume = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(reader.NextAccepted(first, 10), 0);
        resume = reader.block().tend; // the session loop's new request start
        // The samples must be copied: the reader has a single block and resets it at the next
        // read, which here belongs to the second connection.
        last.assign(reader.block().floatSamples,
                    reader.block().floatSamples + reader.block().nsamples);
    }
    const double lastBegin = reader.block().tbegin;
    first.Close();

    // Changes the existing request in place, so the second connect asks for the same channel from
    // the end of the last block.
    server_->stations[0].channels[0].start = resume;
    SocketHandle& second = Connect();
    ASSERT_TRUE(second.valid());
    ASSERT_EQ(reader.NextAccepted(second, 10), 0);
    // DATA carries whole seconds: the record holding that second comes again.
    const SampleBlock& block = reader.block();
    // The end is cut to its whole second when sent: an end at kT0 + 12.36 would be asked for as
    // kT0 + 12. That second lies inside the last block, so the same record must come back, not its
    // successor.
    EXPECT_LE(block.tbegin, std::floor(resume));
    EXPECT_GT(block.tend, std::floor(resume));
    EXPECT_DOUBLE_EQ(block.tbegin, lastBegin);
    EXPECT_EQ(std::vector<float>(block.floatSamples, block.floatSamples + block.nsamples), last);
}

TEST_F(SimSeedLinkTest, InjectsTheConfiguredFaultsAtTheirRecordNumbers) {
    StartSim({"--backfill-from", std::to_string(kT0), "--heartbeat-every", "3", "--corrupt-at", "2",
              "--foreign-at", "4", "--future-at", "5", "--close-after", "6"});
    AddStationRequest(*server_, "ABC", "XX", "00", {{"BHZ", 0}});
    SocketHandle& socket = Connect();
    ASSERT_TRUE(socket.valid());
    SimStreamReader reader(groups_, "seed");

    // What each packet is, in order: D data (accepted), X rejected (corrupt, heartbeat,
    // foreign), F the future copy (accepted, two days ahead of the next data record).
    const std::string expected = "DXDDXXDFDDX";
    // How the string arises: the fault options count data records, and a corrupt, foreign or
    // future packet goes out just before the record of its number, a heartbeat after every third.
    // So: 1, corrupt, 2, 3, heartbeat, foreign, 4, future, 5, 6, heartbeat, close.
    std::string got;
    std::vector<double> begins;
    std::vector<std::string> channels;
    bool accepted = false;
    int result = 0;
    while ((result = reader.Next(socket, 10, accepted)) == 0) {
        const SampleBlock& block = reader.block();
        // The indexes count from the start of the miniSEED record, as record() leaves out the
        // SeedLink head. Two zero bytes here mark a heartbeat, which is told apart this way and
        // not by its channel.
        const bool heartbeat = reader.record()[46] == 0 && reader.record()[47] == 0;
        // One day is half of the two-day shift and far more than the step between records. Data
        // record 5 comes after the future copy and compares against it, so it begins earlier and
        // counts as D.
        const bool future = accepted && !begins.empty() && block.tbegin > begins.back() + 86400;
        got += !accepted ? 'X' : future ? 'F' : 'D';
        if (!accepted)
            channels.push_back(heartbeat ? "heartbeat" : std::string(FieldText(block.channel)));
        if (accepted)
            begins.push_back(block.tbegin);
    }
    // A closed connection gives -1, while a read that times out gives -2, as the stall test
    // expects.
    EXPECT_EQ(result, -1) << "the simulator closes after 6 data records";
    EXPECT_EQ(got, expected);
    // The rejected ones: corrupt BHZ, heartbeat, foreign ZZZ, heartbeat.
    EXPECT_EQ(channels, (std::vector<std::string>{"BHZ", "heartbeat", "ZZZ", "heartbeat"}));
    // Six data records and the future copy. It must be an ASSERT, because the next line indexes 4
    // (the copy) and 5 (data record 5).
    ASSERT_EQ(begins.size(), 7u);
    EXPECT_NEAR(begins[4], begins[5] + 2 * 86400, 1e-3) << "future copy of data record 5";
}

TEST_F(SimSeedLinkTest, UnknownStationIsPassedOverAndStallEndsInADataTimeout) {
    StartSim({"--backfill-from", std::to_string(kT0), "--stall-after", "2:30"});
    AddStationRequest(*server_, "XYZ", "XX", "00", {{"BHZ", 0}});
    AddStationRequest(*server_, "DEF", "XX", "??", {{"HHZ", 0}});
    SocketHandle& socket = Connect();
    ASSERT_TRUE(socket.valid());
    SimStreamReader reader(groups_, "seed");
    ASSERT_EQ(reader.NextAccepted(socket, 10), 0);
    // After XYZ is refused the client sends neither SELECT nor DATA for it and goes on with DEF.
    // The log is read once a record has arrived, and records follow END, so all commands are in
    // it.
    EXPECT_EQ(Commands(), "HELLO\r\nSTATION XYZ XX\r\nSTATION DEF XX\r\nSELECT HHZ.D\r\nDATA\r\n"
                          "END\r\n");
    ASSERT_EQ(reader.NextAccepted(socket, 10), 0);
    EXPECT_EQ(FieldText(reader.block().station), "DEF");
    // Two records came through, then the stall set by --stall-after begins. It outlasts the
    // timeout of 1 s, and the read reports -2.
    EXPECT_EQ(reader.NextAccepted(socket, 1), -2);
}

TEST_F(SimSeedLinkTest, ServesClientsConcurrentlyAndStopsCleanlyOnSigterm) {
    StartSim({"--backfill-from", std::to_string(kT0)});
    AddStationRequest(*server_, "ABC", "XX", "00", {{"BHZ", 0}, {"BHN", 0}});
    SocketHandle& one = Connect();
    SocketHandle& two = Connect();
    ASSERT_TRUE(one.valid());
    ASSERT_TRUE(two.valid());
    SimStreamReader readerOne(groups_, "seed");
    SimStreamReader readerTwo(groups_, "seed");
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(readerOne.NextAccepted(one, 10), 0);
        ASSERT_EQ(readerTwo.NextAccepted(two, 10), 0);
        // The first 8 bytes are the SeedLink head with the packet's sequence number; they are left
        // out, so only the miniSEED records are compared.
        EXPECT_TRUE(std::equal(readerOne.raw().begin() + 8, readerOne.raw().end(),
                               readerTwo.raw().begin() + 8))
            << "both clients get the same records";
    }
    EXPECT_EQ(sim_->Stop(), 0) << sim_->Output();
    bool accepted = false;
    // Records sent before the stop may still wait in the socket, so they are read off first. The
    // read that fails ends the loop and closes the handle inside Next, which the last check relies
    // on.
    while (readerOne.Next(one, 5, accepted) == 0) {
    }
    EXPECT_FALSE(one.valid());
}

// A client that ends its commands with CR alone (as a widely used archiving client does),
// LF alone or CR LF gets every answer and then data; a CR LF whose LF comes after the
// answer is one line end, not an empty command.
struct LineEndCase {
    const char* name;
    const char* end;
    // The end's last byte goes out only with the next command, after the answer.
    bool splitEnd;
};

// Speaks over a plain socket, because the logger's client ends its commands with CR LF and could
// not produce the other line ends.
class SimSeedLinkLineEndTest : public SimSeedLinkTest,
                               public testing::WithParamInterface<LineEndCase> {
protected:
    // Reads from the raw connection until what arrived holds wanted (or 5 s passed);
    // returns what arrived.
    static std::string ReadUntil(int socket, std::string_view wanted) {
        // Text is gathered over several reads, so an answer split between two of them is still
        // found. Whatever arrives behind the wanted text is returned with it and not kept for the
        // next call.
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.find(wanted) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd wait{socket, POLLIN, 0};
            // Waiting in slices of 100 ms lets the loop look at its deadline again; a quiet slice
            // is no failure.
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

TEST_P(SimSeedLinkLineEndTest, EveryCommandIsAnsweredAndDataFollow) {
    StartSim({"--backfill-from", std::to_string(kT0)});
    const FileDescriptor connection(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_TRUE(connection);
    const int socket = connection.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(sim_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const std::string end = GetParam().end;
    // For the split CR LF, held is LF and sent is CR: the first send is HELLO CR, the next LF
    // STATION ABC XX CR. In the other cases held is empty and the whole end goes out at once.
    const std::string held = GetParam().splitEnd ? end.substr(end.size() - 1) : std::string();
    const std::string sent = end.substr(0, end.size() - held.size());
    // DATA is only acknowledged; packets start after END, which has no answer line of its own. SL
    // are the first letters of a packet's head.
    const std::vector<std::pair<std::string, std::string>> exchange{{"HELLO", "SLPROTO:3.1\r\n"},
                                                                    {"STATION ABC XX", "OK\r\n"},
                                                                    {"SELECT 00BHZ.D", "OK\r\n"},
                                                                    {"DATA", "OK\r\n"},
                                                                    {"END", "SL"}};
    std::string pendingEnd;
    for (const auto& [command, answer] : exchange) {
        const std::string text = pendingEnd + command + sent;
        pendingEnd = held;
        // MSG_NOSIGNAL turns a connection closed by the simulator into a failed send; otherwise
        // SIGPIPE would end the whole test program.
        ASSERT_EQ(::send(socket, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
        const std::string got = ReadUntil(socket, answer);
        EXPECT_NE(got.find(answer), std::string::npos) << command << " got: " << got;
        // If the late LF were taken for an empty command, an ERROR for it would arrive ahead of
        // the awaited answer and be part of got.
        EXPECT_EQ(got.find("ERROR"), std::string::npos) << command << " got: " << got;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, SimSeedLinkLineEndTest,
                         testing::Values(LineEndCase{"Cr", "\r", false},
                                         LineEndCase{"Lf", "\n", false},
                                         LineEndCase{"CrLf", "\r\n", false},
                                         LineEndCase{"CrLfSplitAfterTheAnswer", "\r\n", true}),
                         [](const testing::TestParamInfo<LineEndCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace kel

// Server faults during a session, over every protocol: a server that closes, stalls past
// the data timeout, sends a record that does not decode, one of a channel nobody asked
// for, one dated days or hours ahead, heartbeats, a short packet or an oversized record,
// an xfer packet the client cannot take, never finishes its handshake, breaks a frame or
// sends an alert. The session goes on or reconnects after RECONNECT, and the files hold
// every sample from the requested start on exactly once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "acquisition_protocols.h"
#include "support/text_count.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    int timeout;         // the group's data timeout
    const char* logged;  // a text the log must hold (empty: none)
    const char* absent;  // a text it must not hold (empty: none)
    int sessions = 0;    // connections the engine makes (0: not checked)
    bool silent = false; // Silent mode of the status view
    // Records before the stream stalls past the timeout (0: it does not).
    int stallAfter = 0;
    // Samples per record; 412 puts record boundaries off the whole seconds of a request,
    // so that every reconnect gets a record again.
    int recordSamples = 400;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

// The start of the per-block line of ABC's BHZ: the network only from miniSEED records.
std::string BlockLine(const Protocol& protocol) {
    const bool miniSeed = &protocol == &kSeed || &protocol == &kSeed4 || &protocol == &kLiss;
    return (miniSeed ? "XX." : "") + std::string(" ABC  BHZ  ") + protocol.shownLcode() + "  ";
}

using Param = std::tuple<const Protocol*, Backend, FaultCase>;

class FaultsTest : public ::testing::TestWithParam<Param> {};

TEST_P(FaultsTest, SessionGoesOnOrReconnectsAndEverySampleIsStoredOnce) {
    const auto& [protocolRow, backend, c] = GetParam();
    const Protocol& protocol = *protocolRow;
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES " +
                       protocol.sitechan("ABC", "BHZ", 20)),
              "");
    // Ten minutes up to one before now: lag below 900 s, FLASH stays 60 s (three records).
    const double from = RecentBackfillStart();
    const double end = from + 540;
    const int record = c.recordSamples;
    const std::string commands = rig.dir().File("commands.txt");
    std::vector<std::string> more = protocol.versionArgs();
    more.insert(more.end(), {"--log-commands", commands});
    more.insert(more.end(), c.simArgs.begin(), c.simArgs.end());
    const int port = scenario.StartSim(StreamArgs(
        protocol.type, protocol.station("ABC", "BHZ", 20).c_str(), record, from, end, more));
    ASSERT_GT(port, 0);
    rig.WriteSettings(OneChannelGroup(protocol, port, c.timeout));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    rig.board().SetSilentMode(c.silent);
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = SampleFrom(from, kRate);
    const int64_t last = EndSampleBefore(end, kRate, record);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate, 90)) << rig.Logs();
    const std::string lcode = protocol.shownLcode();
    const ChannelIdentity identity{"ABC", lcode, "BHZ"};
    EXPECT_TRUE(scenario.WaitForWrittenFile(identity));
    EXPECT_EQ(rig.Stop(), 0);

    EXPECT_EQ(VerifyIndexAgainstFiles(rig.Rows("ABC", "BHZ"), rig.dataDir(),
                                      SimSeries("ABC", "BHZ", kRate, first, last), true),
              "");
    const std::string logs = rig.Logs();
    if (*c.logged) {
        EXPECT_NE(logs.find(c.logged), std::string::npos) << c.logged << "\n" << logs;
    }
    if (*c.absent) {
        EXPECT_EQ(logs.find(c.absent), std::string::npos) << c.absent << "\n" << logs;
    }
    if (c.sessions > 0) {
        EXPECT_EQ(Count(logs, FormatText("Connected to server: 127.0.0.1 (%s:", protocol.type)),
                  static_cast<size_t>(c.sessions))
            << logs;
    }
    if (c.stallAfter > 0) {
        // The silence writes the last two records (FLASH 60 s holds two of 20 s).
        const double bufStart = from + (c.stallAfter - 2) * 20.0;
        const std::string line =
            FormatText("]Flash buffer: XX.ABC.BHZ.%s %.3f:%s 40.000 sec (3200 b)#", lcode.c_str(),
                       bufStart, util_dttostr(bufStart, 0).c_str());
        EXPECT_NE(logs.find(line), std::string::npos) << line;
    }
    if (protocol.seedLink4) {
        EXPECT_NE(ReadFile(commands).find("SLPROTO 4.0\r\n"), std::string::npos);
        EXPECT_TRUE(protocol.asksFrom(ReadFile(commands), from)) << ReadFile(commands);
    }
    if (&protocol == &kIsi) {
        // Each new request asks from where the stored data end: the windows' begins rise.
        const std::string sent = ReadFile(commands);
        double previous = 0;
        for (size_t at = sent.find("type=1007 abc.bhz.00 "); at != std::string::npos;
             at = sent.find("type=1007 abc.bhz.00 ", at + 1)) {
            const double begin = std::atof(sent.c_str() + at + 21);
            EXPECT_GT(begin, previous) << sent;
            previous = begin;
        }
    }

    // Silent mode stops the per-block texts, not the storage.
    const auto row = rig.board().Row(identity);
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE(row->fileText.empty());
    if (c.silent) {
        EXPECT_EQ(rig.board().BlockText(), "");
        EXPECT_EQ(row->timeText, "---------");
    } else {
        EXPECT_TRUE(rig.board().BlockText().starts_with(BlockLine(protocol)))
            << rig.board().BlockText();
        EXPECT_EQ(row->rateText, "20.0");
    }
}

const FaultCase kSeedFaults[] = {
    // Closed between records: no flush, the next session continues the same buffer.
    {"ServerCloses", {"--close-after", "10"}, 2, "Connection closed (server: 127.0.0.1)#", ""},
    // Silent past the data timeout: every buffer is flushed, then a new session.
    {"ServerStalls", {"--stall-after", "20:4"}, 2, "TIMEOUT: 127.0.0.1 (seed:", "", 0, false, 20},
    // Heartbeats, or a byte now and then, are no data: the data timeout still ends the
    // session and flushes.
    {"StallsWithHeartbeats",
     {"--stall-after", "20:600", "--stall-with", "keepalives", "--faults-on", "1"},
     2,
     "TIMEOUT: 127.0.0.1 (seed:",
     "",
     0,
     false,
     20},
    {"StallsWithATrickle",
     {"--stall-after", "20:600", "--stall-with", "trickle", "--faults-on", "1"},
     2,
     "TIMEOUT: 127.0.0.1 (seed:",
     "",
     0,
     false,
     20},
    {"CorruptRecord",
     {"--corrupt-at", "5"},
     2,
     "ERROR:SEED: Incorrect data in steim2-SEED format (XX.ABC.BHZ.00)!",
     "DATA IN FUTURE"},
    {"UnrequestedChannel",
     {"--foreign-at", "5"},
     2,
     "Not found requested NET.STA.CHAN.LC in packet (XX.ABC.ZZZ.00)!",
     ""},
    // Control bytes and line ends in the codes reach the log as escapes, not raw.
    {"ControlBytesInCodes",
     {"--control-codes-at", "5"},
     2,
     "SEED:: Not found requested NET.STA.CHAN.LC in packet "
     "(\\xff\\x7f.\\x1b[2J\\x07.\\x0d\\x0aZ.00)!",
     "\x1b"},
    // Refused, and the next session's request does not jump to it.
    {"RecordTwoDaysAhead",
     {"--future-at", "5", "--close-after", "10"},
     2,
     "ERROR: DATA IN FUTURE ABC.BHZ.00",
     ""},
    {"Heartbeats", {"--heartbeat-every", "4"}, 2, "HEARTBEAT received", "ERROR:"},
    {"SilentMode", {}, 2, "Flash buffer: ", "", 0, true},
    // Every reconnect asks from a whole second inside a record; the server sends that
    // record again, and what the channel holds already is dropped from it.
    {"ServerClosesEveryFewRecords",
     {"--close-after", "4"},
     2,
     "Connection closed (server: 127.0.0.1)#",
     "",
     0,
     false,
     0,
     412},
    // One short packet or one record longer than the longest a packet carries: the reader
    // finds the next packet head, and the stream goes on.
    {"ShortPacket", {"--short-at", "5"}, 2, "ERROR: SEED:300 bytes skipped to the next packet", ""},
    {"OversizedRecord",
     {"--oversized-at", "5"},
     2,
     "ERROR:SEED: Record length 8192 larger than the packet (XX.ABC.BHZ.00)!",
     "Incorrect data"},
    // Handshakes that never finish: the attempt fails within the timeout and the worker
    // reconnects after RECONNECT.
    {"SilentHello",
     {"--bad-hello", "silent", "--faults-on", "1"},
     2,
     "ERROR: SEED:No answer within 2 sec from -> 127.0.0.1",
     ""},
    {"OneLineHello",
     {"--bad-hello", "one-line", "--faults-on", "1"},
     2,
     "ERROR: SEED:No answer within 2 sec from -> 127.0.0.1",
     ""},
    {"ControlBytesInTheHelloAnswer",
     {"--bad-hello", "control", "--faults-on", "1"},
     2,
     "ERROR: SEED:Bad answer from "
     "127.0.0.1->ERROR\\x1b]0;title\\x07\\x1b[2J\\x7f\\xff\\x0dforged\\x0d\\x0a",
     "\x1b"},
    {"EndlessHello",
     {"--bad-hello", "endless", "--faults-on", "1"},
     2,
     "ERROR: SEED:Answer longer than 512 bytes from -> 127.0.0.1",
     ""},
    // A record two hours ahead just before a stall: held apart, it goes with the session,
    // and the request after the reconnect and the resume time stay with the clock.
    {"RecordHoursAheadBeforeAStall",
     {"--future-at", "12:7200", "--stall-after", "11:4", "--faults-on", "1"},
     2,
     "TIMEOUT: 127.0.0.1 (seed:",
     "DATA IN FUTURE"},
};

// SeedLink 4 with miniSEED 3 records: the faults of a SeedLink 3 server that the packets
// of 4 can carry; a packet cut short leaves no head to find the next by, so the client
// starts a new connection.
const FaultCase kSeed4Faults[] = {
    {"ServerCloses", {"--close-after", "10"}, 2, "Connection closed (server: 127.0.0.1)#", ""},
    {"ServerStalls", {"--stall-after", "20:4"}, 2, "TIMEOUT: 127.0.0.1 (seed:", "", 0, false, 20},
    {"CorruptRecord",
     {"--corrupt-at", "5"},
     2,
     "ERROR:SEED: Incorrect data in miniSEED 3 record, encoding 11",
     "DATA IN FUTURE"},
    {"UnrequestedChannel",
     {"--foreign-at", "5"},
     2,
     "Not found requested NET.STA.CHAN.LC in packet (XX.ABC.ZZZ.00)!",
     ""},
    {"RecordTwoDaysAhead",
     {"--future-at", "5", "--close-after", "10"},
     2,
     "ERROR: DATA IN FUTURE ABC.BHZ.00",
     ""},
    {"Heartbeats", {"--heartbeat-every", "4"}, 2, "HEARTBEAT received", "ERROR:"},
    {"ServerClosesEveryFewRecords",
     {"--close-after", "4"},
     2,
     "Connection closed (server: 127.0.0.1)#",
     "",
     0,
     false,
     0,
     412},
    {"ShortPacket",
     {"--short-at", "5", "--faults-on", "1"},
     2,
     "ERROR: SEED:no SeedLink 4 packet head",
     ""},
    {"OneLineHello",
     {"--bad-hello", "one-line", "--faults-on", "1"},
     2,
     "ERROR: SEED:No answer within 2 sec from -> 127.0.0.1",
     ""},
};

const FaultCase kLissFaults[] = {
    // A LISS stream has no packet head: after a few undecodable records a new connection.
    {"ShortRecord",
     {"--short-at", "5", "--faults-on", "1"},
     2,
     "ERROR: LISS:3 undecodable records in a row from -> 127.0.0.1; reconnecting",
     ""},
    {"ControlBytesInCodes",
     {"--control-codes-at", "5"},
     2,
     "LISS:: Not found requested NET.STA.CHAN.LC in packet "
     "(\\xff\\x7f.\\x1b[2J\\x07.\\x0d\\x0aZ.00)!",
     "\x1b"},
};

// The 27 packets come in two connections: the first fails at its 20th (or ends after it).
const FaultCase kIsiFaults[] = {
    {"CloseInTheMiddleOfAFrame",
     {"--isi-fault", "close-mid-frame@20"},
     1,
     "TIMEOUT: 127.0.0.1 (isi:",
     "",
     2},
    {"BadMagic", {"--isi-fault", "bad-magic@20"}, 1, "Check and flash buffer", "", 2},
    {"PayloadAboveTheBuffer", {"--isi-fault", "oversize@20"}, 1, "Check and flash buffer", "", 2},
    {"Signature41", {"--isi-fault", "signature41@20"}, 1, "Check and flash buffer", "", 2},
    // A 40-byte signature is taken: the session goes on.
    {"Signature40", {"--isi-fault", "signature40@20"}, 1, "", "", 1},
    // An alert other than "request complete" ends the session without a flush.
    {"AlertCode5", {"--isi-alert", "5@20"}, 1, "Connection closed (server: 127.0.0.1)", "", 2},
    {"Heartbeats", {"--heartbeat-every", "2"}, 1, "", "", 1},
    {"ServerCloses", {"--close-after", "20"}, 1, "Connection closed (server: 127.0.0.1)", "", 2},
    // An undecodable packet on every connection (a server holding it sends it again): it is
    // passed over with a line, and the session goes on with the packets after it.
    {"PacketWithoutARate",
     {"--isi-fault", "no-rate@1"},
     1,
     " dropped: no sample rate (factor 0, multiplier 1)#",
     "",
     1},
    {"SixteenBitPacket",
     {"--isi-fault", "int16@5"},
     1,
     " dropped: data type 2, not 32-bit integers#",
     "",
     1},
    {"UnknownCompression",
     {"--isi-fault", "compression9@20"},
     1,
     "ERROR: ISI packet ABC.BHZ.00 from 127.0.0.1:",
     "",
     1},
    {"StallsWithHeartbeats",
     {"--stall-after", "20:600", "--stall-with", "keepalives", "--faults-on", "1"},
     1,
     "TIMEOUT: 127.0.0.1 (isi:",
     "",
     2,
     false,
     20},
    {"StallsWithATrickle",
     {"--stall-after", "20:600", "--stall-with", "trickle", "--faults-on", "1"},
     1,
     "TIMEOUT: 127.0.0.1 (isi:",
     "",
     2,
     false,
     20},
};

// Packets of 20 s (400 samples at 20 sps), so that every request time is a packet start.
const FaultCase kXferFaults[] = {
    {"KeepAlivesAndFormatThree",
     {"--heartbeat-every", "3", "--xfer-format3-at", "4"},
     2,
     "Connected to server: 127.0.0.1 (xfer:",
     "ERROR:"},
    // A close between two messages leaves nothing waiting: a time-out, buffers flushed.
    {"ClosesBetweenMessages", {"--close-after", "10"}, 2, "TIMEOUT: 127.0.0.1 (xfer:", "ERROR:"},
    // Inside a message the close is seen at once; the next session continues the buffer.
    {"ClosesInsideAMessage",
     {"--xfer-close-inside", "10"},
     2,
     "Connection closed (server: 127.0.0.1)#",
     "ERROR:"},
    // A packet the client cannot take, as a server sends one it keeps on every
    // connection: dropped alone with its reason, and the session goes on.
    {"OversizedPacket",
     {"--xfer-bad-packet", "error10@6"},
     2,
     "dropped: more data bytes or samples than a packet holds (error 10)#",
     "",
     1},
    {"UnknownCompression",
     {"--xfer-bad-packet", "error11@6"},
     2,
     "dropped: bad byte count, compression or channel word size (error 11)#",
     "",
     1},
    {"MessageLongerThanTheBuffer",
     {"--xfer-bad-packet", "error12@6"},
     2,
     "dropped: message longer than the message buffer (error 12)#",
     "",
     1},
    // Taken, its samples would lie 4295 s ahead in a row of their own.
    {"MicrosecondsOfMoreThanASecond",
     {"--xfer-bad-packet", "usec@6"},
     2,
     "dropped: microseconds of 1000000 or more (error 15)#",
     "",
     1},
    {"Stalls", {"--stall-after", "8:4"}, 2, "TIMEOUT: 127.0.0.1 (xfer:", "ERROR:"},
    {"StallsWithKeepAlives",
     {"--stall-after", "8:600", "--stall-with", "keepalives", "--faults-on", "1"},
     2,
     "TIMEOUT: 127.0.0.1 (xfer:",
     "",
     2,
     false,
     8},
    {"StallsWithATrickle",
     {"--stall-after", "8:600", "--stall-with", "trickle", "--faults-on", "1"},
     2,
     "TIMEOUT: 127.0.0.1 (xfer:",
     "",
     2,
     false,
     8},
};

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param)->name) + "_" + DbName(std::get<1>(info.param)) +
           "_" + std::get<2>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Seed, FaultsTest,
                         ::testing::Combine(::testing::Values(&kSeed),
                                            ::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kSeedFaults)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Seed4, FaultsTest,
                         ::testing::Combine(::testing::Values(&kSeed4),
                                            ::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kSeed4Faults)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Liss, FaultsTest,
                         ::testing::Combine(::testing::Values(&kLiss),
                                            ::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kLissFaults)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Isi, FaultsTest,
                         ::testing::Combine(::testing::Values(&kIsi),
                                            ::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kIsiFaults)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Xfer, FaultsTest,
                         ::testing::Combine(::testing::Values(&kXfer),
                                            ::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kXferFaults)),
                         ParamName);

} // namespace
} // namespace kel::test

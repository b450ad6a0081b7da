// Server faults during a session: a server that closes, stalls past the data timeout,
// sends a record that does not decode, one of a channel nobody asked for, one dated days
// or hours ahead, heartbeats, a short packet or an oversized record, or never finishes
// its HELLO answer. The session goes on or reconnects after RECONNECT, and the files hold
// every sample from the requested start on exactly once.
#include <gtest/gtest.h>

#include <algorithm>

#include "acquisition_scenario.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    int timeout;         // the group's data timeout
    const char* logged;  // a text the log must hold
    const char* absent;  // a text it must not hold (empty: none)
    bool silent = false; // Silent mode of the status view
    // Records before the stream stalls past the timeout (0: it does not).
    int stallAfter = 0;
    // Samples per record; 412 puts record boundaries off the whole seconds of a request,
    // so that every reconnect gets a record again.
    int recordSamples = 400;
    const char* srvType = "seed";
    // One row lies hours ahead (a station clock fault): stored, but not in the series.
    bool rowAhead = false;
};

class FaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultsTest, SessionGoesOnOrReconnectsAndEverySampleIsStoredOnce) {
    const FaultCase& c = GetParam();
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    // Ten minutes up to one before now: lag below 900 s, FLASH stays 60 s (three records).
    const double from = RecentBackfillStart();
    const double end = from + 540;
    const int record = c.recordSamples;
    const std::vector<std::string> args =
        StreamArgs(std::string_view(c.srvType) == "liss" ? "liss" : "seed", "XX.ABC:00:BHZ@20",
                   record, from, end, c.simArgs);
    const int port = scenario.StartSim(args);
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\nTIMEOUT=%d\r\n"
                                 "FLASH=60\r\nSIZEMB=10\r\n",
                                 c.srvType, port, c.timeout));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    rig.board().SetSilentMode(c.silent);
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = SampleFrom(from, kRate);
    const int64_t last = EndSampleBefore(end, kRate, record);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
    const ChannelIdentity identity{"ABC", "00", "BHZ"};
    EXPECT_TRUE(scenario.WaitForWrittenFile(identity));
    rig.Stop();

    std::vector<IndexRow> rows = rig.Rows("ABC", "BHZ");
    const auto ahead = std::partition(rows.begin(), rows.end(),
                                      [&](const IndexRow& row) { return row.tbegin < end; });
    EXPECT_EQ(rows.end() - ahead, c.rowAhead ? 1 : 0);
    rows.erase(ahead, rows.end());
    EXPECT_EQ(VerifyIndexAgainstFiles(rows, rig.dataDir(),
                                      SimSeries("ABC", "BHZ", kRate, first, last), true),
              "");
    const std::string logs = rig.Logs();
    EXPECT_NE(logs.find(c.logged), std::string::npos) << c.logged << "\n" << logs;
    if (*c.absent) {
        EXPECT_EQ(logs.find(c.absent), std::string::npos) << c.absent;
    }

    if (c.stallAfter > 0) {
        // The timeout flush writes the last two records (FLASH 60 s holds two of 20 s).
        const double bufStart = from + (c.stallAfter - 2) * 20.0;
        const std::string line =
            FormatText("]Flash buffer: XX.ABC.BHZ.00 %.3f:%s 40.000 sec (3200 b)#", bufStart,
                       util_dttostr(bufStart, 0).c_str());
        EXPECT_NE(logs.find(line), std::string::npos) << line;
    }

    // Silent mode stops the per-block texts, not the storage.
    const auto row = rig.board().Row(identity);
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE(row->fileText.empty());
    if (c.silent) {
        EXPECT_EQ(rig.board().BlockText(), "");
        EXPECT_EQ(row->timeText, "---------");
    } else {
        EXPECT_TRUE(rig.board().BlockText().starts_with("XX. ABC  BHZ  00  "))
            << rig.board().BlockText();
        EXPECT_EQ(row->rateText, "20.0");
    }
}

const FaultCase kCases[] = {
    // Closed between records: no flush, the next session continues the same buffer.
    {"ServerCloses", {"--close-after", "10"}, 2, "Connection closed (server: 127.0.0.1)#", ""},
    // Silent past the data timeout: every buffer is flushed, then a new session.
    {"ServerStalls", {"--stall-after", "20:4"}, 2, "TIMEOUT: 127.0.0.1 (seed:", "", false, 20},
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
    // Refused, and the next session's request does not jump to it.
    {"RecordTwoDaysAhead",
     {"--future-at", "5", "--close-after", "10"},
     2,
     "ERROR: DATA IN FUTURE ABC.BHZ.00",
     ""},
    {"Heartbeats", {"--heartbeat-every", "4"}, 2, "HEARTBEAT received", "ERROR:"},
    {"SilentMode", {}, 2, "Flash buffer: ", "", true},
    // Every reconnect asks from a whole second inside a record; the server sends that
    // record again, and what the channel holds already is dropped from it.
    {"ServerClosesEveryFewRecords",
     {"--close-after", "4"},
     2,
     "Connection closed (server: 127.0.0.1)#",
     "",
     false,
     0,
     412},
    // One short packet or one record longer than its packet: the reader finds the next
    // packet head, and the stream goes on.
    {"ShortPacket", {"--short-at", "5"}, 2, "ERROR: SEED:300 bytes skipped to the next packet", ""},
    {"OversizedRecord",
     {"--oversized-at", "5"},
     2,
     "ERROR:SEED: Record length 4096 larger than the packet (XX.ABC.BHZ.00)!",
     "Incorrect data"},
    // A LISS stream has no packet head: after a few undecodable records a new connection.
    {"LissShortRecord",
     {"--short-at", "5", "--faults-on", "1"},
     2,
     "ERROR: LISS:3 undecodable records in a row from -> 127.0.0.1; reconnecting",
     "",
     false,
     0,
     400,
     "liss"},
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
    {"EndlessHello",
     {"--bad-hello", "endless", "--faults-on", "1"},
     2,
     "ERROR: SEED:Answer longer than 512 bytes from -> 127.0.0.1",
     ""},
    // A record two hours ahead just before a stall: stored, but the request after the
    // reconnect and the resume time stay with the clock.
    {"RecordHoursAheadBeforeAStall",
     {"--future-at", "12:7200", "--stall-after", "11:4", "--faults-on", "1"},
     2,
     "TIMEOUT: 127.0.0.1 (seed:",
     "DATA IN FUTURE",
     false,
     0,
     400,
     "seed",
     true},
};

INSTANTIATE_TEST_SUITE_P(Seed, FaultsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test

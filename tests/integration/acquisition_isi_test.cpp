// ISI servers end to end: the simulator's ISI side as a process, the engine in-process.
// Every sample arrives in the files and FILELIST rows, with both packet codings, for
// segment and disk-loop channels across an hour boundary; a restart asks only for what is
// missing; faults of the transport make a new session that goes on where the last one
// stopped; a refusing server is retried and the worker still stops at shutdown.
#include <gtest/gtest.h>

#include "acquisition_scenario.h"
#include "support/text_count.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

struct Coding {
    const char* name;
    std::vector<std::string> simArgs;
};

using Param = std::tuple<Backend, Coding>;

class IsiEndToEndTest : public ::testing::TestWithParam<Param> {};

TEST_P(IsiEndToEndTest, StoredSamplesEqualTheGeneratedOnes) {
    const auto& [backend, coding] = GetParam();
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                       "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00'),('DEF','HHZ',100,'10')"),
              "");
    const double from = kBeforeHour;
    const double end = kBeforeHour + 4500;
    std::vector<std::string> args{"--protocol", "isi", "--station", "XX.ABC:00:BHZ,BHN@20",
                                  "--station", "XX.DEF:10:HHZ@100", "--backfill-from",
                                  FormatText("%.0f", from), "--end", FormatText("%.0f", end),
                                  "--heartbeat-every", "7",
                                  // The last buffers are flushed when the silence after
                                  // --end outlasts the I/O time-out of the handshake.
                                  "--isi-timeout", "3000"};
    args.insert(args.end(), coding.simArgs.begin(), coding.simArgs.end());
    const int port = scenario.StartSim(args);
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText(
        "[SYSTEM]\r\nGROUPS=2\r\nRECONNECT=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=isi\r\nPORT=%d\r\n"
        "TIMEOUT=5\r\nFLASH=60\r\nSIZEMB=10\r\n"
        "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ,BHN\r\nFILE=BHN\r\n"
        // The location code of an isi channel may come in its channel token.
        "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XX\r\nCHAN=HHZ10\r\n",
        port));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int r = 412;
    const struct {
        int group;
        const char* station;
        const char* channel;
        double rate;
    } channels[] = {{1, "ABC", "BHZ", 20}, {1, "ABC", "BHN", 20}, {2, "DEF", "HHZ", 100}};
    for (const auto& c : channels) {
        const int64_t last = EndSampleBefore(end, c.rate, r);
        EXPECT_TRUE(scenario.WaitForResume(c.group, c.channel, last / c.rate)) << c.channel << "\n"
                                                                               << rig.Logs();
    }
    EXPECT_EQ(rig.Stop(), 0);
    for (const auto& c : channels) {
        SCOPED_TRACE(c.channel);
        // Channels start at the requested time: the packet that holds it is cut to it.
        EXPECT_EQ(scenario.Verify(c.station, c.channel, c.rate, SampleFrom(from, c.rate),
                                  EndSampleBefore(end, c.rate, r)),
                  "");
    }
    for (const IndexRow& row : rig.Rows("ABC", "BHN"))
        EXPECT_EQ(row.cpath, "ABC/ABC_BHN_00.DAT");
    ASSERT_FALSE(rig.Rows("DEF", "HHZ").empty());
    EXPECT_TRUE(rig.Rows("DEF", "HHZ")[0].cpath.ends_with("-HHZ_10.DEF"));
    const auto segments = rig.Rows("ABC", "BHZ");
    ASSERT_GE(segments.size(), 2u);
    EXPECT_TRUE(segments[0].cpath.starts_with("ABC/13/")) << segments[0].cpath;
    EXPECT_FALSE(segments.back().cpath.starts_with("ABC/13/")) << segments.back().cpath;
    // One session did it all.
    EXPECT_EQ(Count(rig.Logs(), "Connected to server: 127.0.0.1 (isi:"), 1u);
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(BackendName(std::get<0>(info.param))) + std::get<1>(info.param).name;
}

const Coding kCodings[] = {
    {"Differences", {"--isi-compression", "diffs"}},
    {"BigEndian", {"--isi-compression", "none", "--isi-order", "1"}},
    {"HostOrder", {"--isi-compression", "none", "--isi-order", "0"}},
};

INSTANTIATE_TEST_SUITE_P(Sqlite, IsiEndToEndTest,
                         ::testing::Combine(::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kCodings)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Postgres, IsiEndToEndTest,
                         ::testing::Combine(::testing::Values(Backend::kPostgres),
                                            ::testing::Values(kCodings[0], kCodings[1])),
                         ParamName);

// Faults: records of 20 s, ten minutes up to one before now.
constexpr double kRate = 20;
constexpr int kPacket = 400;

// The settings of one ISI group for ABC's BHZ from the simulator on port.
std::string IsiGroup(int port, int reconnect, int timeout) {
    return FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=%d\r\n"
                      "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                      "SERVER=127.0.0.1\r\nSRV_TYPE=isi\r\nPORT=%d\r\nTIMEOUT=%d\r\n"
                      "FLASH=60\r\nSIZEMB=10\r\n",
                      reconnect, port, timeout);
}

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    const char* logged; // a text the log must hold ("" none)
    int sessions;       // connections the engine makes (0: do not check)
};

class IsiFaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(IsiFaultsTest, ANewSessionGoesOnWhereTheLastStoppedAndEverySampleIsStoredOnce) {
    const FaultCase& c = GetParam();
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = RecentBackfillStart();
    const double end = from + 540;
    const std::string commands = rig.dir().File("commands.txt");
    std::vector<std::string> args =
        StreamArgs("isi", "XX.ABC:00:BHZ@20", kPacket, from, end,
                   {"--log-commands", commands, "--isi-timeout", "2000"});
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    const int port = scenario.StartSim(args);
    ASSERT_GT(port, 0);
    rig.WriteSettings(IsiGroup(port, 1, 1));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = FirstSampleAt(from, kRate, kPacket);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate, 90)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    if (*c.logged) {
        EXPECT_NE(logs.find(c.logged), std::string::npos) << c.logged << "\n" << logs;
    }
    if (c.sessions > 0) {
        EXPECT_EQ(Count(logs, "Connected to server: 127.0.0.1 (isi:"),
                  static_cast<size_t>(c.sessions))
            << logs;
    }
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

// The 27 packets come in two connections: the first fails at its 20th (or ends after it).
const FaultCase kFaults[] = {
    {"CloseInTheMiddleOfAFrame",
     {"--isi-fault", "close-mid-frame@20"},
     "TIMEOUT: 127.0.0.1 (isi:",
     2},
    {"BadMagic", {"--isi-fault", "bad-magic@20"}, "Check and flash buffer", 2},
    {"PayloadAboveTheBuffer", {"--isi-fault", "oversize@20"}, "Check and flash buffer", 2},
    {"Signature41", {"--isi-fault", "signature41@20"}, "Check and flash buffer", 2},
    // A 40-byte signature is taken: the session goes on.
    {"Signature40", {"--isi-fault", "signature40@20"}, "", 1},
    // An alert other than "request complete" ends the session without a flush.
    {"AlertCode5", {"--isi-alert", "5@20"}, "Connection closed (server: 127.0.0.1)", 2},
    {"Heartbeats", {"--heartbeat-every", "2"}, "", 1},
    {"ServerCloses", {"--close-after", "20"}, "Connection closed (server: 127.0.0.1)", 2},
};

INSTANTIATE_TEST_SUITE_P(Isi, IsiFaultsTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IsiSessionTest, AStallPastTheIoTimeoutFlushesEveryBuffer) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = RecentBackfillStart();
    const double end = from + 540;
    // The handshake reply lowers the I/O time-out to 2 s; the stall lasts 8.
    const int port =
        scenario.StartSim(StreamArgs("isi", "XX.ABC:00:BHZ@20", kPacket, from, end,
                                     {"--isi-timeout", "2000", "--stall-after", "20:8"}));
    ASSERT_GT(port, 0);
    rig.WriteSettings(IsiGroup(port, 1, 60));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t first = FirstSampleAt(from, kRate, kPacket);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate, 90)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_NE(
        logs.find(FormatText("TIMEOUT: 127.0.0.1 (isi:%d:60). Check and flash buffer...#", port)),
        std::string::npos)
        << logs;
    // FLASH 60 s holds two packets of 20 s: the last two before the stall are flushed.
    const double bufStart = from + 18 * 20.0;
    const std::string line = FormatText("]Flash buffer: XX.ABC.BHZ.00 %.3f:%s 40.000 sec (3200 b)#",
                                        bufStart, util_dttostr(bufStart, 0).c_str());
    EXPECT_NE(logs.find(line), std::string::npos) << line;
}

TEST(IsiSessionTest, ARefusingServerIsRetriedAndTheWorkerStopsWithinTheBudget) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = RecentBackfillStart();
    const double end = from + 200;
    const int port = scenario.StartSim(
        StreamArgs("isi", "XX.ABC:00:BHZ@20", kPacket, from, end, {"--isi-refuse", "3"}));
    ASSERT_GT(port, 0);
    // The data timeout of 1 s is also the wait between connection attempts.
    rig.WriteSettings(IsiGroup(port, 30, 1));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    // Two buffers of two packets are written; the last packet stays buffered.
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", (last - 2 * kPacket) / kRate, 60)) << rig.Logs();
    const std::string output = scenario.sim()->Output();
    EXPECT_EQ(Count(output, "connected\n"), 4u) << output;
    // Within one session: the attempts are inside the open.
    EXPECT_EQ(Count(rig.Logs(), "Connected to server: 127.0.0.1 (isi:"), 1u);
    EXPECT_EQ(rig.Stop(), 0);

    // A server that is not there at all: the open retries until the stop, which still ends
    // the worker in time.
    scenario.StopSim();
    ASSERT_EQ(rig.Restart({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(rig.Stop(), 0);
}

TEST(IsiRestartTest, ARestartInTheMiddleOfABackfillAsksOnlyForWhatIsMissing) {
    for (const Backend backend : {Backend::kSqlite, Backend::kPostgres}) {
        SCOPED_TRACE(BackendName(backend));
        AcquisitionScenario scenario(backend);
        EngineRig& rig = scenario.rig();
        ASSERT_EQ(rig.error(), "");
        ASSERT_EQ(
            rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
            "");
        const double from = kBeforeHour;
        const double end = kBeforeHour + 3600;
        const int r = 412;
        const std::string commands = rig.dir().File("commands.txt");
        const std::vector<std::string> stream{"--protocol",      "isi",
                                              "--station",       "XX.ABC:00:BHZ@20",
                                              "--backfill-from", FormatText("%.0f", from),
                                              "--end",           FormatText("%.0f", end),
                                              "--log-commands",  commands};
        std::vector<std::string> stalling = stream;
        stalling.insert(stalling.end(), {"--stall-after", "100:60"});
        ASSERT_GT(scenario.StartSim(stalling), 0);
        const std::string settings =
            "[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
            "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
            "SERVER=127.0.0.1\r\nSRV_TYPE=isi\r\nPORT=%d\r\nTIMEOUT=30\r\nFLASH=60\r\n"
            "SIZEMB=10\r\n";
        rig.WriteSettings(FormatText(settings.c_str(), scenario.sim()->port()));
        ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
        ASSERT_EQ(rig.Start(), 1);
        // Two buffers written, 21 packets buffered when the stall begins: the first packet,
        // cut to the requested start, leaves room for one more in the first buffer.
        const int64_t first = SampleFrom(from, kRate);
        const int64_t written = FirstSampleAt(from, kRate, r) + int64_t{2 * 39 + 1} * r;
        ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", written / kRate)) << rig.Logs();
        EXPECT_EQ(rig.Stop(), 0);
        scenario.StopSim();
        const long resume = scenario.ResumeTime(1, "BHZ");
        EXPECT_EQ(resume, static_cast<long>(written / kRate));

        // This time the silence after --end ends the session soon.
        std::vector<std::string> resumed = stream;
        resumed.insert(resumed.end(), {"--isi-timeout", "3000"});
        ASSERT_GT(scenario.StartSim(resumed), 0);
        rig.WriteSettings(FormatText(settings.c_str(), scenario.sim()->port()) +
                          FormatText("BHZ=%ld\r\n", resume));
        ASSERT_EQ(rig.Restart(), "");
        ASSERT_EQ(rig.Start(), 1);
        const int64_t last = EndSampleBefore(end, kRate, r);
        ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
        EXPECT_EQ(rig.Stop(), 0);
        // The second request begins where the stored data end.
        EXPECT_NE(ReadFile(commands).find(FormatText("type=1007 abc.bhz.00 %.6f -4.000000",
                                                     static_cast<double>(written) / kRate)),
                  std::string::npos)
            << ReadFile(commands);
        // Nothing lost and nothing twice.
        EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    }
}

} // namespace
} // namespace kel::test

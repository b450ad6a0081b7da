// Xfer servers end to end: the simulator serves its xfer side as a process, the engine
// stores the samples, and every sample read back through the FILELIST rows equals the
// one the simulator generated: 16- and 32-bit channels, plain in both word orders and
// difference coded, segment and disk-loop channels, SQLite and PostgreSQL; an 80 sps
// channel in contiguous rows; server faults; a restart mid-backfill; a stop while the
// server keeps failing the request.
#include <gtest/gtest.h>

#include <algorithm>

#include "acquisition_scenario.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

// Samples per packet the simulator sends by default: what 1024 data bytes always hold.
int PacketSamples(const char* compression) {
    return std::string_view(compression) == "0" ? 256 : 512;
}

std::string XferGroups(int port, int timeout, std::string_view groups) {
    return FormatText("[SYSTEM]\r\nRECONNECT=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=xfer\r\nPORT=%d\r\n"
                      "TIMEOUT=%d\r\nFLASH=60\r\nSIZEMB=10\r\n",
                      port, timeout) +
           std::string(groups);
}

std::vector<IndexRow> SortedRows(EngineRig& rig, const char* station, const char* channel) {
    std::vector<IndexRow> rows = rig.Rows(station, channel);
    std::sort(rows.begin(), rows.end(),
              [](const IndexRow& a, const IndexRow& b) { return a.tbegin < b.tbegin; });
    return rows;
}

struct Format {
    const char* name;
    const char* compression;
    const char* order;
};

constexpr Format kFormats[] = {
    {"PlainBigEndian", "0", "big"},
    {"PlainLittleEndian", "0", "little"},
    {"Differences", "1", "big"},
};

using Param = std::tuple<Backend, Format>;

class XferEndToEndTest : public ::testing::TestWithParam<Param> {};

TEST_P(XferEndToEndTest, StoredSamplesEqualTheGeneratedOnes) {
    const auto [backend, format] = GetParam();
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                       "('ABC','BHZ',20,'??'),('ABC','BHN',20,'??'),('ABC','BHE',20,'??'),"
                       "('DEF','HHZ',100,'??')"),
              "");
    const double from = kBeforeHour;
    // 75 minutes: every segment channel fills its first file and starts a second one.
    const double end = kBeforeHour + 4500;
    const int port = scenario.StartSim(
        {"--protocol", "xfer", "--xfer-compression", format.compression, "--order", format.order,
         "--xfer-short", "BHN,HHZ", "--station", "XX.ABC:BHZ,BHN,BHE@20", "--station",
         "XX.DEF:HHZ@100", "--backfill-from", FormatText("%.0f", from), "--end",
         FormatText("%.0f", end)});
    ASSERT_GT(port, 0);
    rig.WriteSettings(XferGroups(port, 5,
                                 "GROUPS=2\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nCHAN=BHZ,BHN,BHE\r\n"
                                 "FILE=BHN\r\n"
                                 "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XX\r\nCHAN=HHZ\r\n"));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int p = PacketSamples(format.compression);
    const struct {
        int group;
        const char* station;
        const char* channel;
        double rate;
    } channels[] = {{1, "ABC", "BHZ", 20},
                    {1, "ABC", "BHN", 20},
                    {1, "ABC", "BHE", 20},
                    {2, "DEF", "HHZ", 100}};
    for (const auto& c : channels) {
        const int64_t last = EndSampleBefore(end, c.rate, p);
        EXPECT_TRUE(scenario.WaitForResume(c.group, c.channel, last / c.rate)) << c.channel << "\n"
                                                                               << rig.Logs();
    }
    rig.Stop();

    for (const auto& c : channels) {
        SCOPED_TRACE(c.channel);
        // The packet that holds the requested start is cut to it.
        const int64_t first = SampleFrom(from, c.rate);
        const int64_t last = EndSampleBefore(end, c.rate, p);
        EXPECT_EQ(scenario.Verify(c.station, c.channel, c.rate, first, last), "");
    }
    for (const IndexRow& row : rig.Rows("ABC", "BHN")) {
        EXPECT_EQ(row.cpath, "ABC/ABC_BHN.DAT");
        EXPECT_FALSE(row.lcode.has_value() && *row.lcode != "??") << *row.lcode;
    }
    const auto segments = SortedRows(rig, "ABC", "BHZ");
    ASSERT_GE(segments.size(), 2u);
    EXPECT_TRUE(segments[0].cpath.starts_with("ABC/13/20170727-135")) << segments[0].cpath;
    const auto row = rig.board().Row({"ABC", "??", "BHN"});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fileText, "ABC_BHN.DAT (DL)");
    EXPECT_EQ(row->rateText, "20.0");
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(BackendName(std::get<0>(info.param))) + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Formats, XferEndToEndTest,
                         ::testing::Combine(::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kFormats)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Postgres, XferEndToEndTest,
                         ::testing::Combine(::testing::Values(Backend::kPostgres),
                                            ::testing::Values(kFormats[0], kFormats[2])),
                         ParamName);

class XferRateTest : public ::testing::TestWithParam<Backend> {};

// 12500 microseconds per sample: blocks that span exactly their samples continue each
// other, so the buffers fill and the rows meet without gaps.
TEST_P(XferRateTest, EightySamplesPerSecondMakeContiguousRows) {
    AcquisitionScenario scenario(GetParam());
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                       "('GHI','HHZ',80,'??')"),
              "");
    const double rate = 80;
    const double from = kBeforeHour;
    const double end = kBeforeHour + 1000;
    const int port =
        scenario.StartSim({"--protocol", "xfer", "--station", "XX.GHI:HHZ@80", "--backfill-from",
                           FormatText("%.0f", from), "--end", FormatText("%.0f", end)});
    ASSERT_GT(port, 0);
    rig.WriteSettings(
        XferGroups(port, 3, "GROUPS=1\r\n[GROUP1]\r\nSTATION=GHI\r\nNETWORK=XX\r\nCHAN=HHZ\r\n"));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t first = SampleFrom(from, rate);
    const int64_t last = EndSampleBefore(end, rate, 512);
    ASSERT_TRUE(scenario.WaitForResume(1, "HHZ", last / rate)) << rig.Logs();
    const auto status = rig.board().Row({"GHI", "??", "HHZ"});
    rig.Stop();

    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->rateText, "80.0");
    EXPECT_EQ(scenario.Verify("GHI", "HHZ", rate, first, last), "");
    // The rows meet each other and span every sample: a block that claimed less time
    // than its samples would leave a gap before the next one and start a row of its own.
    const auto rows = SortedRows(rig, "GHI", "HHZ");
    ASSERT_FALSE(rows.empty());
    EXPECT_NEAR(rows.front().tbegin, first / rate, 1e-6);
    double spanned = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            ASSERT_NEAR(rows[i - 1].tbegin + rows[i - 1].tqty, rows[i].tbegin, 1e-6);
        }
        ASSERT_DOUBLE_EQ(rows[i].sps, rate);
        spanned += rows[i].tqty;
    }
    EXPECT_NEAR(spanned, (last - first) / rate, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Db, XferRateTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// Packets of 20 s (400 samples at 20 sps), so that every request time is a packet start.
constexpr double kRate = 20;
constexpr int kPacket = 400;

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    const char* logged; // a text the log must hold
};

class XferFaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(XferFaultsTest, SessionGoesOnOrReconnectsAndEverySampleIsStoredOnce) {
    const FaultCase& c = GetParam();
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'??')"),
              "");
    // Ten minutes up to one before now: lag below 900 s, FLASH stays 60 s.
    const double from = RecentBackfillStart();
    const double end = from + 540;
    const int port =
        scenario.StartSim(StreamArgs("xfer", "XX.ABC:BHZ@20", kPacket, from, end, c.simArgs));
    ASSERT_GT(port, 0);
    rig.WriteSettings(
        XferGroups(port, 2, "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = FirstSampleAt(from, kRate, kPacket);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
    EXPECT_TRUE(scenario.WaitForWrittenFile({"ABC", "??", "BHZ"}));
    rig.Stop();

    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_NE(logs.find(c.logged), std::string::npos) << c.logged << "\n" << logs;
    EXPECT_EQ(logs.find("ERROR:"), std::string::npos) << logs;
    // The block line of an xfer block: no network, no location code.
    EXPECT_TRUE(rig.board().BlockText().starts_with(" ABC  BHZ  ??  ")) << rig.board().BlockText();
}

const FaultCase kCases[] = {
    {"KeepAlivesAndFormatThree",
     {"--heartbeat-every", "3", "--xfer-format3-at", "4"},
     "Connected to server: 127.0.0.1 (xfer:"},
    // A close between two messages leaves nothing waiting: a time-out, buffers flushed.
    {"ClosesBetweenMessages", {"--close-after", "10"}, "TIMEOUT: 127.0.0.1 (xfer:"},
    // Inside a message the close is seen at once; the next session continues the buffer.
    {"ClosesInsideAMessage",
     {"--xfer-close-inside", "10"},
     "Connection closed (server: 127.0.0.1)#"},
    // Refused, the session ends without a flush and the next one asks from that packet.
    {"OversizedPacket", {"--xfer-oversize-at", "6"}, "Connection closed (server: 127.0.0.1)#"},
    {"Stalls", {"--stall-after", "8:4"}, "TIMEOUT: 127.0.0.1 (xfer:"},
};

INSTANTIATE_TEST_SUITE_P(Xfer, XferFaultsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that ends the data with status 1: the session ends without a flush, so the
// last buffer stays unwritten while every later session ends the same way.
TEST(XferEndOfData, EndsTheSessionWithoutAFlush) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'??')"),
              "");
    const double from = RecentBackfillStart();
    const int port = scenario.StartSim(
        StreamArgs("xfer", "XX.ABC:BHZ@20", kPacket, from, from + 200, {"--xfer-end-status", "1"}));
    ASSERT_GT(port, 0);
    rig.WriteSettings(
        XferGroups(port, 2, "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    // Ten packets; FLASH 60 s writes them two by two, the last two stay buffered.
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", from + 160)) << rig.Logs();
    const std::string closed = "Connection closed (server: 127.0.0.1)#";
    ASSERT_TRUE(WaitUntil([&] { return Count(rig.Logs(), closed) >= 3; }, 30)) << rig.Logs();
    rig.Stop();

    EXPECT_EQ(scenario.ResumeTime(1, "BHZ"), static_cast<long>(from + 160));
    const int64_t first = FirstSampleAt(from, kRate, kPacket);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, first + 8 * kPacket), "");
    EXPECT_EQ(rig.Logs().find("TIMEOUT:"), std::string::npos) << rig.Logs();
}

// The request of a session as the simulator logged it: the begin seconds of its first
// channel (the 64-byte body of one station and channel).
int32_t RequestedBegin(const std::string& path) {
    const std::string bytes = ReadFile(path);
    if (bytes.size() < 4 + 64)
        return -1;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 4 + 48;
    return static_cast<int32_t>(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 |
                                p[3]);
}

class XferRestartTest : public ::testing::TestWithParam<Backend> {};

TEST_P(XferRestartTest, ARestartMidBackfillAsksOnlyForWhatIsMissing) {
    AcquisitionScenario scenario(GetParam());
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'??')"),
              "");
    const double from = kBeforeHour;
    const double end = kBeforeHour + 3600;
    const std::vector<std::string> stream = StreamArgs("xfer", "XX.ABC:BHZ@20", kPacket, from, end);
    std::vector<std::string> stalling = stream;
    stalling.insert(stalling.end(), {"--stall-after", "100:60"});
    const std::string groups = "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nCHAN=BHZ\r\n";
    ASSERT_GT(scenario.StartSim(stalling), 0);
    rig.WriteSettings(XferGroups(scenario.sim()->port(), 30, groups));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    // During the backfill a buffer takes 40 packets (16000 samples): after 100 packets two
    // buffers are written and 20 packets wait in the buffer when the stream stalls.
    const int64_t first = FirstSampleAt(from, kRate, kPacket);
    const int64_t written = first + int64_t{80} * kPacket;
    const long resume = static_cast<long>(written / kRate);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", written / kRate)) << rig.Logs();
    rig.Stop();
    scenario.StopSim();
    EXPECT_EQ(scenario.ResumeTime(1, "BHZ"), resume);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, written), "");

    const std::string requests = rig.dir().File("requests.bin");
    std::vector<std::string> logged = stream;
    logged.insert(logged.end(), {"--log-commands", requests});
    ASSERT_GT(scenario.StartSim(logged), 0);
    rig.WriteSettings(
        XferGroups(scenario.sim()->port(), 3, groups + FormatText("BHZ=%ld\r\n", resume)));
    ASSERT_EQ(rig.Restart(), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
    rig.Stop();

    EXPECT_EQ(RequestedBegin(requests), resume);
    // Every sample once: the resume time is a packet start, nothing comes twice.
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
}

INSTANTIATE_TEST_SUITE_P(Db, XferRestartTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return std::string(BackendName(info.param)); });

// A server that accepts every connection but answers the request with status 13: the
// worker connects again and again, and a stop ends it within the wait budget.
TEST(XferShutdown, AStopDuringReconnectAttemptsEndsTheWorker) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'??')"),
              "");
    const int port = scenario.StartSim(
        {"--protocol", "xfer", "--station", "XX.ABC:BHZ@20", "--xfer-config-status", "13"});
    ASSERT_GT(port, 0);
    rig.WriteSettings(
        XferGroups(port, 5, "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"));
    ASSERT_EQ(rig.Load(), "");
    ASSERT_EQ(rig.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        return scenario.sim()->Output().find("client 4 connected") != std::string::npos;
    })) << scenario.sim()->Output();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(rig.engine().xferPauseUnit.load(), 1);
    EXPECT_NE(rig.Logs().find("Couldn't connect to server: 127.0.0.1 (xfer:"), std::string::npos);
}

} // namespace
} // namespace kel::test

// Xfer sessions beyond the scenarios every protocol runs (acquisition_end_to_end_test,
// acquisition_faults_test, acquisition_restart_test): an 80 sps channel in contiguous
// rows, a server that ends the data, a stop while the server keeps failing the request.
#include <gtest/gtest.h>

#include "acquisition_protocols.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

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
        FormatText("[SYSTEM]\r\nRECONNECT=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=xfer\r\nPORT=%d\r\n"
                   "TIMEOUT=3\r\nFLASH=60\r\nSIZEMB=10\r\n"
                   "GROUPS=1\r\n[GROUP1]\r\nSTATION=GHI\r\nNETWORK=XX\r\nCHAN=HHZ\r\n",
                   port));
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
    const auto rows = scenario.SortedRows("GHI", "HHZ");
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
                         [](const auto& info) { return DbName(info.param); });

// Packets of 20 s (400 samples at 20 sps), so that every request time is a packet start.
constexpr double kRate = 20;
constexpr int kPacket = 400;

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
    rig.WriteSettings(OneChannelGroup(kXfer, port, 2));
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
    rig.WriteSettings(OneChannelGroup(kXfer, port, 5));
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

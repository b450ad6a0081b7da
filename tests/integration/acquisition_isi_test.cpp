// ISI sessions beyond the scenarios every protocol runs (acquisition_end_to_end_test,
// acquisition_faults_test, acquisition_restart_test): a stall past the I/O time-out of the
// handshake flushes every buffer; a refusing server is retried and the worker still stops
// at shutdown.
#include <gtest/gtest.h>

#include "acquisition_protocols.h"
#include "support/text_count.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

// Records of 20 s, ten minutes up to one before now.
constexpr double kRate = 20;
constexpr int kPacket = 400;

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
    rig.WriteSettings(OneChannelGroup(kIsi, port, 60));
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
    rig.WriteSettings(OneChannelGroup(kIsi, port, 1, 30));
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

} // namespace
} // namespace kel::test

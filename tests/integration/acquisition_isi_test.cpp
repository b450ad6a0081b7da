// ISI sessions beyond the scenarios every protocol runs (acquisition_end_to_end_test,
// acquisition_faults_test, acquisition_restart_test): a stall past the I/O time-out, which
// the handshake cannot stretch, flushes every buffer; a refusing server is retried and the
// worker still stops at shutdown; packets above the buffer size are stored whole; an
// acknowledgement without end fails the open.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "acquisition_protocols.h"
#include "support/text_count.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

// Records of 20 s, ten minutes up to one before now.
constexpr double kRate = 20;
constexpr int kPacket = 400;

TEST(IsiSessionTest, AStallPastTheHeldIoTimeoutFlushesEveryBuffer) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = RecentBackfillStart();
    const double end = from + 540;
    // The handshake reply asks for an hour: a silent server would go unnoticed. It is held
    // to the group's TIMEOUT, raised to the 30 s minimum; the stall lasts 33.
    const int port =
        scenario.StartSim(StreamArgs("isi", "XX.ABC:00:BHZ@20", kPacket, from, end,
                                     {"--isi-timeout", "3600000", "--stall-after", "20:33"}));
    ASSERT_GT(port, 0);
    rig.WriteSettings(OneChannelGroup(kIsi, port, 10));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t first = FirstSampleAt(from, kRate, kPacket);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate, 150)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_NE(logs.find(FormatText("ISI: handshake of 127.0.0.1:%d asked for an I/O time-out of "
                                   "3600000 ms, 30000 ms used#",
                                   port)),
              std::string::npos)
        << logs;
    EXPECT_NE(
        logs.find(FormatText("TIMEOUT: 127.0.0.1 (isi:%d:10). Check and flash buffer...#", port)),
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

// A difference-coded packet may hold more samples than a channel buffer: every one of them
// is stored, and the next packet does not leave a gap behind it.
TEST(IsiSessionTest, PacketsAboveTheBufferSizeAreStoredWhole) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(
        rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',100,'00')"), "");
    // Five packets of 20000 samples (200 s each), the last a hundred seconds before now.
    constexpr int kLarge = 20000;
    const double now = static_cast<double>(std::time(nullptr));
    const double from = std::floor((now - 1100) / 200) * 200;
    const double end = from + 1000;
    const int port = scenario.StartSim(StreamArgs("isi", "XX.ABC:00:BHZ@100", kLarge, from, end));
    ASSERT_GT(port, 0);
    rig.WriteSettings(OneChannelGroup(kIsi, port, 60));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t first = SampleFrom(from, 100);
    const int64_t last = EndSampleBefore(end, 100, kLarge);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", (last - 1) / 100.0, 120)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", 100, first, last), "");
    EXPECT_EQ(rig.Logs().find("Bad block"), std::string::npos) << rig.Logs();
}

struct AckCase {
    const char* name;
    const char* mode;
};

class IsiAcknowledgementFaultTest : public ::testing::TestWithParam<AckCase> {};

// An acknowledgement without end (entries or heartbeats) fails the open in bounded time
// and memory; the next connection stores everything.
TEST_P(IsiAcknowledgementFaultTest, FailsTheOpenAndTheNextSessionStoresEverything) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = RecentBackfillStart();
    const double end = from + 540;
    const int port =
        scenario.StartSim(StreamArgs("isi", "XX.ABC:00:BHZ@20", kPacket, from, end,
                                     {"--isi-ack", GetParam().mode, "--faults-on", "1"}));
    ASSERT_GT(port, 0);
    rig.WriteSettings(OneChannelGroup(kIsi, port, 1));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t first = SampleFrom(from, kRate);
    const int64_t last = EndSampleBefore(end, kRate, kPacket);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate, 120)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_EQ(Count(logs, FormatText("Couldn't connect to server: 127.0.0.1 (isi:%d:1)#", port)),
              1u)
        << logs;
}

INSTANTIATE_TEST_SUITE_P(Modes, IsiAcknowledgementFaultTest,
                         ::testing::Values(AckCase{"EndlessEntries", "flood"},
                                           AckCase{"EndlessHeartbeats", "heartbeats"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test

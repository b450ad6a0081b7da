// A backlog's tail: a server that has sent everything it holds of a past stretch and then
// stays silent leaves the last partial buffer of every channel; it is written about a
// second into the silence, long before the data timeout, whatever the protocol.
#include <gtest/gtest.h>

#include <string>

#include "acquisition_protocols.h"

namespace kel::test {
namespace {

class BacklogTailTest : public ::testing::TestWithParam<const Protocol*> {};

TEST_P(BacklogTailTest, IsStoredWithinSecondsOfTheSilenceNotAtTheDataTimeout) {
    const Protocol& protocol = *GetParam();
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES " +
                       protocol.sitechan("ABC", "HHZ", 100) + "," +
                       protocol.sitechan("ABC", "HHN", 100)),
              "");
    // Nine minutes of data ending a minute behind the clock, more than FLASH: the server
    // then stays silent with the connection open.
    const double from = RecentBackfillStart();
    const double end = from + 540;
    const int port = scenario.StartSim(
        StreamArgs(protocol.type, protocol.station("ABC", "HHZ,HHN", 100).c_str(), 412, from, end));
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=60\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\n%sNETWORK=XX\r\nCHAN=HHZ,HHN\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\nTIMEOUT=40\r\n"
                                 "FLASH=20\r\nSIZEMB=100\r\n",
                                 protocol.lcodeLine().c_str(), protocol.type, port));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t last = EndSampleBefore(end, 100, 412);
    // The resume time is whole seconds, truncated: it reaches the last sample's time. The
    // wait ends well before the data timeout would write the tail.
    for (const char* channel : {"HHZ", "HHN"})
        EXPECT_TRUE(scenario.WaitForResume(1, channel, (last - 1) / 100.0, 20)) << channel << "\n"
                                                                                << rig.Logs();
    const std::string logs = rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(logs.find("Check and flash buffer"), std::string::npos) << logs;
    const int64_t first =
        protocol.cutsToTheRequest ? SampleFrom(from, 100) : FirstSampleAt(from, 100, 412);
    for (const char* channel : {"HHZ", "HHN"})
        EXPECT_EQ(scenario.Verify("ABC", channel, 100, first, last), "") << channel;
}

INSTANTIATE_TEST_SUITE_P(Protocols, BacklogTailTest,
                         ::testing::Values(&kSeed, &kLiss, &kIsi, &kXfer),
                         [](const auto& info) { return std::string(info.param->name); });

} // namespace
} // namespace kel::test

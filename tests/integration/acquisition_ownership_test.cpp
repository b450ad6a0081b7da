// Two servers that both stream a channel: only the server whose group asks for it fills
// that channel; the other server's records of it are passed over like those of a channel
// nobody asked for.
#include <gtest/gtest.h>

#include "acquisition_scenario.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;

TEST(ChannelOwnershipTest, ChannelOfOneServersGroupHoldsOnlyThatServersSamples) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                       "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00')"),
              "");
    const double from = kBeforeHour;
    const double end = kBeforeHour + 600;
    const std::vector<std::string> span = {"--backfill-from", FormatText("%.0f", from), "--end",
                                           FormatText("%.0f", end)};
    std::vector<std::string> owner = {"--protocol",       "liss",   "--station",
                                      "XX.ABC:00:BHZ@20", "--seed", "1"};
    owner.insert(owner.end(), span.begin(), span.end());
    const int ownerPort = scenario.StartSim(owner);
    ASSERT_GT(ownerPort, 0);
    // The other server carries the same BHZ with other samples, beside its own BHN.
    std::vector<std::string> other = {"--protocol",           "liss",   "--station",
                                      "XX.ABC:00:BHZ,BHN@20", "--seed", "2"};
    other.insert(other.end(), span.begin(), span.end());
    SimProcess otherSim(KEL_SIM_BINARY, other, rig.dir().File("other_sim.out"));
    ASSERT_GT(otherSim.port(), 0) << otherSim.Output();

    // A LISS server sends its whole stream again on every connection: no reconnect while
    // the test runs.
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=2\r\nRECONNECT=30\r\n"
                                 "TIMEOUT=5\r\nFLASH=60\r\nSIZEMB=10\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=liss\r\nPORT=%d\r\n"
                                 "[GROUP2]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHN\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=liss\r\nPORT=%d\r\n",
                                 ownerPort, otherSim.port()));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 2);

    const int r = RecordSamples("steim2");
    const int64_t first = FirstSampleAt(from, kRate, r);
    const int64_t last = EndSampleBefore(end, kRate, r);
    EXPECT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
    EXPECT_TRUE(scenario.WaitForResume(2, "BHN", last / kRate)) << rig.Logs();
    rig.Stop();

    // Every BHZ sample once, and the owner's: overlapping rows or the other server's
    // values fail the check.
    EXPECT_EQ(VerifyIndexAgainstFiles(rig.Rows("ABC", "BHZ"), rig.dataDir(),
                                      SimSeries("ABC", "BHZ", kRate, first, last, 1), true),
              "");
    EXPECT_EQ(VerifyIndexAgainstFiles(rig.Rows("ABC", "BHN"), rig.dataDir(),
                                      SimSeries("ABC", "BHN", kRate, first, last, 2), true),
              "");
    EXPECT_NE(
        rig.Logs().find("LISS:: Not found requested NET.STA.CHAN.LC in packet (XX.ABC.BHZ.00)!"),
        std::string::npos);
}

} // namespace
} // namespace kel::test

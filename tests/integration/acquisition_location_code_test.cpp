// Location codes as SeedLink users write them: a group with LCODE=-- asks the server for
// the empty location code with "--" and stores the records that come without one.
#include <gtest/gtest.h>

#include "acquisition_protocols.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;
constexpr int kRecord = 400;

TEST(LocationCodeTest, SeedLinkGroupWithDashesStoresTheRecordsWithoutALocationCode) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    // "--" is the empty code everywhere but on the wire: the rate comes from the row
    // without a location code.
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS) VALUES ('ABC','BHZ',20)"), "");
    const double from = RecentBackfillStart();
    const double end = from + 240;
    const std::string commands = rig.dir().File("commands.txt");
    const int port = scenario.StartSim(
        StreamArgs("seed", "XX.ABC:BHZ@20", kRecord, from, end, {"--log-commands", commands}));
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=--\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=2\r\n"
                                 "FLASH=60\r\nSIZEMB=10\r\n",
                                 port));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = SampleFrom(from, kRate);
    const int64_t last = EndSampleBefore(end, kRate, kRecord);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", (last - 1) / kRate, 60)) << rig.Logs();
    EXPECT_TRUE(scenario.WaitForWrittenFile({"ABC", "--", "BHZ"}));
    EXPECT_EQ(rig.Stop(), 0);

    EXPECT_NE(ReadFile(commands).find("SELECT --BHZ.D\r\n"), std::string::npos)
        << ReadFile(commands);
    const std::string logs = rig.Logs();
    EXPECT_EQ(Count(logs, "Not found requested"), 0u) << logs;
    const std::vector<IndexRow> rows = rig.Rows("ABC", "BHZ");
    ASSERT_FALSE(rows.empty());
    for (const IndexRow& row : rows) {
        EXPECT_TRUE(!row.lcode || row.lcode->empty() || *row.lcode == "??") << *row.lcode;
        EXPECT_EQ(row.cpath.find("--"), std::string::npos) << row.cpath;
    }
    EXPECT_EQ(VerifyIndexAgainstFiles(rows, rig.dataDir(),
                                      SimSeries("ABC", "BHZ", kRate, first, last), true),
              "");
}

} // namespace
} // namespace kel::test

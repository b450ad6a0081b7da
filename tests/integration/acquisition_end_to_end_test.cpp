// Acquisition end to end: the simulator backfills two stations across an hour boundary,
// the engine stores them, and every sample read back through the FILELIST rows equals the
// sample the simulator generated, for segment and disk-loop channels, in every record
// encoding and byte order, over SeedLink and LISS, on SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "acquisition_scenario.h"

namespace kel::test {
namespace {

struct Format {
    const char* name;
    const char* protocol; // simulator protocol and server type
    const char* encoding;
    const char* order;
};

constexpr Format kFormats[] = {
    {"SeedLinkSteim1", "seed", "steim1", "big"},
    {"SeedLinkSteim2", "seed", "steim2", "big"},
    {"SeedLinkInt32Big", "seed", "int32", "big"},
    {"SeedLinkInt32Little", "seed", "int32", "little"},
    {"LissSteim2", "liss", "steim2", "big"},
    {"LissSteim1Little", "liss", "steim1", "little"},
};

using Param = std::tuple<Backend, Format>;

class EndToEndTest : public ::testing::TestWithParam<Param> {};

TEST_P(EndToEndTest, StoredSamplesEqualTheGeneratedOnes) {
    const auto [backend, format] = GetParam();
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                       "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00'),('ABC','BHE',20,'00'),"
                       "('DEF','HHZ',100,'??')"),
              "");
    const double from = kBeforeHour;
    // 75 minutes: every segment channel fills its first file and starts a second one.
    const double end = kBeforeHour + 4500;
    const int port = scenario.StartSim(
        {"--protocol", format.protocol, "--encoding", format.encoding, "--order", format.order,
         "--station", "XX.ABC:00:BHZ,BHN,BHE@20", "--station", "XX.DEF:HHZ@100", "--backfill-from",
         FormatText("%.0f", from), "--end", FormatText("%.0f", end)});
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText(
        "[SYSTEM]\r\nGROUPS=2\r\nRECONNECT=%d\r\nSERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\n"
        "TIMEOUT=5\r\nFLASH=60\r\nSIZEMB=10\r\n"
        "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ,BHN,BHE\r\nFILE=BHN\r\n"
        "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XX\r\nCHAN=HHZ\r\n",
        // A LISS server sends its whole stream again on every connection: no reconnect
        // while the test runs.
        std::string_view(format.protocol) == "liss" ? 30 : 1, format.protocol, port));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int r = RecordSamples(format.encoding);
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
        // The resume time is whole seconds, truncated: it reaches the last sample's time.
        const int64_t last = EndSampleBefore(end, c.rate, r);
        EXPECT_TRUE(scenario.WaitForResume(c.group, c.channel, (last - 1) / c.rate))
            << c.channel << "\n"
            << rig.Logs();
    }
    rig.Stop();

    for (const auto& c : channels) {
        SCOPED_TRACE(c.channel);
        // SeedLink channels start at the requested time; a LISS server sends what it has.
        const int64_t first = std::string_view(format.protocol) == "liss"
                                  ? FirstSampleAt(from, c.rate, r)
                                  : SampleFrom(from, c.rate);
        const int64_t last = EndSampleBefore(end, c.rate, r);
        EXPECT_EQ(scenario.Verify(c.station, c.channel, c.rate, first, last), "");
    }
    // BHN went into its disk loop; BHZ into hourly segments, a second one after the first
    // had its hour, in the directory of that later hour.
    for (const IndexRow& row : rig.Rows("ABC", "BHN"))
        EXPECT_EQ(row.cpath, "ABC/ABC_BHN_00.DAT");
    const auto segments = rig.Rows("ABC", "BHZ");
    ASSERT_GE(segments.size(), 2u);
    // Stored relative to the (absolute) data directory.
    EXPECT_TRUE(segments[0].cpath.starts_with("ABC/13/20170727-135")) << segments[0].cpath;
    EXPECT_FALSE(segments[1].cpath.starts_with("ABC/13/")) << segments[1].cpath;
    const auto row = rig.board().Row({"ABC", "00", "BHN"});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fileText, "ABC_BHN_00.DAT (DL)");
    EXPECT_EQ(row->rateText, "20.0");
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(BackendName(std::get<0>(info.param))) + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Formats, EndToEndTest,
                         ::testing::Combine(::testing::Values(Backend::kSqlite),
                                            ::testing::ValuesIn(kFormats)),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(Postgres, EndToEndTest,
                         ::testing::Combine(::testing::Values(Backend::kPostgres),
                                            ::testing::Values(kFormats[1], kFormats[4])),
                         ParamName);

} // namespace
} // namespace kel::test

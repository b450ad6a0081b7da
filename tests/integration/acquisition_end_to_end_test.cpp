// Acquisition end to end: the simulator backfills two stations across an hour boundary,
// the engine stores them, and every sample read back through the FILELIST rows equals the
// sample the simulator generated, for segment and disk-loop channels, in every record
// encoding, byte order and SeedLink record length, over SeedLink, LISS, ISI and xfer, on
// SQLite and PostgreSQL.
#include <gtest/gtest.h>

#include "acquisition_protocols.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

// A protocol with one record coding.
struct Coding {
    const char* name;
    const Protocol* protocol;
    std::vector<std::string> simArgs;
    int recordSamples;
};

const Coding kCodings[] = {
    {"SeedSteim1", &kSeed, {"--encoding", "steim1", "--order", "big"}, 412},
    {"SeedSteim2", &kSeed, {"--encoding", "steim2", "--order", "big"}, 412},
    {"SeedInt32Big", &kSeed, {"--encoding", "int32", "--order", "big"}, 112},
    {"SeedInt32Little", &kSeed, {"--encoding", "int32", "--order", "little"}, 112},
    // Records longer than 512 bytes, each whole in one packet, holding more samples than a
    // 512-byte one can; and two lengths in turn on one connection.
    {"SeedSteim2Records4096", &kSeed, {"--encoding", "steim2", "--record-bytes", "4096"}, 3772},
    {"SeedInt32Records1024",
     &kSeed,
     {"--encoding", "int32", "--order", "little", "--record-bytes", "1024"},
     240},
    {"SeedSteim1Records512And4096",
     &kSeed,
     {"--encoding", "steim1", "--record-bytes", "512,4096"},
     412},
    {"LissSteim2", &kLiss, {"--encoding", "steim2", "--order", "big"}, 412},
    {"LissSteim1Little", &kLiss, {"--encoding", "steim1", "--order", "little"}, 412},
    // ISI packets of the simulator's default 412 samples; heartbeats between them.
    {"IsiDifferences", &kIsi, {"--isi-compression", "diffs", "--heartbeat-every", "7"}, 412},
    {"IsiBigEndian",
     &kIsi,
     {"--isi-compression", "none", "--isi-order", "1", "--heartbeat-every", "7"},
     412},
    {"IsiHostOrder",
     &kIsi,
     {"--isi-compression", "none", "--isi-order", "0", "--heartbeat-every", "7"},
     412},
    // Xfer packets of what 1024 data bytes always hold; BHN and HHZ in 16-bit words.
    {"XferPlainBigEndian",
     &kXfer,
     {"--xfer-compression", "0", "--order", "big", "--xfer-short", "BHN,HHZ"},
     256},
    {"XferPlainLittleEndian",
     &kXfer,
     {"--xfer-compression", "0", "--order", "little", "--xfer-short", "BHN,HHZ"},
     256},
    {"XferDifferences",
     &kXfer,
     {"--xfer-compression", "1", "--order", "big", "--xfer-short", "BHN,HHZ"},
     512},
};

void PrintTo(const Coding& coding, std::ostream* out) {
    *out << coding.name;
}

// DEF's HHZ: an ISI channel names its location code in its channel token.
const char* DefLcode(const Protocol& protocol) {
    return &protocol == &kIsi ? "10" : "";
}

using Param = std::tuple<Coding, Backend>;

class EndToEndTest : public ::testing::TestWithParam<Param> {};

TEST_P(EndToEndTest, StoredSamplesEqualTheGeneratedOnes) {
    const auto& [coding, backend] = GetParam();
    const Protocol& protocol = *coding.protocol;
    const std::string defLcode = DefLcode(protocol);
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(
        rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES " +
                 protocol.sitechan("ABC", "BHZ", 20) + "," + protocol.sitechan("ABC", "BHN", 20) +
                 "," + protocol.sitechan("ABC", "BHE", 20) +
                 FormatText(",('DEF','HHZ',100,'%s')", defLcode.empty() ? "??" : defLcode.c_str())),
        "");
    const double from = kBeforeHour;
    // 75 minutes: every segment channel fills its first file and starts a second one.
    const double end = kBeforeHour + 4500;
    std::vector<std::string> args{
        "--protocol",      protocol.type,
        "--station",       protocol.station("ABC", "BHZ,BHN,BHE", 20),
        "--station",       defLcode.empty() ? "XX.DEF:HHZ@100" : "XX.DEF:10:HHZ@100",
        "--backfill-from", FormatText("%.0f", from),
        "--end",           FormatText("%.0f", end)};
    args.insert(args.end(), coding.simArgs.begin(), coding.simArgs.end());
    const int port = scenario.StartSim(args);
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText(
        "[SYSTEM]\r\nGROUPS=2\r\nRECONNECT=%d\r\nSERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\n"
        "TIMEOUT=5\r\nFLASH=60\r\nSIZEMB=10\r\n"
        "[GROUP1]\r\nSTATION=ABC\r\n%sNETWORK=XX\r\nCHAN=BHZ,BHN,BHE\r\nFILE=BHN\r\n"
        "[GROUP2]\r\nSTATION=DEF\r\nNETWORK=XX\r\nCHAN=HHZ%s\r\n",
        // A LISS server sends its whole stream again on every connection: no reconnect
        // while the test runs.
        &protocol == &kLiss ? 30 : 1, protocol.type, port, protocol.lcodeLine().c_str(),
        defLcode.c_str()));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int r = coding.recordSamples;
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
    EXPECT_EQ(rig.Stop(), 0);

    for (const auto& c : channels) {
        SCOPED_TRACE(c.channel);
        const int64_t first =
            protocol.cutsToTheRequest ? SampleFrom(from, c.rate) : FirstSampleAt(from, c.rate, r);
        const int64_t last = EndSampleBefore(end, c.rate, r);
        EXPECT_EQ(scenario.Verify(c.station, c.channel, c.rate, first, last), "");
    }
    // BHN went into its disk loop; BHZ into hourly segments, a second one after the first
    // had its hour, in the directory of that later hour.
    const std::string loop = "ABC_BHN" + protocol.fileSuffix() + ".DAT";
    for (const IndexRow& row : rig.Rows("ABC", "BHN")) {
        EXPECT_EQ(row.cpath, "ABC/" + loop);
        EXPECT_EQ(row.lcode.value_or(protocol.shownLcode()), protocol.shownLcode());
    }
    const std::vector<IndexRow> segments = scenario.SortedRows("ABC", "BHZ");
    ASSERT_GE(segments.size(), 2u);
    // Stored relative to the (absolute) data directory.
    EXPECT_TRUE(segments.front().cpath.starts_with("ABC/13/20170727-135"))
        << segments.front().cpath;
    EXPECT_FALSE(segments.back().cpath.starts_with("ABC/13/")) << segments.back().cpath;
    const auto def = rig.Rows("DEF", "HHZ");
    ASSERT_FALSE(def.empty());
    const std::string defFile = defLcode.empty() ? "-HHZ.DEF" : "-HHZ_" + defLcode + ".DEF";
    EXPECT_TRUE(def[0].cpath.ends_with(defFile)) << def[0].cpath;
    const auto row = rig.board().Row({"ABC", protocol.shownLcode(), "BHN"});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fileText, loop + " (DL)");
    EXPECT_EQ(row->rateText, "20.0");
    if (&protocol == &kIsi) {
        // One session did it all: the end of the data is no fault of the transport.
        EXPECT_EQ(Count(rig.Logs(), "Connected to server: 127.0.0.1 (isi:"), 1u);
    }
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + DbName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, EndToEndTest,
                         ::testing::Combine(::testing::ValuesIn(kCodings),
                                            ::testing::Values(Backend::kSqlite)),
                         ParamName);
// One coding of each protocol with and one without differences or Steim frames.
INSTANTIATE_TEST_SUITE_P(Postgres, EndToEndTest,
                         ::testing::Combine(::testing::Values(kCodings[1], kCodings[7], kCodings[9],
                                                              kCodings[10], kCodings[12],
                                                              kCodings[14]),
                                            ::testing::Values(Backend::kPostgres)),
                         ParamName);

} // namespace
} // namespace kel::test

// Server faults during a session: a server that closes, stalls past the data timeout,
// sends a record that does not decode, one of a channel nobody asked for, one dated two
// days ahead, or heartbeats. The session goes on or reconnects after RECONNECT, and the
// files hold every sample exactly once. Records hold 20 s of data here, so that every
// request time is a record boundary and no record is sent twice.
#include <gtest/gtest.h>

#include <ctime>

#include "acquisition_scenario.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;
constexpr int kRecord = 400;

struct FaultCase {
    const char* name;
    std::vector<std::string> simArgs;
    int timeout;         // the group's data timeout
    const char* logged;  // a text the log must hold
    const char* absent;  // a text it must not hold (empty: none)
    bool silent = false; // Silent mode of the status view
    // Records before the stream stalls past the timeout (0: it does not).
    int stallAfter = 0;
};

class FaultsTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultsTest, SessionGoesOnOrReconnectsAndEverySampleIsStoredOnce) {
    const FaultCase& c = GetParam();
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    // Ten minutes up to one before now: lag below 900 s, FLASH stays 60 s (three records).
    const double now = static_cast<double>(std::time(nullptr));
    const double from = std::floor((now - 600) / 20) * 20;
    const double end = from + 540;
    std::vector<std::string> args{"--station",
                                  "XX.ABC:00:BHZ@20",
                                  "--record-samples",
                                  std::to_string(kRecord),
                                  "--backfill-from",
                                  FormatText("%.0f", from),
                                  "--end",
                                  FormatText("%.0f", end)};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    const int port = scenario.StartSim(args);
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=%d\r\n"
                                 "FLASH=60\r\nSIZEMB=10\r\n",
                                 port, c.timeout));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    rig.board().SetSilentMode(c.silent);
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = FirstSampleAt(from, kRate, kRecord);
    const int64_t last = EndSampleBefore(end, kRate, kRecord);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
    // The flush shows its file after it stored the resume time; the stop must not race it.
    const ChannelIdentity identity{"ABC", "00", "BHZ"};
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto row = rig.board().Row(identity);
            return row && row->fileMode == FileCellMode::kWritten;
        },
        10));
    rig.Stop();

    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_NE(logs.find(c.logged), std::string::npos) << c.logged << "\n" << logs;
    if (*c.absent) {
        EXPECT_EQ(logs.find(c.absent), std::string::npos) << c.absent;
    }

    if (c.stallAfter > 0) {
        // The timeout flush writes the last two records (FLASH 60 s holds two of 20 s).
        const double bufStart = from + (c.stallAfter - 2) * 20.0;
        const std::string line =
            FormatText("]Flash buffer: XX.ABC.BHZ.00 %.3f:%s 40.000 sec (3200 b)#", bufStart,
                       util_dttostr(bufStart, 0).c_str());
        EXPECT_NE(logs.find(line), std::string::npos) << line;
    }

    // Silent mode stops the per-block texts, not the storage.
    const auto row = rig.board().Row(identity);
    ASSERT_TRUE(row.has_value());
    EXPECT_FALSE(row->fileText.empty());
    if (c.silent) {
        EXPECT_EQ(rig.board().BlockText(), "");
        EXPECT_EQ(row->timeText, "---------");
    } else {
        EXPECT_TRUE(rig.board().BlockText().starts_with("XX. ABC  BHZ  00  "))
            << rig.board().BlockText();
        EXPECT_EQ(row->rateText, "20.0");
    }
}

const FaultCase kCases[] = {
    // Closed between records: no flush, the next session continues the same buffer.
    {"ServerCloses", {"--close-after", "10"}, 2, "Connection closed (server: 127.0.0.1)#", ""},
    // Silent past the data timeout: every buffer is flushed, then a new session.
    {"ServerStalls", {"--stall-after", "20:4"}, 2, "TIMEOUT: 127.0.0.1 (seed:", "", false, 20},
    {"CorruptRecord",
     {"--corrupt-at", "5"},
     2,
     "ERROR:SEED: Incorrect data in steim2-SEED format (XX.ABC.BHZ.00)!",
     "DATA IN FUTURE"},
    {"UnrequestedChannel",
     {"--foreign-at", "5"},
     2,
     "Not found requested NET.STA.CHAN.LC in packet (XX.ABC.ZZZ.00)!",
     ""},
    // Refused, and the next session's request does not jump to it.
    {"RecordTwoDaysAhead",
     {"--future-at", "5", "--close-after", "10"},
     2,
     "ERROR: DATA IN FUTURE ABC.BHZ.00",
     ""},
    {"Heartbeats", {"--heartbeat-every", "4"}, 2, "HEARTBEAT received", "ERROR:"},
    {"SilentMode", {}, 2, "Flash buffer: ", "", true},
};

INSTANTIATE_TEST_SUITE_P(Seed, FaultsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test

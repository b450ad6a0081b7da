// A channel whose data cannot be stored (its segment directory is not there to be made)
// shares a server with a disk loop that has room: the loop's data keep flowing in the
// same session, the failing channel is asked for again after a wait that grows while it
// keeps failing, and once it can be stored again it gets all its data.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>
#include <tuple>

#include "acquisition_protocols.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

using Param = std::tuple<const Protocol*, Backend>;

class StoreFaultTest : public ::testing::TestWithParam<Param> {};

constexpr int kRate = 100;
constexpr int kRecord = 100;

// The waits the hold lines of DEF.HHZ in logs name, in order.
std::vector<int> HoldWaits(const std::string& logs) {
    const std::regex held("ERROR: Data of XX\\.DEF\\.HHZ\\.\\S+ not stored; asked for again in "
                          "(\\d+) s, the other channels go on");
    std::vector<int> waits;
    for (std::sregex_iterator it(logs.begin(), logs.end(), held), last; it != last; ++it)
        waits.push_back(std::stoi((*it)[1]));
    return waits;
}

TEST_P(StoreFaultTest, FailingChannelWaitsWhileTheOthersOfItsServerGoOn) {
    const auto& [protocolRow, backend] = GetParam();
    const Protocol& protocol = *protocolRow;
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES " +
                       protocol.sitechan("ABC", "BHN", kRate) + "," +
                       protocol.sitechan("DEF", "HHZ", kRate)),
              "");
    // A backfill of ten minutes, then a record a second in real time.
    const double from = RecentBackfillStart();
    const double caughtUp = from + 480;
    const int port = scenario.StartSim(
        {"--protocol", protocol.type, "--station", protocol.station("ABC", "BHN", kRate),
         "--station", protocol.station("DEF", "HHZ", kRate), "--record-samples",
         std::to_string(kRecord), "--backfill-from", FormatText("%.0f", from)});
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText(
        "[SYSTEM]\r\nGROUPS=2\r\nRECONNECT=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\n"
        "TIMEOUT=30\r\nFLASH=10\r\nSIZEMB=10\r\n"
        "[GROUP1]\r\nSTATION=ABC\r\n%sNETWORK=XX\r\nCHAN=BHN\r\nFILE=BHN\r\n"
        "[GROUP2]\r\nSTATION=DEF\r\n%sNETWORK=XX\r\nCHAN=HHZ\r\n",
        protocol.type, port, protocol.lcodeLine().c_str(), protocol.lcodeLine().c_str()));
    // DEF's segments cannot be made: a plain file stands where their directory goes.
    const std::string blocker = rig.dataDir() + "/DEF";
    std::filesystem::create_directories(rig.dataDir());
    WriteFile(blocker, "not a directory");
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(rig.Start(), 1);

    // The loop's backfill is stored, though DEF fails at its first flush of every session.
    ASSERT_TRUE(scenario.WaitForResume(1, "BHN", caughtUp, 60)) << rig.Logs();
    // DEF is asked for again after 2 s and 4 s (and a reconnect each): in 12 s three
    // sessions, where one ended by each failure would have made ten.
    std::this_thread::sleep_until(started + std::chrono::seconds(12));
    const std::string connected = FormatText("Connected to server: 127.0.0.1 (%s:", protocol.type);
    EXPECT_LE(Count(rig.Logs(), connected), 4u) << rig.Logs();
    EXPECT_GE(HoldWaits(rig.Logs()).size(), 2u) << rig.Logs();
    EXPECT_EQ(scenario.ResumeTime(2, "HHZ"), 0);

    // Once the directory can be made, DEF's next retry stores its data from the start.
    std::filesystem::remove(blocker);
    ASSERT_TRUE(scenario.WaitForResume(2, "HHZ", caughtUp, 90)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);

    const std::string logs = rig.Logs();
    // Each failure is one line, its wait doubling: 2 s, 4 s, ...; one failed write each.
    const std::vector<int> waits = HoldWaits(logs);
    for (size_t i = 0; i < waits.size(); ++i)
        EXPECT_EQ(waits[i], 2 << i) << logs;
    EXPECT_EQ(Count(logs, "ERROR: Couldn't open file ("), waits.size()) << logs;
    EXPECT_EQ(Count(logs, connected), waits.size() + 1) << logs;

    const int64_t first =
        protocol.cutsToTheRequest ? SampleFrom(from, kRate) : FirstSampleAt(from, kRate, kRecord);
    const struct {
        const char* station;
        const char* channel;
    } channels[] = {{"ABC", "BHN"}, {"DEF", "HHZ"}};
    for (const auto& c : channels) {
        SCOPED_TRACE(c.station);
        std::string error;
        const ReferenceSeries reference =
            SimSeries(c.station, c.channel, kRate, first,
                      SampleFrom(static_cast<double>(std::time(nullptr)) + 60, kRate));
        const std::vector<int> covered =
            Coverage(rig.Rows(c.station, c.channel), rig.dataDir(), reference, error);
        EXPECT_EQ(error, "");
        const size_t stored = static_cast<size_t>(SampleFrom(caughtUp, kRate) - first);
        for (size_t k = 0; k < covered.size(); ++k) {
            if (covered[k] > 1 || (k < stored && covered[k] != 1)) {
                ADD_FAILURE() << "sample " << k << " stored " << covered[k] << " times";
                break;
            }
        }
    }
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(std::get<0>(info.param)->name) + "_" + DbName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Protocols, StoreFaultTest,
                         ::testing::Combine(::testing::Values(&kSeed, &kIsi, &kXfer),
                                            ::testing::Values(Backend::kSqlite,
                                                              Backend::kPostgres)),
                         ParamName);

} // namespace
} // namespace kel::test

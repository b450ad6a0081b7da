// A channel whose data cannot be stored (its segment directory cannot be made, or the disk
// is full) shares a server with a disk loop, whose file has its room already: the loop's
// data keep flowing in the same session, the failing channel is asked for again after a
// wait that grows while it keeps failing, and once it can be stored again it gets all its
// data, with no segment file left behind by the failures.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include "acquisition_protocols.h"
#include "support/small_disk.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

// What keeps DEF's segments from being written, and the line its failed write logs.
struct StoreFault {
    const char* name;
    bool fullDisk; // a full tmpfs; else a plain file where DEF's directory goes
    const char* failure;
};
const StoreFault kNoDirectory{"NoDirectory", false, "ERROR: Couldn't open file ("};
const StoreFault kFullDisk{"FullDisk", true, "ERROR: Write to file ("};

using Param = std::tuple<const Protocol*, Backend, const StoreFault*>;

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
    const auto& [protocolRow, backend, fault] = GetParam();
    const Protocol& protocol = *protocolRow;
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    // After the scenario, so that it is unmounted before the rig's directory goes.
    std::unique_ptr<SmallDisk> disk;
    if (fault->fullDisk) {
        disk = std::make_unique<SmallDisk>(rig.dataDir(), "size=24m");
        if (!disk->mounted())
            GTEST_SKIP() << "cannot mount a tmpfs here (needs root with CAP_SYS_ADMIN); the "
                            "NoDirectory cases cover the rest";
    }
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
        "TIMEOUT=30\r\nFLASH=10\r\nSIZEMB=1\r\n"
        "[GROUP1]\r\nSTATION=ABC\r\n%sNETWORK=XX\r\nCHAN=BHN\r\nFILE=BHN\r\n"
        "[GROUP2]\r\nSTATION=DEF\r\n%sNETWORK=XX\r\nCHAN=HHZ\r\n",
        protocol.type, port, protocol.lcodeLine().c_str(), protocol.lcodeLine().c_str()));
    // DEF's segments cannot be written: a plain file stands where their directory goes, or
    // other data fill the disk after the loop's file.
    std::filesystem::create_directories(rig.dataDir() + "/ABC");
    const std::string blocker = rig.dataDir() + (fault->fullDisk ? "/ballast" : "/DEF");
    if (fault->fullDisk) {
        WriteFile(rig.dataDir() + "/ABC/ABC_BHN" + protocol.fileSuffix() + ".DAT",
                  std::string(1048576, '0'));
        WriteFile(blocker, std::string(std::filesystem::space(rig.dataDir()).available, 'b'));
    } else {
        WriteFile(blocker, "not a directory");
    }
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
    EXPECT_EQ(Count(logs, fault->failure), waits.size()) << logs;
    EXPECT_EQ(Count(logs, connected), waits.size() + 1) << logs;

    const int64_t first =
        protocol.cutsToTheRequest ? SampleFrom(from, kRate) : FirstSampleAt(from, kRate, kRecord);
    const struct {
        const char* station;
        const char* channel;
    } channels[] = {{"ABC", "BHN"}, {"DEF", "HHZ"}};
    // The failed writes left no segment file: DEF has just the files its rows name.
    std::set<std::string> named;
    for (const IndexRow& row : rig.Rows("DEF", "HHZ"))
        named.insert(FullPath(rig.dataDir(), row.cpath));
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(rig.dataDir() + "/DEF"))
        if (entry.is_regular_file())
            files.insert(entry.path().string());
    EXPECT_EQ(files, named);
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
    return std::string(std::get<0>(info.param)->name) + "_" + DbName(std::get<1>(info.param)) +
           "_" + std::get<2>(info.param)->name;
}

INSTANTIATE_TEST_SUITE_P(Protocols, StoreFaultTest,
                         ::testing::Combine(::testing::Values(&kSeed, &kIsi, &kXfer),
                                            ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                                            ::testing::Values(&kNoDirectory, &kFullDisk)),
                         ParamName);

} // namespace
} // namespace kel::test

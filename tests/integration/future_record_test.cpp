// One record sent a second time with its times moved into the near future, from the station
// simulator over SeedLink on loopback, during a backfill of hours and in real time (on
// SQLite, and on PostgreSQL for the longest shift): the stored data hold every genuine
// sample once, none of the copy's, and one warning names it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquisition_protocols.h"
#include "acquisition_scenario.h"
#include "support/text_count.h"
#include "util/timefunc.h"

namespace kel::test {
namespace {

struct FutureCase {
    const char* name;
    int shift;       // seconds the copy lies after its own record
    double lag;      // seconds the stream starts before now
    double duration; // seconds of data the stream holds
    bool realtime;   // paced at the sample rate instead of as fast as read
    int rate;
    int copied; // the data record sent again, moved ahead, just before itself
    Backend backend = Backend::kSqlite;
};

void PrintTo(const FutureCase& c, std::ostream* out) {
    *out << c.name;
}

class FutureRecordTest : public ::testing::TestWithParam<FutureCase> {};

TEST_P(FutureRecordTest, NoGenuineSampleIsLostDoubledOrReplaced) {
    const FutureCase& c = GetParam();
    AcquisitionScenario scenario(c.backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES " +
                       kSeed.sitechan("ABC", "BHZ", c.rate)),
              "");
    const int record = 400;
    const double recordSeconds = static_cast<double>(record) / c.rate;
    const double from =
        std::floor((static_cast<double>(std::time(nullptr)) - c.lag) / recordSeconds) *
        recordSeconds;
    const double end = from + c.duration;
    std::vector<std::string> more{"--future-at", FormatText("%d:%d", c.copied, c.shift),
                                  "--faults-on", "1"};
    if (c.realtime)
        more.emplace_back("--realtime");
    const int port = scenario.StartSim(StreamArgs(
        kSeed.type, kSeed.station("ABC", "BHZ", c.rate).c_str(), record, from, end, more));
    ASSERT_GT(port, 0);
    // The data timeout outlasts a record in real time and flushes once the stream ends.
    rig.WriteSettings(OneChannelGroup(kSeed, port, static_cast<int>(recordSeconds) + 3));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    const int64_t first = SampleFrom(from, c.rate);
    const int64_t last = EndSampleBefore(end, c.rate, record);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", static_cast<double>(last) / c.rate,
                                       static_cast<int>(c.realtime ? c.duration + 60 : 120)))
        << rig.Logs();
    EXPECT_TRUE(scenario.WaitForWrittenFile({"ABC", "00", "BHZ"}));
    EXPECT_EQ(rig.Stop(), 0);

    EXPECT_EQ(scenario.Verify("ABC", "BHZ", c.rate, first, last), "");
    const std::string logs = rig.Logs();
    EXPECT_EQ(Count(logs, "WARNING: Block out of sequence ABC.BHZ.00, beg="), 1u) << logs;
}

const FutureCase kCases[] = {
    // Five hours behind the clock: the copy ends before now, inside data still to come.
    {"BackfillPlus30s", 30, 5 * 3600, 2 * 3600, false, 20, 50},
    {"BackfillPlus120s", 120, 5 * 3600, 2 * 3600, false, 20, 50},
    {"BackfillPlus1h", 3600, 5 * 3600, 2 * 3600, false, 20, 50},
    {"BackfillPlus1hPostgres", 3600, 5 * 3600, 2 * 3600, false, 20, 50, Backend::kPostgres},
    // Seconds behind the clock: the copy ends ahead of it, within the clock tolerance.
    {"RealTimePlus30s", 30, 8, 56, true, 100, 3},
};

INSTANTIATE_TEST_SUITE_P(Seed, FutureRecordTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::test

// FILELIST rows whose numbers the file they name cannot back: the samples the file holds
// are read, at most that many, and the rest or the whole row is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "archive/channel_window.h"
#include "support/engine_rig.h"
#include "util/text.h"

namespace kel::extract {
namespace {

constexpr double kT0 = 1501163940; // 2017-07-27T13:59:00Z
constexpr int kFileSamples = 1024;

// foff counts bytes and firstSample counts samples from the row's start; a sample is a 4-byte
// float.
struct HostileRow {
    const char* name;
    double tqty;
    double sps;
    int64_t foff;
    int64_t firstSample; // of the row at the window's begin
    size_t samples;      // read from the row
    const char* problem;
};

class HostileRowTest : public ::testing::TestWithParam<HostileRow> {};

// Sample i of the file holds the value i, so each value read back tells which place in the file it
// came from.
TEST_P(HostileRowTest, ReadsWhatTheFileHoldsAndReportsTheRow) {
    const HostileRow& c = GetParam();
    test::EngineRig rig;
    ASSERT_EQ(rig.error(), "");
    rig.WriteSettings("[SYSTEM]\r\nGROUPS=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=1\r\n"
                      "[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\nCHAN=BHZ\r\n");
    ASSERT_EQ(rig.Load(), "");
    std::string bytes(4 * kFileSamples, '\0');
    for (int i = 0; i < kFileSamples; ++i) {
        const float v = static_cast<float>(i);
        std::memcpy(bytes.data() + 4 * i, &v, 4);
    }
    std::filesystem::create_directories(rig.dataDir());
    test::WriteFile(rig.dataDir() + "/hostile.dat", bytes);
    // TEND is computed from TQTY, so the row agrees with itself and only the file contradicts it.
    // The %.17g format carries a double through the text unchanged.
    ASSERT_EQ(
        rig.Exec(FormatText("INSERT INTO FILELIST (STA, CH, TBEGIN, TQTY, SPS, TEND, FOFF, "
                            "CPATH, CREATER, DATATYPE) VALUES ('ABC', 'BHZ', %.4f, %.17g, "
                            "%.17g, %.17g, %lld, 'hostile.dat', 'KEL_Harvo', 0)",
                            kT0, c.tqty, c.sps, kT0 + c.tqty, static_cast<long long>(c.foff))),
        "");

    WindowData data;
    // The window opens at firstSample / sps seconds: 4 / 20 is 0.2 s after kT0, and -200 / 20 is
    // 10 s before it, early enough to meet the row of negative duration. A bad row still gives
    // kOk; the complaint goes into data.problems.
    ASSERT_EQ(ReadChannelWindow(rig.store(), ChannelId{"XX", "ABC", "BHZ", ""},
                                kT0 + static_cast<double>(c.firstSample) / c.sps, kT0 + 1e12, data),
              StoreResult::kOk);
    size_t samples = 0;
    // With FOFF 4000 and first sample 4 the first value must be 4000 / 4 + 4 = 1004, which leaves
    // 1024 - 1004 = 20 samples.
    for (const TraceRun& run : data.runs) {
        for (size_t i = 0; i < run.samples.size(); ++i)
            ASSERT_EQ(run.samples[i], static_cast<float>(c.foff / 4 + c.firstSample + samples + i));
        samples += run.samples.size();
    }
    EXPECT_EQ(samples, c.samples);
    // Exactly one problem per row, and it must name the file.
    ASSERT_EQ(data.problems.size(), 1u);
    EXPECT_NE(data.problems[0].find(c.problem), std::string::npos) << data.problems[0];
    EXPECT_NE(data.problems[0].find("hostile.dat"), std::string::npos) << data.problems[0];
}

// The claimed counts are TQTY times SPS: 5e11 * 20 is 10000000000000. For the offset near the top,
// skipping 20 samples adds 80 bytes where only 7 are left before int64_t overflows.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostileRowTest,
    ::testing::Values(
        HostileRow{"TenTrillionSamples", 5e11, 20, 0, 0, kFileSamples,
                   "holds 1024 of the row's samples 0 to 10000000000000"},
        HostileRow{"ADayAt2000Sps", 86400, 2000, 0, 0, kFileSamples,
                   "holds 1024 of the row's samples 0 to 172800000"},
        HostileRow{"OffsetInsideTheFile", 86400, 20, 4000, 4, kFileSamples - 1004,
                   "holds 20 of the row's samples 4 to"},
        HostileRow{"OffsetNearTheTopOfItsType", 10, 20, INT64_MAX - 7, 20, 0,
                   "its FOFF 9223372036854775800 lies past the end of the file (4096 bytes)"},
        HostileRow{"NegativeOffset", 10, 20, -8, 0, 0, "its FOFF -8 is negative"},
        HostileRow{"NegativeDuration", -5, 20, 0, -200, 0, "TQTY -5"},
        HostileRow{"MoreSamplesThanAnOffsetCounts", 1e300, 20, 0, 0, 0, "it claims"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel::extract

// kel_extract's command line and time texts, and the miniSEED records it writes for
// rates a factor alone cannot give, read back by libmseed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "archive/mseed_output.h"
#include "archive/time_text.h"
#include "extract/extract_options.h"
#include "support/temp_dir.h"

#ifdef KEL_HAVE_LIBMSEED
#include <libmseed.h>
#endif

namespace kel::extract {
namespace {

// The rows marked false carry 0 in seconds only as filler, because the test compares seconds only
// where a time was read.
struct TimeCase {
    const char* text;
    bool valid;
    double seconds;
};

class ParseTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ParseTimeTest, ReadsTheUtcForms) {
    const TimeCase c = GetParam();
    const std::optional<double> t = ParseTime(c.text);
    // A mismatch ends the row here. Past this line t is empty exactly for the texts that must be
    // refused, and the check below keeps those from being dereferenced.
    ASSERT_EQ(t.has_value(), c.valid) << c.text;
    if (t) {
        EXPECT_NEAR(*t, c.seconds, 1e-6) << c.text;
    }
}

// The values hang together: 1501113600 is midnight, and 13:59 adds 13 * 3600 + 59 * 60 = 50340,
// which gives 1501163940. February 29 is read in 2016 but refused in 2017, which is no leap year.
// Hour 24, a one-digit month and a letter after the seconds are refused too.
INSTANTIATE_TEST_SUITE_P(Texts, ParseTimeTest,
                         ::testing::Values(TimeCase{"2017-07-27", true, 1501113600},
                                           TimeCase{"2017-07-27T13:59", true, 1501163940},
                                           TimeCase{"2017-07-27 13:59:00.25Z", true, 1501163940.25},
                                           TimeCase{"2016-02-29T00:00:00", true, 1456704000},
                                           TimeCase{"1501163940.5", true, 1501163940.5},
                                           TimeCase{"2017-02-29", false, 0},
                                           TimeCase{"2017-07-27T24:00", false, 0},
                                           TimeCase{"2017-07-27T13:59:00x", false, 0},
                                           TimeCase{"2017-7-27", false, 0}, TimeCase{"", false, 0},
                                           TimeCase{"yesterday", false, 0}));

TEST(IsoTimeTest, RoundsToTheTenThousandthAcrossASecond) {
    EXPECT_EQ(IsoTime(1501163940.0), "2017-07-27T13:59:00.0000Z");
    // 59.99996 seconds round to 60.0000, which must carry through minute and hour to 14:00:00 and
    // never print as second 60.
    EXPECT_EQ(IsoTime(1501163999.99996), "2017-07-27T14:00:00.0000Z");
    EXPECT_EQ(IsoTime(1501163940.05), "2017-07-27T13:59:00.0500Z");
}

// The name becomes part of the gtest name, so it has to be unique and made of letters and digits.
// The error is a fragment, so the message around it may be reworded.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    const char* error; // "" when the words are fine
};

class ExtractOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ExtractOptionsTest, RefusesWhatCannotRun) {
    const OptionsCase& c = GetParam();
    std::vector<std::string> args{"kel_extract"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ExtractOptions o;
    const std::string error = ParseExtractOptions(args, o);
    // Fine command lines need a check of their own: find("") matches at 0 in every string, so the
    // search below would accept any error for them.
    if (*c.error == '\0') {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

const std::vector<std::string> kChannel{"--station", "ABC", "--channel", "BHZ"};
// Puts the station and channel words first, so a row lists only what it is about.
std::vector<std::string> With(std::vector<std::string> more) {
    std::vector<std::string> all = kChannel;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The rows with an empty error must be accepted, one of them without station or channel because it
// asks for the coverage. In EndAtBegin both ends are 100, so an empty window counts as an error.
// In MissingValue --begin is the last word and nothing follows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractOptionsTest,
    ::testing::Values(
        OptionsCase{"Day", With({"--day", "2017-07-27", "ODBC=x", "DATA=/d"}), ""},
        OptionsCase{"CoverageOfAllChannels", {"--coverage", "--day", "2017-07-27"}, ""},
        OptionsCase{"NoWindow", kChannel, "a window is needed"},
        OptionsCase{"DayAndBegin", With({"--day", "2017-07-27", "--begin", "0"}), "either --day"},
        OptionsCase{"DayWithTime", With({"--day", "2017-07-27T10:00"}), "cannot read the time"},
        OptionsCase{"EndAtBegin", With({"--begin", "100", "--end", "100"}), "is not after"},
        OptionsCase{"StationOnly", {"--station", "ABC", "--day", "2017-07-27"}, "together"},
        OptionsCase{"MissingValue", With({"--begin"}), "--begin needs a value"},
        OptionsCase{"RecordLength", With({"--day", "2017-07-27", "--record-length", "1024"}),
                    "512 or 4096"},
        OptionsCase{"Encoding", With({"--day", "2017-07-27", "--encoding", "steim1"}),
                    "steim2 or float32"},
        OptionsCase{"Format", With({"--day", "2017-07-27", "--format", "sac"}), "unknown format"},
        OptionsCase{"PlotToStdout", With({"--day", "2017-07-27", "--format", "plot"}),
                    "needs --output"},
        OptionsCase{"Size", With({"--day", "2017-07-27", "--size", "10x10"}), "--size must be"},
        OptionsCase{"Unknown", With({"--day", "2017-07-27", "--verbose"}), "unknown argument"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RateCase {
    const char* name;
    double sps;
};

class MseedRateTest : public ::testing::TestWithParam<RateCase> {};

// Encodes one run and checks the record length in every build. Rate, times and samples are read
// back only where libmseed is built in.
TEST_P(MseedRateTest, LibmseedReadsTheRateTimesAndSamples) {
    const double sps = GetParam().sps;
    TraceRun run{1501163940.0, sps, {}};
    // The sine is rounded to whole numbers because Steim2 packs integers. That lets the samples be
    // compared exactly after decoding.
    for (int i = 0; i < 1500; ++i)
        run.samples.push_back(static_cast<float>(std::lround(5000 * std::sin(i / 7.0))));
    const ChannelId id{"XX", "ABC", "BHZ", "00"};
    std::vector<uint8_t> bytes;
    ASSERT_EQ(EncodeMseed(id, {run}, MseedOptions{512, MseedFormat::kSteim2}, bytes), "");
    ASSERT_EQ(bytes.size() % 512, 0u);
#ifdef KEL_HAVE_LIBMSEED
    test::TempDir dir;
    const std::string path = dir.File("out.mseed");
    test::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    MSRecord* msr = nullptr;
    size_t n = 0;
    // Each call reads the next record and unpacks its samples. The loop ends at the end of the
    // file, but also at a read error, so the sample count after it has to be checked.
    while (ms_readmsr(&msr, path.c_str(), 0, nullptr, nullptr, 1, 1, 0) == MS_NOERROR) {
        EXPECT_NEAR(msr->samprate, sps, sps * 1e-6);
        const double start = static_cast<double>(msr->starttime) / HPTMODULUS;
        // Here n still counts only the samples of earlier records, so this is where the record
        // must begin: at 40 samples per second, a record after 400 samples starts 10 s into the
        // run.
        EXPECT_NEAR(start, run.start + static_cast<double>(n) / sps, 1e-4) << n;
        // Steim2 decodes to 32-bit integers, hence the cast. The index i starts anew with each
        // record while n runs on through the whole run.
        for (int64_t i = 0; i < msr->numsamples; ++i, ++n)
            ASSERT_EQ(static_cast<int32_t*>(msr->datasamples)[i], run.samples[n]) << n;
    }
    // A call without a file name makes libmseed close the file and free the record.
    ms_readmsr(&msr, nullptr, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(n, run.samples.size());
#endif
}

// 0.1 is one sample every ten seconds, and 2.5 is a rate that is not a whole number.
INSTANTIATE_TEST_SUITE_P(Rates, MseedRateTest,
                         ::testing::Values(RateCase{"Whole", 40}, RateCase{"WholePeriod", 0.1},
                                           RateCase{"Fraction", 2.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MseedOutputTest, RoundedValuesOutsideInt32AreRefusedAndBigStepsStartARecord) {
    const ChannelId id{"XX", "ABC", "BHZ", ""};
    std::vector<uint8_t> bytes;
    // 3e9 lies above 2147483647, the largest 32-bit integer. The default options must refuse it,
    // while float32 stores it in a single record.
    const TraceRun tooLarge{0, 1, {1.0f, 3e9f}};
    EXPECT_NE(EncodeMseed(id, {tooLarge}, {}, bytes).find("32-bit"), std::string::npos);
    bytes.clear();
    EXPECT_EQ(EncodeMseed(id, {tooLarge}, {512, MseedFormat::kFloat32}, bytes), "");
    EXPECT_EQ(bytes.size(), 512u);
    // A step wider than 30 bits cannot be a difference: the second sample opens the next
    // record, as its first value.
    bytes.clear();
    // The step is 2.0e9, while a signed 30-bit difference reaches only 536870911.
    const TraceRun bigStep{0, 1, {-1.0e9f, 1.0e9f}};
    EXPECT_EQ(EncodeMseed(id, {bigStep}, {}, bytes), "");
    ASSERT_EQ(bytes.size(), 1024u);
    // Bytes 30 and 31 of a record's header hold its sample count, high byte first, so each of the
    // two records must hold one sample.
    EXPECT_EQ(bytes[30] << 8 | bytes[31], 1);
    EXPECT_EQ(bytes[512 + 30] << 8 | bytes[512 + 31], 1);
    // A record opens with its six-digit sequence number.
    EXPECT_EQ(std::string(bytes.begin() + 512, bytes.begin() + 518), "000002");
}

} // namespace
} // namespace kel::extract

// The station simulator's command line: bad values are refused with a message naming
// them and the usage text, before anything listens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace kel {
namespace {

// Runs the station simulator as a child process with one command line at a time and judges it by
// its exit code and its two output streams. Each row of the table at the end pairs arguments with
// the text expected on stderr, and the parameterized test turns every row into a run of its own. A
// separate test covers the help option, which must succeed and write to stdout instead. The tests
// share no state, so rows may run in any order or alone.
struct OptionCase {
    std::vector<std::string> args;
    // Matched as a substring of stderr, so a row may give only the telling part of a message. It
    // points to a string literal, which outlives the table.
    const char* message;
};

// Adds nothing to the Google Test base class; TEST_P needs a named fixture to bind the rows to.
class SimOptionsTest : public testing::TestWithParam<OptionCase> {};

TEST_P(SimOptionsTest, RefusesBadValues) {
    // The program path has to come first, as argv[0]. The row with empty args therefore runs the
    // bare binary.
    std::vector<std::string> argv{KEL_SIM_BINARY};
    // Both GetParam() calls return a reference to the same row, so the two iterators belong to one
    // vector.
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const test::ProcessResult result = test::RunProcess(argv);
    EXPECT_EQ(result.exitCode, 2);
    // A simulator that got as far as announcing its port would have written to stdout, so empty
    // output shows that the refusal came earlier.
    EXPECT_EQ(result.out, "") << "no PORT line";
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Usage: kel_harvo_sim"), std::string::npos);
}

// Several rows sit just past a limit: 113 int32 samples need 452 bytes where 112 fill 448, and 257
// and 53 samples are each one over the maximum in their message. The large preload row asks for
// 1,700,000,000 s x 100 samples x 2 channels, or 340 billion samples, and expects an exact MiB
// figure, so a change to how the simulator sizes records changes that text. Without a name
// generator the cases are numbered by position, so a row inserted in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptionsTest,
    testing::Values(
        OptionCase{{}, "no --station given"},
        OptionCase{{"--station", "XX.ABC:BHZ@3.5"}, "bad --station 'XX.ABC:BHZ@3.5'"},
        OptionCase{{"--station", "XX.ABC:BHZ@0.3"}, "bad --station 'XX.ABC:BHZ@0.3'"},
        OptionCase{{"--station", "ABC:BHZ@100"}, "expected NET.STA"},
        OptionCase{{"--station", "XX.ABCDEF:BHZ@100"}, "station 1-5 characters"},
        OptionCase{{"--station", "XX.ABC:00:BHZZ@100"}, "channel codes are 1-3 characters"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--encoding", "steim3"},
                   "bad --encoding 'steim3'"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--port", "70000"}, "bad --port '70000'"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--stall-after", "10"}, "expected N:SECONDS"},
        OptionCase{
            {"--station", "XX.ABC:BHZ@100", "--encoding", "int32", "--record-samples", "113"},
            "--record-samples is at most 112"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--record-bytes", "1000"},
                   "bad --record-bytes '1000' (powers of two from 128 to 4096)"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--record-bytes", "512,8192"},
                   "bad --record-bytes '512,8192'"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--record-bytes", "64"},
                   "bad --record-bytes '64'"},
        OptionCase{{"--protocol", "liss", "--station", "XX.ABC:BHZ@100", "--record-bytes", "4096"},
                   "--record-bytes is for --protocol seed only"},
        OptionCase{
            {"--station", "XX.ABC:BHZ@100", "--record-bytes", "4096,128", "--record-samples", "53"},
            "--record-samples is at most 52"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--future-at", "3:-5"},
                   "expected N or N:SECONDS"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--format", "mseed3"},
                   "--format mseed3 is for --protocol seed --seedlink-version 4 only"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--seedlink-version", "5"},
                   "bad --seedlink-version '5'"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--bad-hello", "rude"},
                   "bad --bad-hello 'rude'"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--close-after"},
                   "missing value or unknown option: --close-after"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--colour", "red"}, "unknown option: --colour"},
        OptionCase{{"--station", "XX.ABC:BHZ@100", "--preload", "--end", "1700000000"},
                   "--preload needs --backfill-from and --end"},
        OptionCase{{"--station", "XX.ABC:BHZ,BHN@100", "--preload", "--backfill-from", "0", "--end",
                    "1700000000"},
                   "--preload would hold 402951 MiB of records, more than 4096 MiB"},
        OptionCase{{"--protocol", "isi", "--station", "XX.ABC:BHZ@100", "--preload",
                    "--backfill-from", "0", "--end", "10"},
                   "--preload holds SeedLink and LISS records only"},
        OptionCase{{"--protocol", "xfer", "--station", "XX.ABC:BHZ@100", "--xfer-compression", "2"},
                   "bad --xfer-compression '2'"},
        OptionCase{{"--protocol", "xfer", "--station", "XX.ABC:BHZ@100", "--xfer-compression", "0",
                    "--record-samples", "257"},
                   "--record-samples is at most 256"},
        OptionCase{{"--protocol", "xfer", "--station", "XX.ABC:BHZ@100", "--xfer-short", "BHZ,"},
                   "bad --xfer-short 'BHZ,'"},
        OptionCase{
            {"--protocol", "xfer", "--station", "XX.ABC:BHZ@100", "--xfer-bad-packet", "error13@6"},
            "bad --xfer-bad-packet 'error13@6'"},
        OptionCase{
            {"--protocol", "xfer", "--station", "XX.ABC:BHZ@100", "--xfer-bad-packet", "usec"},
            "bad --xfer-bad-packet 'usec'"}));

TEST(SimHelpTest, PrintsTheUsage) {
    const test::ProcessResult result = test::RunProcess({KEL_SIM_BINARY, "--help"});
    // Requested help counts as success, unlike the usage text after a refusal, which comes with
    // exit code 2 on stderr.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: kel_harvo_sim")) << result.out;
    // Samples one option line far from the heading, so usage text cut off after its first line
    // would fail.
    EXPECT_NE(result.out.find("--xfer-compression 0|1"), std::string::npos) << result.out;
}

} // namespace
} // namespace kel

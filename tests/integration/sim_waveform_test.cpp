// The simulator's waveform: reproducible from (seed, station, channel, index) and smooth
// enough that every simulated record holds its full count of samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "mseed_build/mseed_record_builder.h"
#include "sim/waveform.h"

namespace kel {
namespace {

// Ties the generated waveform to the record builder. Steim encodings store differences between
// samples, so a bound on the step between neighbours decides how many samples fit into a record.
// The first test checks that bound over long runs and then builds records from the same values,
// expecting each to take the full count. The second checks that the seed, the station and the
// channel each change the values.
TEST(SimWaveformTest, StepsStayWithinTheBoundSoRecordsHoldTheirFullCount) {
    struct Case {
        mseed_build::MseedEncoding encoding;
        int samples; // what the simulator puts into each record
    };
    const Case cases[] = {{mseed_build::MseedEncoding::kSteim1, 412},
                          {mseed_build::MseedEncoding::kSteim2, 412},
                          {mseed_build::MseedEncoding::kInt32, 112}};
    for (const uint64_t seed : {1u, 7u, 123456789u}) {
        for (const char* channel : {"BHZ", "HHN", "LHZ"}) {
            // Around 2023 at 100 samples per second, and near index 0.
            for (const int64_t base : {int64_t{0}, int64_t{170000000000}}) {
                std::vector<int32_t> values;
                for (int64_t i = 0; i < 40000; ++i)
                    values.push_back(sim::WaveformSample(seed, "ABC", channel, base + i));
                for (size_t i = 1; i < values.size(); ++i)
                    ASSERT_LE(std::abs(values[i] - values[i - 1]), sim::kMaxWaveformStep);
                for (const Case& c : cases) {
                    mseed_build::MseedRecordSpec spec;
                    spec.encoding = c.encoding;
                    // Takes every tenth stretch of 412 samples: starts 0, 4120 and so on to 37080,
                    // ten records per encoding. The bound uses 412 for int32 too, which needs only
                    // 112.
                    for (size_t first = 0; first + 412 <= values.size(); first += 4120) {
                        const auto record = mseed_build::BuildMseedRecord(
                            spec, std::span(values).subspan(first, static_cast<size_t>(c.samples)));
                        // A smaller count would mean that the builder ran out of room before
                        // taking all the samples it was given.
                        ASSERT_EQ(record.samples, c.samples);
                    }
                }
            }
        }
    }
}

TEST(SimWaveformTest, DependsOnSeedStationAndChannel) {
    const int32_t sample = sim::WaveformSample(7, "ABC", "BHZ", 1000);
    EXPECT_EQ(sim::WaveformSample(7, "ABC", "BHZ", 1000), sample);
    int differing = 0;
    for (int64_t i = 0; i < 100; ++i) {
        const int32_t base = sim::WaveformSample(7, "ABC", "BHZ", i);
        differing += base != sim::WaveformSample(8, "ABC", "BHZ", i);
        differing += base != sim::WaveformSample(7, "ABD", "BHZ", i);
        differing += base != sim::WaveformSample(7, "ABC", "BHN", i);
    }
    // 100 indices with three comparisons each give at most 300 differences. Ignoring the seed, the
    // station or the channel would cap the count at 200, so 250 catches that and still leaves room
    // for values that happen to coincide.
    EXPECT_GT(differing, 250);
}

} // namespace
} // namespace kel

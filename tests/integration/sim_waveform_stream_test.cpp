// The simulator's sequential waveform gives exactly WaveformSample's values, whether a
// run goes on where the last one ended, skips ahead, goes back or crosses node bounds.
#include <gtest/gtest.h>

#include <vector>

#include "sim/waveform.h"
#include "sim/waveform_stream.h"

namespace kel {
namespace {

TEST(SimWaveformStreamTest, RunsMatchWaveformSample) {
    struct Run {
        int64_t first;
        int count;
    };
    // From index 0; consecutive records; a record across a 2^14 node bound; a skip ahead,
    // back to the start, far into the future; a single sample; an empty run; a long run.
    const Run runs[] = {{0, 412},
                        {412, 412},
                        {824, 412},
                        {16384 - 200, 412},
                        {100000, 7},
                        {3, 1000},
                        {170000000000, 412},
                        {170000000412, 1},
                        {170000000413, 0},
                        {170000000413, 40000}};
    for (const uint64_t seed : {1u, 123456789u}) {
        for (const char* channel : {"BHZ", "C07"}) {
            sim::WaveformStream stream(seed, "BE0", channel);
            for (const Run& run : runs) {
                std::vector<int32_t> values(static_cast<size_t>(run.count));
                stream.Fill(run.first, values);
                for (int i = 0; i < run.count; ++i)
                    ASSERT_EQ(values[static_cast<size_t>(i)],
                              sim::WaveformSample(seed, "BE0", channel, run.first + i))
                        << "seed " << seed << " channel " << channel << " index " << run.first + i;
            }
        }
    }
}

} // namespace
} // namespace kel

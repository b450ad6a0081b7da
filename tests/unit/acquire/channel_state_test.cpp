// The storage of a channel buffer: how much it takes for a FLASH length, when it grows and
// when it gives storage back, and that growing keeps the samples already buffered.
#include "acquire/channel_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace kel {
namespace {

// A block handed to the buffer: appended to it or starting a new one, under the channel's
// FLASH length in samples, and the storage expected afterwards.
struct BufferStep {
    bool restart;
    int count;
    double flashSamples;
    int capacity;
};

struct BufferStorageCase {
    const char* name;
    std::vector<BufferStep> steps;
};

class BufferStorageTest : public ::testing::TestWithParam<BufferStorageCase> {};

TEST_P(BufferStorageTest, HoldsWhatTheFlashLengthNeedsAndKeepsTheBufferedSamples) {
    BufferSamples samples;
    EXPECT_EQ(samples.capacity(), 0);
    std::vector<float> expected;
    float next = 1.0f;
    for (const BufferStep& step : GetParam().steps) {
        if (step.restart)
            expected.clear();
        float* room = step.restart ? samples.Restart(step.count, step.flashSamples)
                                   : samples.Append(static_cast<int>(expected.size()), step.count,
                                                    step.flashSamples);
        for (int i = 0; i < step.count; ++i) {
            room[i] = next;
            expected.push_back(next);
            next += 1.0f;
        }
        EXPECT_EQ(samples.capacity(), step.capacity) << "after " << expected.size();
        ASSERT_EQ(std::vector<float>(samples.data(), samples.data() + expected.size()), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, BufferStorageTest,
    ::testing::Values(
        // 60 s at 100 sps: 6000 samples, 12 blocks of 512, taken at the first record.
        BufferStorageCase{
            "Flash60At100SpsTakesTwelveBlocksAtTheFirstRecord",
            {{true, 412, 6000, 6144}, {false, 412, 6000, 6144}, {false, 4944, 6000, 6144}}},
        BufferStorageCase{"Flash0HoldsOneRecordInOneBlock",
                          {{true, 412, 0, 512}, {true, 412, 0, 512}}},
        BufferStorageCase{"ALongFlashIsCappedAtAFullBuffer",
                          {{true, 412, 16300, 16384}, {false, 15972, 16300, 16384}}},
        // Beyond the FLASH length (the length raised while the buffer filled).
        BufferStorageCase{"ABlockThatDoesNotFitGrowsTheStorageByWholeBlocks",
                          {{true, 412, 200, 512}, {false, 412, 200, 1024}}},
        BufferStorageCase{
            "GrowingPastALargeStorageTakesOneBlockMoreNotTwiceAsMuch",
            {{true, 412, 6000, 6144}, {false, 5356, 6000, 6144}, {false, 412, 6000, 6656}}},
        BufferStorageCase{"AShorterFlashGivesStorageBackAtTheNextBuffer",
                          {{true, 412, 16300, 16384},
                           {false, 412, 16300, 16384},
                           {true, 412, 6000, 6144},
                           {true, 412, 0, 512}}},
        BufferStorageCase{"ALargerRecordMakesTheNextBufferTakeMore",
                          {{true, 412, 0, 512}, {true, 1000, 0, 1024}, {true, 412, 0, 512}}}),
    [](const ::testing::TestParamInfo<BufferStorageCase>& info) { return info.param.name; });

} // namespace
} // namespace kel

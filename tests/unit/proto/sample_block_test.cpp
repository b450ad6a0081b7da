/*
 * Checks which fields a reset of SampleBlock erases and which it leaves, and how fixed-size text
 * fields take a string. The first test fills a block, resets it, compares, and then runs the
 * separate float clear. The second writes a long and then a short text into one field.
 */
#include "proto/sample_block.h"

#include <gtest/gtest.h>

#include <memory>

namespace kel {
namespace {

// The sample areas are left to their writers: clearing them for every record cost more
// than the rest of the reset.
TEST(ResetBlock, ClearsAllButServerTypeIntervalAndTheSampleAreas) {
    auto block = std::make_unique<SampleBlock>();
    SetFieldText(block->station, "ABC");
    SetFieldText(block->channel, "BHZ");
    SetFieldText(block->xferChanInfo, "info");
    SetFieldText(block->srvType, "seed");
    block->kind = ServerKind::kSeed;
    SetFieldText(block->lcode, "00");
    SetFieldText(block->network, "XX");
    block->interval = 0.01;
    block->tbegin = 5;
    block->tend = 6;
    block->nsamples = 9000;
    block->calib = 1;
    block->xferWordSize = 4;
    block->intSamples = block->intArea;
    // These two entries lie on either side of index 1024, so a reset that cleared just the first
    // 1024 entries would show too.
    block->intArea[1023] = 7;
    block->intArea[1024] = 8;
    for (int i = 0; i < 9000; ++i) {
        block->floatSamples[i] = 1.0f;
    }
    block->floatSamplesUsed = 9000;

    ResetBlock(*block);
    EXPECT_EQ(FieldText(block->station), "");
    EXPECT_EQ(FieldText(block->channel), "");
    EXPECT_EQ(FieldText(block->xferChanInfo), "");
    EXPECT_EQ(FieldText(block->lcode), "");
    EXPECT_EQ(FieldText(block->network), "");
    EXPECT_EQ(FieldText(block->srvType), "seed");
    EXPECT_EQ(block->kind, ServerKind::kSeed);
    EXPECT_EQ(block->interval, 0.01);
    EXPECT_EQ(block->tbegin, 0);
    EXPECT_EQ(block->nsamples, 0);
    EXPECT_EQ(block->calib, 0);
    EXPECT_EQ(block->xferWordSize, 0);
    EXPECT_EQ(block->intSamples, nullptr);
    EXPECT_EQ(block->intArea[1023], 7);
    EXPECT_EQ(block->intArea[1024], 8);
    EXPECT_EQ(block->floatSamples[0], 1.0f);
    EXPECT_EQ(block->floatSamplesUsed, 9000) << "what the decoder has to clear";

    // The count is still 9000 here, which tells how much was written; the loop then checks the
    // whole area.
    ClearFloatSamples(*block);
    for (int i = 0; i < kMaxBlockSamples; ++i) {
        ASSERT_EQ(block->floatSamples[i], 0.0f) << i;
    }
}

TEST(FieldText, CutsToTheFieldAndStopsAtNul) {
    char field[8];
    SetFieldText(field, "ABCDEFGHIJ");
    EXPECT_EQ(FieldText(field), "ABCDEFG");
    SetFieldText(field, "XY");
    EXPECT_EQ(FieldText(field), "XY");
    EXPECT_EQ(field[7], '\0');
}

} // namespace
} // namespace kel

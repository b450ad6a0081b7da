// A disk-loop writer killed with SIGKILL at random moments: after every kill, each row
// the database committed must still describe the samples at its offset.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "store_fixture.h"
#include "support/process.h"

namespace kel::test {
namespace {

// Block j holds samples [j * kStride, j * kStride + BlockLength(j)) of the series; every
// seventh block is three samples short, so that the block after it starts a new row.
constexpr size_t kStride = 25;
size_t BlockLength(size_t j) {
    return j % 7 == 6 ? kStride - 3 : kStride;
}

// The writer as the logger runs it after a restart: from the first block at or after
// sample `from` on, block after block into the loop, the first one placed at
// startOffset when that is 0 or more. Writes a byte to the descriptor ready once
// connected. Returns 0 at the end of the series.
int WriteBlocks(TestDatabase& db, const std::string& dataDir, const std::string& loop,
                const ReferenceSeries& s, size_t from, int64_t startOffset, int ready) {
    DataStore store;
    if (!db.ConnectStore(store, dataDir))
        return 2;
    if (write(ready, "r", 1) != 1)
        return 2;
    for (size_t j = (from + kStride - 1) / kStride; (j + 1) * kStride <= s.samples.size(); ++j) {
        const size_t at = j * kStride;
        const size_t n = BlockLength(j);
        const BlockInfo b{"ABC",
                          "BHZ",
                          "00",
                          loop,
                          s.t0 + static_cast<double>(at) / s.sps,
                          s.t0 + static_cast<double>(at + n) / s.sps,
                          "KEL_Harvo",
                          s.sps};
        const std::span<const float> samples = std::span<const float>(s.samples).subspan(at, n);
        store.SetLoopMode(1);
        const int rc = startOffset >= 0 ? store.WriteBlockAt(samples, b, startOffset)
                                        : store.WriteBlock(samples, b);
        startOffset = -1;
        if (rc != 0)
            return 3;
    }
    return 0;
}

using LoopCrashTest = StoreTest;

TEST_P(LoopCrashTest, EveryCommittedRowDescribesTheSamplesAtItsOffsetAfterAKill) {
    constexpr size_t kLoopSamples = 300;
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * kLoopSamples);
    const ReferenceSeries s = MakeSeries(400000, 20.0);
    std::mt19937 random(20171227);
    std::uniform_int_distribution<int> killAfterMicros(0, 25000);
    std::uniform_int_distribution<int64_t> sampleSlot(0, kLoopSamples - 1);
    // Where the next run resumes: the end of the newest row that was ever committed, as
    // the logger's resume time is never behind it.
    size_t resume = 0;
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Some runs start at an offset inside the old rows, as after a restart with FOFF=.
        const int64_t startOffset = round % 4 == 3 ? 1024 + 4 * sampleSlot(random) : -1;
        // The child opens connections of its own; none of ours may be copied into it.
        db_->Close();
        store_.Disconnect();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        {
            ChildProcess child(
                [&] { return WriteBlocks(*db_, dataDir_, loop, s, resume, startOffset, ready[1]); },
                dir_.File("child.log"));
            close(ready[1]);
            char byte = 0;
            ASSERT_EQ(read(ready[0], &byte, 1), 1)
                << "the writer did not connect: " << ReadFile(dir_.File("child.log"));
            close(ready[0]);
            std::this_thread::sleep_for(std::chrono::microseconds(killAfterMicros(random)));
            ASSERT_EQ(child.Stop(SIGKILL), 128 + SIGKILL)
                << "the writer ended before the kill: " << ReadFile(dir_.File("child.log"));
        }
        const std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, s, false), "");
        for (const IndexRow& r : rows)
            resume = std::max<size_t>(resume, std::llround((r.tbegin + r.tqty - s.t0) * s.sps));
    }
    // The kills met the ring in all its states: it has turned many times.
    EXPECT_GT(resume, 20 * kLoopSamples);
}

KEL_ON_BOTH_BACKENDS(LoopCrashTest);

} // namespace
} // namespace kel::test

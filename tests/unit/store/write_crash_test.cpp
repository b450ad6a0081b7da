// A block writer killed with SIGKILL at random moments, into a wrapping disk loop and
// into size-limited hourly segments: after every kill, each row the database committed
// must still describe the samples at its offset in its file.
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

// How the writer stores the channel.
struct Storage {
    std::string loop; // the disk loop; empty: hourly segments
    int64_t maxSize = -1;
    bool sharedCommits = false; // blocks and row updates wait in one transaction, committed
                                // every fourth
};

// The writer as the logger runs it after a restart: from the first block at or after
// sample `from` on, block after block, the first one placed at startOffset when that
// is 0 or more. Writes a byte to the descriptor ready once connected. Returns 0 at the
// end of the series.
int WriteBlocks(TestDatabase& db, const std::string& dataDir, const Storage& storage,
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
                          storage.loop,
                          s.t0 + static_cast<double>(at) / s.sps,
                          s.t0 + static_cast<double>(at + n) / s.sps,
                          "KEL_Harvo",
                          s.sps,
                          0,
                          0,
                          storage.sharedCommits,
                          storage.sharedCommits};
        const std::span<const float> samples = std::span<const float>(s.samples).subspan(at, n);
        store.SetLoopMode(storage.loop.empty() ? 0 : 1);
        store.SetMaxSize(storage.maxSize);
        const StoreResult rc = startOffset >= 0 ? store.WriteBlockAt(samples, b, startOffset)
                                                : store.WriteBlock(samples, b);
        startOffset = -1;
        if (rc != StoreResult::kOk && rc != StoreResult::kRemovalFailed)
            return 3;
        if (storage.sharedCommits && j % 4 == 3 && !store.Commit())
            return 4;
    }
    return 0;
}

using WriteCrashTest = StoreTest;

TEST_P(WriteCrashTest, EveryCommittedRowDescribesTheSamplesInItsFileAfterAKill) {
    constexpr size_t kLoopSamples = 300;
    const struct {
        const char* name;
        bool diskLoop;
        int64_t maxSize; // segments: room for about five of them
        bool sharedCommits;
    } cases[] = {
        {"disk loop", true, -1, false},
        {"segments", false, 6000, false},
        {"segments, blocks and row updates sharing commits", false, 6000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        const Storage storage{c.diskLoop ? MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * kLoopSamples) : "",
                              c.maxSize, c.sharedCommits};
        const ReferenceSeries s = MakeSeries(400000, 20.0);
        std::mt19937 random(20171227);
        std::uniform_int_distribution<int> killAfterMicros(0, 25000);
        std::uniform_int_distribution<int64_t> sampleSlot(0, kLoopSamples - 1);
        // Where the next run resumes: the end of the newest row that was ever committed,
        // as the logger's resume time is never behind it.
        size_t resume = 0;
        size_t oldest = 0;
        // At least kRounds kills, and more on a slow machine until the storage has been in
        // all its states (below).
        constexpr int kRounds = 80;
        constexpr int kMostRounds = 400;
        const auto turnedEnough = [&] {
            return resume > 20 * kLoopSamples && oldest > 10 * kLoopSamples;
        };
        for (int round = 0; round < kMostRounds && (round < kRounds || !turnedEnough()); ++round) {
            SCOPED_TRACE(round);
            // Some disk-loop runs start at an offset inside the old rows, as after a
            // restart with FOFF=.
            const int64_t startOffset =
                c.diskLoop && round % 4 == 3 ? 1024 + 4 * sampleSlot(random) : -1;
            // The child opens connections of its own; none of ours may be copied into it.
            db_->Close();
            store_.Disconnect();
            int ready[2];
            ASSERT_EQ(pipe(ready), 0);
            {
                ChildProcess child(
                    [&] {
                        return WriteBlocks(*db_, dataDir_, storage, s, resume, startOffset,
                                           ready[1]);
                    },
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
            if (!rows.empty())
                oldest = std::llround((rows.front().tbegin - s.t0) * s.sps);
        }
        // The kills met the storage in all its states: the ring has turned, the oldest
        // segments have been removed, many times.
        EXPECT_GT(resume, 20 * kLoopSamples);
        EXPECT_GT(oldest, 10 * kLoopSamples);
    }
}

KEL_ON_BOTH_BACKENDS(WriteCrashTest);

} // namespace
} // namespace kel::test

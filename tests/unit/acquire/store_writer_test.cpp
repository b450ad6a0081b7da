// The store writer against a real SQLite database and real data files: buffers handed to
// it are written in the order they came, a full queue holds the worker until there is
// room or the running flag is cleared, and a write that fails marks its channel lost from
// that buffer on, giving up the channel's buffers queued behind it.
#include "acquire/store_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "acquire/flush.h"
#include "support/data_file_reader.h"
#include "support/engine_rig.h"

namespace kel {
namespace {

using test::EngineRig;

// 2017-07-27 13:05:09 UTC: long behind the clock, so the flushes share one commit.
constexpr double kT0 = 1501160709.0;
constexpr double kRate = 20;
constexpr int kBuffer = 400;

float SampleValue(long k) {
    return static_cast<float>(k) * 0.25f + 3.0f;
}

class StoreWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig_.error(), "");
        ASSERT_EQ(
            rig_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
            "");
        rig_.WriteSettings("[SYSTEM]\r\nGROUPS=1\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                           "[GROUP1]\r\nSTATION=ABC\r\nCHAN=BHZ\r\nLCODE=00\r\nNETWORK=XX\r\n"
                           "FLASH=60\r\nSIZEMB=10\r\n");
        ASSERT_EQ(rig_.Load(), "");
        ref_ = rig_.groups().FindChannel("ABC", "00", "BHZ");
        ASSERT_TRUE(ref_.found());
        for (long k = 0; k < (kQueuedBuffers + 1) * kBuffer; ++k)
            samples_.push_back(SampleValue(k));
        writer_.Start([this](FlushJob& job) { WriteQueuedJob(rig_.engine(), job); });
    }
    void TearDown() override {
        writer_.Stop();
        rig_.engine().commits->Stop();
    }

    // The job of buffer number i of the channel: kBuffer samples from sample i * kBuffer.
    FlushJob Job(int i) const {
        FlushJob job;
        job.group = ref_.group;
        job.channel = ref_.channel;
        job.buffer.start = kT0 + i * kBuffer / kRate;
        job.buffer.duration = kBuffer / kRate;
        job.buffer.count = kBuffer;
        job.buffer.sps = kRate;
        job.samples = samples_.data() + static_cast<size_t>(i) * kBuffer;
        return job;
    }

    std::string VerifyStored(long first, long last) {
        test::ReferenceSeries reference;
        reference.t0 = kT0 + first / kRate;
        reference.sps = kRate;
        reference.samples.assign(samples_.begin() + first, samples_.begin() + last);
        return test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(), reference,
                                             true);
    }

    // Commits what the writes left waiting, as a session end does.
    void CommitWaiting() {
        const MutexLock storage(rig_.engine().storageLock);
        rig_.engine().commits->CommitNow(rig_.engine().storageLock);
    }

    EngineRig rig_;
    ChannelRef ref_;
    std::vector<float> samples_;
    StoreWriter writer_;
};

TEST_F(StoreWriterTest, AFullQueueHoldsTheWorkerUntilTheRunningFlagIsClearedAndWhatWaitsIsWritten) {
    Engine& engine = rig_.engine();
    std::future<bool> oneMore;
    {
        // A flush in another thread holds the storage: the writer waits with the first job.
        const std::lock_guard storage(engine.storageLock);
        for (int i = 0; i < kQueuedBuffers; ++i)
            ASSERT_TRUE(writer_.Submit(Job(i), engine.running));
        oneMore = std::async(std::launch::async,
                             [&] { return writer_.Submit(Job(kQueuedBuffers), engine.running); });
        EXPECT_EQ(oneMore.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
            << "a full queue takes no more";
        rig_.running().store(0);
        EXPECT_FALSE(oneMore.get()) << "a stop ends the wait without queuing";
    }
    writer_.Drain();
    CommitWaiting();
    EXPECT_EQ(VerifyStored(0, kQueuedBuffers * kBuffer), "");
    EXPECT_EQ(engine.commits->Losses(), 0u);
}

TEST_F(StoreWriterTest, AFailedWriteMarksTheChannelLostAndGivesUpItsBuffersQueuedBehind) {
    Engine& engine = rig_.engine();
    const ChannelState& channel = (*engine.states)[ref_];
    // A renamed column makes every insert fail.
    ASSERT_EQ(rig_.Exec("ALTER TABLE FILELIST RENAME COLUMN CREATER TO CREATOR"), "");
    {
        const std::lock_guard storage(engine.storageLock);
        ASSERT_TRUE(writer_.Submit(Job(0), engine.running));
        ASSERT_TRUE(writer_.Submit(Job(1), engine.running));
    }
    writer_.Drain();
    ASSERT_EQ(rig_.Exec("ALTER TABLE FILELIST RENAME COLUMN CREATOR TO CREATER"), "");
    // Stored again, the second would leave a gap where the first was lost.
    ASSERT_TRUE(writer_.Submit(Job(1), engine.running));
    writer_.Drain();
    CommitWaiting();
    EXPECT_TRUE(rig_.Rows("ABC", "BHZ").empty());
    EXPECT_GE(engine.commits->Losses(), 1u);
    EXPECT_DOUBLE_EQ(engine.commits->TakeLostFrom(channel), kT0);
    // One failure is reported, of the first buffer; the second was not tried.
    const std::string logs = rig_.Logs();
    const std::string failed = "STA=ABC, CH=BHZ, LC=00, TBEG=";
    const size_t at = logs.find(failed);
    ASSERT_NE(at, std::string::npos) << logs;
    EXPECT_EQ(logs.compare(at + failed.size(), 13, "1501160709.00"), 0) << logs;
    EXPECT_EQ(logs.find(failed, at + 1), std::string::npos) << logs;

    // Once the worker took the loss, the channel's buffers are written again.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(writer_.Submit(Job(i), engine.running));
    writer_.Drain();
    CommitWaiting();
    EXPECT_EQ(VerifyStored(0, 3 * kBuffer), "");
}

} // namespace
} // namespace kel

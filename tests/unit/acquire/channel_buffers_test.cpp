// Channel buffers against a real SQLite database and real data files: when a block is
// appended and when the buffer is written, the clock check, the FLASH adaptation, the
// resume time and the written-interval record.
#include "acquire/channel_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "acquire/deferred_commits.h"
#include "platform/profile.h"
#include "support/data_file_reader.h"
#include "support/engine_rig.h"

namespace kel {
namespace {

using test::EngineRig;

// 2017-07-27 13:05:09 UTC.
constexpr double kT0 = 1501160709.0;

// Sample k of every test channel: distinct and exact as a float.
float SampleValue(long k) {
    return static_cast<float>(k % 100000) * 0.5f + 1.0f;
}

class ChannelBuffersTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rig_.error(), "");
        ASSERT_EQ(rig_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                            "('ABC','BHZ',20.0,'00'),('ABC','HHZ',100.0,'00'),"
                            "('ABC','HHN',100.0,'00'),('DEF','BHZ',20.0,'??')"),
                  "");
        rig_.WriteSettings("[SYSTEM]\r\nGROUPS=3\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                           "[GROUP1]\r\nSTATION=ABC\r\nCHAN=BHZ,HHZ\r\nLCODE=00\r\nNETWORK=XX\r\n"
                           "FLASH=60\r\n"
                           "[GROUP2]\r\nSTATION=ABC\r\nCHAN=HHN\r\nLCODE=00\r\nNETWORK=XX\r\n"
                           "FLASH=200\r\n"
                           "[GROUP3]\r\nSTATION=DEF\r\nCHAN=BHZ\r\nNETWORK=YY\r\nFLASH=60\r\n"
                           "TIME_SHIFT=7200\r\n");
        ASSERT_EQ(rig_.Load(), "");
        rig_.engine().clock = [this] { return now_; };
        block_ = std::make_unique<SampleBlock>();
    }

    // Hands the block of n samples of channel from sample index first (at sps) to
    // AcceptBlock; its first sample lies at kT0 + first / sps + shift seconds.
    BlockFate Feed(const char* station, const char* channel, const char* lcode, double sps,
                   long first, int n, double shift = 0) {
        SampleBlock& b = *block_;
        ResetBlock(b);
        b.kind = ServerKind::kSeed;
        SetFieldText(b.station, station);
        SetFieldText(b.channel, channel);
        SetFieldText(b.lcode, lcode);
        SetFieldText(b.network, "XX");
        b.interval = 1.0 / sps;
        b.tbegin = kT0 + static_cast<double>(first) / sps + shift;
        b.tend = b.tbegin + n / sps;
        b.nsamples = n;
        for (int i = 0; i < n; ++i)
            b.floatSamples[i] = SampleValue(first + i);
        b.floatSamplesUsed = n;
        return AcceptBlock(rig_.engine(), rig_.groups().index(), b);
    }

    // Hands ABC's BHZ a block of n samples at 20 sps that claims the times tbegin and tend,
    // its samples unlike any of the series.
    BlockFate FeedTimes(double tbegin, double tend, int n) {
        SampleBlock& b = *block_;
        ResetBlock(b);
        b.kind = ServerKind::kSeed;
        SetFieldText(b.station, "ABC");
        SetFieldText(b.channel, "BHZ");
        SetFieldText(b.lcode, "00");
        SetFieldText(b.network, "XX");
        b.interval = 1.0 / 20;
        b.tbegin = tbegin;
        b.tend = tend;
        b.nsamples = n;
        for (int i = 0; i < n; ++i)
            b.floatSamples[i] = -1.0f;
        b.floatSamplesUsed = n;
        return AcceptBlock(rig_.engine(), rig_.groups().index(), b);
    }

    ChannelRecord& Channel(const char* station, const char* lcode, const char* code) {
        const ChannelRef ref = rig_.groups().FindChannel(station, lcode, code);
        EXPECT_TRUE(ref.found());
        return rig_.groups().Channel(ref);
    }
    ChannelState& State(const char* station, const char* lcode, const char* code) {
        const ChannelRef ref = rig_.groups().FindChannel(station, lcode, code);
        EXPECT_TRUE(ref.found());
        return (*rig_.engine().states)[ref];
    }

    // The samples Feed gives from sample index first on, n of them, at sps.
    test::ReferenceSeries Stretch(double sps, long first, long n) {
        test::ReferenceSeries s;
        s.t0 = kT0 + static_cast<double>(first) / sps;
        s.sps = sps;
        for (long k = first; k < first + n; ++k)
            s.samples.push_back(SampleValue(k));
        return s;
    }

    test::ReferenceSeries Reference(double sps, long count) {
        test::ReferenceSeries s;
        s.t0 = kT0;
        s.sps = sps;
        for (long k = 0; k < count; ++k)
            s.samples.push_back(SampleValue(k));
        return s;
    }

    // The resume time as the end of a session leaves it: during a backfill the newest one
    // may still wait for its settings file to fall due.
    long ResumeTime(const char* section, const char* code) {
        rig_.engine().resumeTimes->WritePending();
        return GetProfileInt(rig_.iniPath(), section, code, 0);
    }

    size_t RefusedLines() const {
        const std::string logs = rig_.Logs();
        size_t count = 0;
        for (size_t pos = logs.find("ERROR: DATA IN FUTURE "); pos != std::string::npos;
             pos = logs.find("ERROR: DATA IN FUTURE ", pos + 1))
            ++count;
        return count;
    }

    // Writes the buffer of the channel ref and commits what a backfill keeps waiting, as the
    // end of a session does.
    void WriteAndCommit(ChannelRef ref) {
        Engine& engine = rig_.engine();
        ASSERT_TRUE(FlushChannel(engine, ref.group, ref.channel));
        ResetChannelBuffer(engine.states->At(ref.group, ref.channel));
        const std::lock_guard storage(engine.storageLock);
        engine.commits->CommitNow(engine.storageLock);
    }

    size_t WarningLines() const {
        const std::string logs = rig_.Logs();
        size_t count = 0;
        for (size_t pos = logs.find("WARNING: Block out of sequence ABC.");
             pos != std::string::npos;
             pos = logs.find("WARNING: Block out of sequence ABC.", pos + 1))
            ++count;
        return count;
    }

    EngineRig rig_;
    std::time_t now_ = static_cast<std::time_t>(kT0) + 100;
    std::unique_ptr<SampleBlock> block_;
};

TEST_F(ChannelBuffersTest, Flash60At20SpsTakesTwoBlocksOf412AndWritesThemAtTheThird) {
    ChannelState& bhz = State("ABC", "00", "BHZ");
    Feed("ABC", "BHZ", "00", 20, 0, 412);
    Feed("ABC", "BHZ", "00", 20, 412, 412);
    EXPECT_EQ(bhz.buffer.count, 824);
    EXPECT_TRUE(rig_.Rows("ABC", "BHZ").empty());

    Feed("ABC", "BHZ", "00", 20, 824, 412);
    EXPECT_EQ(bhz.buffer.count, 412);
    EXPECT_DOUBLE_EQ(bhz.buffer.start, kT0 + 824 / 20.0);
    const auto rows = rig_.Rows("ABC", "BHZ");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0].tqty, 824 / 20.0, 1e-6);
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rows, rig_.dataDir(), Reference(20, 824), true), "");
    // The resume time is the end of the written data, in whole seconds.
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 824 / 20.0));
}

TEST_F(ChannelBuffersTest, AnEndOnAWholeSecondBelowByRoundingNoiseStoresThatSecond) {
    // Block times a few units of the last place below the whole second, as a block cut
    // to the requested start gives them; the gap of the third block flushes the first two.
    const double noise = -5e-7;
    Feed("ABC", "BHZ", "00", 20, 0, 400, noise);
    Feed("ABC", "BHZ", "00", 20, 400, 400, noise);
    ASSERT_LT(State("ABC", "00", "BHZ").buffer.start + 40.0, kT0 + 40.0);
    Feed("ABC", "BHZ", "00", 20, 2000, 400, noise);
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0) + 40);
}

TEST_F(ChannelBuffersTest, GapsUpToOneAndAHalfIntervalsContinueTheBuffer) {
    const struct {
        double intervals; // start of the second block after the end of the first
        int buffered;     // samples in the buffer after the second block
        BlockFate fate;
    } cases[] = {
        {1.4, 200, BlockFate::kBuffered},
        // After a gap the buffer is written and the block waits to be confirmed.
        {1.6, 0, BlockFate::kHeld},
        {-1.4, 200, BlockFate::kBuffered},
        {-1.6, 100, BlockFate::kBuffered},
    };
    long first = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intervals);
        ChannelState& bhz = State("ABC", "00", "BHZ");
        // Each case starts with a channel that has no data yet.
        ResetChannelBuffer(bhz);
        bhz.acceptedEnd = 0;
        Feed("ABC", "BHZ", "00", 20, first, 100);
        ASSERT_EQ(bhz.buffer.count, 100) << "the first block starts a buffer";
        EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, first + 100, 100, c.intervals / 20.0), c.fate);
        EXPECT_EQ(bhz.buffer.count, c.buffered);
        first += 100000;
    }
}

TEST_F(ChannelBuffersTest, BlocksMoreThanADayAheadAfterTheTimeShiftAreRefused) {
    const struct {
        const char* station;
        const char* lcode;
        double ahead; // seconds of the first sample after now, data time
        bool accepted;
    } cases[] = {
        {"ABC", "00", 2 * 86400.0, false},
        {"ABC", "00", 23 * 3600.0, true},
        // 23 hours of data time plus the group's two hours of TIME_SHIFT.
        {"DEF", "??", 23 * 3600.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.station + std::to_string(c.ahead));
        ChannelState& state = State(c.station, c.lcode, "BHZ");
        BufferState& buffer = state.buffer;
        buffer.count = 0;
        buffer.start = 0;
        buffer.duration = 0;
        const size_t linesBefore = RefusedLines();
        Feed(c.station, "BHZ", c.lcode, 20, 0, 50, static_cast<double>(now_) + c.ahead - kT0);
        EXPECT_EQ(buffer.count, c.accepted ? 50 : 0);
        EXPECT_DOUBLE_EQ(state.lastBegin, static_cast<double>(now_) + c.ahead);
        EXPECT_EQ(RefusedLines() - linesBefore, c.accepted ? 0u : 1u);
    }
}

TEST_F(ChannelBuffersTest, FlashTimeoutIsRaisedDuringBackfillAndRestoredNearRealTime) {
    const ChannelState& hhz = State("ABC", "00", "HHZ");
    ASSERT_EQ(hhz.flashTimeout, 60);
    // Lag 1000 s at 100 sps: the buffer may fill, 16384 / 100 = 163 s.
    now_ = static_cast<std::time_t>(kT0) + 1000;
    Feed("ABC", "HHZ", "00", 100, 0, 400);
    EXPECT_EQ(hhz.flashTimeout, 163);
    EXPECT_EQ(hhz.savedFlashTimeout, 60);
    // Lag 200 s: back to the configured 60 s.
    now_ = static_cast<std::time_t>(kT0) + 204;
    Feed("ABC", "HHZ", "00", 100, 400, 400);
    EXPECT_EQ(hhz.flashTimeout, 60);
    // A configured FLASH of 200 s at 100 sps exceeds the buffer: lowered to 163 s.
    const ChannelState& hhn = State("ABC", "00", "HHN");
    Feed("ABC", "HHN", "00", 100, 0, 400);
    EXPECT_EQ(hhn.flashTimeout, 163);

    const std::string logs = rig_.Logs();
    for (const char* line :
         {"#[KEL_Harvo] INFO: For XX.ABC.HHZ FLASH_timeout set to 163 sec!!!#",
          "#[KEL_Harvo] INFO: For XX.ABC.HHZ FLASH_timeout reset to 60 sec!!!#",
          "#[KEL_Harvo] INFO: For XX.ABC.HHN FLASH_timeout preset to 163 sec!!!#"})
        EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
}

// A channel's storage follows its FLASH length: 60 s at 100 sps near real time, a full
// buffer while a backfill raises it, and back to 60 s once the backfill caught up; every
// sample of the way is stored.
TEST_F(ChannelBuffersTest, BufferStorageFollowsTheFlashLengthThroughABackfill) {
    const ChannelState& hhz = State("ABC", "00", "HHZ");
    long first = 0;
    // Feeds records of 412 until n buffers were written, returning the largest storage
    // the channel held meanwhile.
    auto feedFlushes = [&](int n) {
        int largest = 0;
        for (int flushes = 0; flushes < n;) {
            const int before = hhz.buffer.count;
            Feed("ABC", "HHZ", "00", 100, first, 412);
            first += 412;
            flushes += hhz.buffer.count < before ? 1 : 0;
            largest = std::max(largest, hhz.samples.capacity());
        }
        return largest;
    };
    now_ = static_cast<std::time_t>(kT0) + 100;
    EXPECT_EQ(feedFlushes(2), 6144);
    // Lag far above 900 s: FLASH 163 s, the whole buffer.
    now_ = static_cast<std::time_t>(kT0) + 5000;
    EXPECT_EQ(feedFlushes(2), kChannelBufferSamples);
    // Caught up: the next buffer gives the storage back.
    now_ = static_cast<std::time_t>(kT0) + 100 + first / 100;
    feedFlushes(1);
    EXPECT_EQ(hhz.flashTimeout, 60);
    EXPECT_EQ(hhz.samples.capacity(), 6144);
    const long stored = first - hhz.buffer.count;
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "HHZ"), rig_.dataDir(),
                                            Reference(100, stored), true),
              "");
}

TEST_F(ChannelBuffersTest, BackfillFillsWholeBuffersAndTheWrittenRecordRestartsAfterAnHour) {
    // Lag far above 900 s: FLASH becomes 819 s at 20 sps, so four blocks of 200 s share
    // one buffer and the fifth writes them.
    now_ = static_cast<std::time_t>(kT0) + 100000;
    ChannelState& bhz = State("ABC", "00", "BHZ");
    long first = 0;
    int flushes = 0;
    while (flushes < 5) {
        const int before = bhz.buffer.count;
        Feed("ABC", "BHZ", "00", 20, first, 4000);
        first += 4000;
        if (bhz.buffer.count < before) {
            ++flushes;
            EXPECT_EQ(before, 16000);
            if (flushes < 5) {
                EXPECT_DOUBLE_EQ(bhz.writtenDuration, 800.0 * flushes);
            }
        }
    }
    // The fifth write brought the record to 4000 s, past the hour: it starts anew.
    EXPECT_EQ(bhz.writtenStart, 0);
    EXPECT_EQ(bhz.writtenDuration, 0);
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 4000));
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(),
                                            Reference(20, 80000), true),
              "");
}

// The server still holds what a failed flush lost: the channel gives the buffer and the
// block up and asks again from the buffer's start, so no later resume time passes the gap.
TEST_F(ChannelBuffersTest, LostDatabaseAbandonsTheFlushAndTheChannelAsksAgainFromTheBuffer) {
    ChannelState& bhz = State("ABC", "00", "BHZ");
    const std::string odbc = rig_.db().odbc();
    rig_.store().Disconnect();
    rig_.store().SetOption("odbc", "Driver=KEL_no_such_driver");
    EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, 0, 800), BlockFate::kBuffered);
    // 1600 >= 1200: writes the first block, which fails.
    EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, 800, 800), BlockFate::kStoreFailed);
    EXPECT_NE(
        rig_.Logs().find("ERROR: Couldn't connect to DB! ODBC: KEL(test)/KEL(test)/***(test)"),
        std::string::npos);
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), 0) << "nothing stored, no resume time";
    EXPECT_EQ(bhz.buffer.count, 0);
    EXPECT_DOUBLE_EQ(bhz.acceptedEnd, kT0) << "the next request starts at the lost buffer";

    // The new session's data, from the lost buffer on.
    rig_.store().SetOption("odbc", odbc);
    for (long first = 0; first < 3200; first += 800)
        EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, first, 800), BlockFate::kBuffered);
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 120));
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(),
                                            Reference(20, 2400), true),
              "");
}

// A server sends the record that holds a requested time again, and a restart asks from a
// whole second: what the channel holds already is dropped from the arriving block.
TEST_F(ChannelBuffersTest, SamplesAlreadyTakenAreDroppedFromAnArrivingBlock) {
    ChannelState& bhz = State("ABC", "00", "BHZ");
    struct Step {
        long first;
        int n;
        BlockFate fate;
        double acceptedEnd; // seconds after kT0
    };
    const Step steps[] = {
        {0, 400, BlockFate::kBuffered, 20},
        {300, 400, BlockFate::kBuffered, 35},    // the first 100 samples are held already
        {0, 700, BlockFate::kDropped, 35},       // all of it held
        {700, 400, BlockFate::kBuffered, 55},    // seamless: 1100 samples buffered
        {1099, 1, BlockFate::kDropped, 55},      // the last sample again
        {1090, 500, BlockFate::kBuffered, 79.5}, // writes 1100 samples, starts anew with 490
        {1590, 610, BlockFate::kBuffered, 110},
        {2200, 800, BlockFate::kBuffered, 150},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "block from " << step.first);
        EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, step.first, step.n), step.fate);
        EXPECT_NEAR(bhz.acceptedEnd - kT0, step.acceptedEnd, 1e-6);
    }
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(),
                                            Reference(20, 2200), true),
              "");
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 110));
}

// A station clock fault: one block hours ahead is held apart, neither the next request
// (acceptedEnd) nor the resume time follows it, and the data after it still come in.
TEST_F(ChannelBuffersTest, ABlockAheadOfTheClockMovesNeitherRequestNorResumeTime) {
    ChannelState& bhz = State("ABC", "00", "BHZ");
    now_ = static_cast<std::time_t>(kT0) + 200;
    Feed("ABC", "BHZ", "00", 20, 0, 800);
    EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, 800, 400, 7200), BlockFate::kHeld);
    EXPECT_DOUBLE_EQ(bhz.acceptedEnd, kT0 + 40);
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 40));
    Feed("ABC", "BHZ", "00", 20, 800, 800);
    Feed("ABC", "BHZ", "00", 20, 1600, 800);
    EXPECT_DOUBLE_EQ(bhz.acceptedEnd, kT0 + 120);
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(),
                                            Reference(20, 1600), true),
              "")
        << "the block ahead is not stored";
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 80));
    // Within the tolerance a block that continues the data ahead of the clock counts as on
    // time.
    now_ = static_cast<std::time_t>(kT0) + 110;
    Feed("ABC", "BHZ", "00", 20, 2400, 800);
    EXPECT_DOUBLE_EQ(bhz.acceptedEnd, kT0 + 160);
}

// One genuine record sent again with its times moved into the future, among the stream of
// a 20 sps channel (an hour of it stays within the default SIZEMB): in real time (the clock follows
// the data) and during a backfill. The copy must neither hide the genuine data before its time nor
// be stored beside or instead of the genuine samples of its time; one warning names it.
TEST_F(ChannelBuffersTest, ARecordCopiedIntoTheNearFutureCostsNoGenuineSample) {
    const struct {
        const char* name;
        double shift; // seconds the copy lies after its genuine time
        double lag;   // seconds the clock is after the end of the newest genuine record
    } cases[] = {
        {"real time +30 s", 30, 1},
        {"real time +120 s", 120, 1},
        {"backfill +30 s", 30, 5 * 3600},
        // Ten records later: the copy lies exactly where a genuine record starts.
        {"backfill +206 s", 206, 5 * 3600},
        {"backfill +1 h", 3600, 5 * 3600},
    };
    const ChannelRef ref = rig_.groups().FindChannel("ABC", "00", "BHZ");
    ChannelState& bhz = State("ABC", "00", "BHZ");
    const int record = 412;
    const long copied = 10 * record; // the record copied, sent after its own
    long first = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.Exec("DELETE FROM FILELIST");
        ResetChannelBuffer(bhz);
        bhz.acceptedEnd = 0;
        const size_t warningsBefore = WarningLines();
        const long begin = first;
        // The stream goes on until well past the copy's time.
        const long end = begin + copied + static_cast<long>((c.shift + 60) * 20);
        for (; first < end; first += record) {
            now_ = static_cast<std::time_t>(kT0 + (first + record) / 20.0 + c.lag);
            Feed("ABC", "BHZ", "00", 20, first, record);
            if (first == begin + copied)
                Feed("ABC", "BHZ", "00", 20, first, record, c.shift);
        }
        WriteAndCommit(ref);
        EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(),
                                                Stretch(20, begin, first - begin), true),
                  "");
        EXPECT_EQ(WarningLines() - warningsBefore, 1u) << rig_.Logs();
        first += 1000000;
    }
}

// What a gap looks like until the next block: a genuine gap, a record sent ahead of its
// turn, short runs between gaps (a flapping link), and a copy from the future followed by
// a genuine gap all keep every genuine sample once, and nothing else.
TEST_F(ChannelBuffersTest, BlocksAfterAGapAreTakenOnceTheStreamShowsWhereTheyBelong) {
    struct Step {
        long first; // sample index at 20 sps; blocks have 100 samples
        double shift = 0;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<long> stored; // first sample index of every block that must be stored
        size_t warnings;
        double lag; // seconds the clock is after the end of the genuine block of a step
    } cases[] = {
        {"genuine gap", {{0}, {100}, {1000}, {1100}, {1200}}, {0, 100, 1000, 1100, 1200}, 0, 1e5},
        {"record ahead of its turn",
         {{0}, {300}, {100}, {200}, {400}},
         {0, 100, 200, 300, 400},
         0,
         1e5},
        {"runs between gaps",
         {{0}, {100}, {500}, {900}, {1300}, {1400}},
         {0, 100, 500, 900, 1300, 1400},
         0,
         1},
        {"copy from the future, then a genuine gap",
         {{0}, {100}, {100, 30}, {1000}, {1100}},
         {0, 100, 1000, 1100},
         1,
         1},
    };
    const ChannelRef ref = rig_.groups().FindChannel("ABC", "00", "BHZ");
    ChannelState& bhz = State("ABC", "00", "BHZ");
    long base = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rig_.Exec("DELETE FROM FILELIST");
        ResetChannelBuffer(bhz);
        bhz.acceptedEnd = 0;
        const size_t warningsBefore = WarningLines();
        for (const Step& step : c.steps) {
            now_ = static_cast<std::time_t>(
                kT0 + static_cast<double>(base + step.first + 100) / 20 + c.lag);
            Feed("ABC", "BHZ", "00", 20, base + step.first, 100, step.shift);
        }
        WriteAndCommit(ref);
        const auto rows = rig_.Rows("ABC", "BHZ");
        EXPECT_EQ(
            test::VerifyIndexAgainstFiles(rows, rig_.dataDir(), Stretch(20, base, 2000), false),
            "");
        double stored = 0;
        for (const auto& row : rows)
            stored += row.tqty;
        EXPECT_NEAR(stored, 5.0 * static_cast<double>(c.stored.size()), 1e-6);
        for (const long k : c.stored) {
            const double t = kT0 + static_cast<double>(base + k) / 20;
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [t](const test::IndexRow& row) {
                                        return row.tbegin <= t + 1e-6 &&
                                               t + 5 <= row.tbegin + row.tqty + 1e-6;
                                    }))
                << "block from " << k;
        }
        EXPECT_EQ(WarningLines() - warningsBefore, c.warnings) << rig_.Logs();
        base += 1000000;
    }
}

// Integers beyond 2^24 lose digits as 32-bit floats, the type of the data files: the log
// says so once per channel, naming the largest sample of the block, for the clients that
// deliver floats as for those that deliver integers.
TEST_F(ChannelBuffersTest, SamplesBeyondWhatAFloatHoldsExactlyAreToldOncePerChannel) {
    const struct {
        const char* name;
        ServerKind kind;
        const char* channel;
        std::vector<int32_t> values;
        const char* told; // the start of the line the block gives; nullptr: none
    } cases[] = {
        {"2^24 itself is exact", ServerKind::kSeed, "BHZ", {16777216, -16777216, 5}, nullptr},
        {"integers beyond",
         ServerKind::kIsi,
         "BHZ",
         {3, 20000001, -16777217, 7},
         "WARNING: ABC.BHZ.00 has samples beyond 2^24 (largest 20000001): stored as 32-bit "
         "floats, they lose their last digits#"},
        {"told once per channel", ServerKind::kXfer, "BHZ", {-30000001}, nullptr},
        {"floats beyond, the largest negative",
         ServerKind::kSeed,
         "HHZ",
         {-20000000, 16777218},
         "WARNING: ABC.HHZ.00 has samples beyond 2^24 (largest -20000000)"},
    };
    const auto toldLines = [this] {
        const std::string logs = rig_.Logs();
        size_t count = 0;
        for (size_t pos = logs.find("has samples beyond 2^24"); pos != std::string::npos;
             pos = logs.find("has samples beyond 2^24", pos + 1))
            ++count;
        return count;
    };
    double t = kT0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = toldLines();
        SampleBlock& b = *block_;
        ResetBlock(b);
        b.kind = c.kind;
        SetFieldText(b.station, "ABC");
        SetFieldText(b.channel, c.channel);
        SetFieldText(b.lcode, "00");
        b.interval = 1.0;
        b.tbegin = t;
        b.nsamples = static_cast<int32_t>(c.values.size());
        b.tend = t + b.nsamples;
        t = b.tend;
        for (size_t i = 0; i < c.values.size(); ++i) {
            b.intArea[i] = c.values[i];
            b.floatSamples[i] = static_cast<float>(c.values[i]);
        }
        b.floatSamplesUsed = b.nsamples;
        if (c.kind != ServerKind::kSeed)
            b.intSamples = b.intArea;
        EXPECT_EQ(AcceptBlock(rig_.engine(), rig_.groups().index(), b), BlockFate::kBuffered);
        EXPECT_EQ(toldLines() - before, c.told != nullptr ? 1u : 0u) << rig_.Logs();
        if (c.told != nullptr) {
            EXPECT_NE(rig_.Logs().find(std::string("#[KEL_Harvo] ") + c.told), std::string::npos)
                << rig_.Logs();
        }
    }
}

// One second at 100 sps inside 20 sps data: each stretch is written at its own rate and
// times, and none overlaps the next.
TEST_F(ChannelBuffersTest, ARateChangeInsideASeamlessStretchStartsAStretchOfItsOwn) {
    struct Part {
        double sps;
        long first; // sample index at sps: the part begins first / sps after kT0
        int n;
    };
    const Part parts[] = {{20, 0, 400}, {100, 2000, 100}, {20, 420, 60}};
    for (const Part& part : parts)
        EXPECT_EQ(Feed("ABC", "BHZ", "00", part.sps, part.first, part.n), BlockFate::kBuffered);
    // A block far later writes the last part.
    Feed("ABC", "BHZ", "00", 20, 100000, 100);

    auto rows = rig_.Rows("ABC", "BHZ");
    std::sort(rows.begin(), rows.end(),
              [](const test::IndexRow& a, const test::IndexRow& b) { return a.tbegin < b.tbegin; });
    ASSERT_EQ(rows.size(), std::size(parts));
    for (size_t i = 0; i < rows.size(); ++i) {
        const Part& part = parts[i];
        SCOPED_TRACE(testing::Message() << "part " << i);
        EXPECT_DOUBLE_EQ(rows[i].sps, part.sps);
        EXPECT_NEAR(rows[i].tbegin, kT0 + part.first / part.sps, 1e-6);
        EXPECT_NEAR(rows[i].tqty, part.n / part.sps, 1e-6);
        EXPECT_EQ(test::VerifyIndexAgainstFiles({rows[i]}, rig_.dataDir(),
                                                Stretch(part.sps, part.first, part.n), true),
                  "");
    }
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), static_cast<long>(kT0 + 24));
}

// A block whose time is no number, among good ones: it is dropped, and every good sample
// after it is stored.
struct BadTime {
    const char* name;
    double begin; // seconds after kT0; finite ones are where the next block lies
    double end;
};

void PrintTo(const BadTime& c, std::ostream* out) {
    *out << c.name;
}

class ChannelBuffersBadTimeTest : public ChannelBuffersTest,
                                  public ::testing::WithParamInterface<BadTime> {};

TEST_P(ChannelBuffersBadTimeTest, ABlockWithoutAFiniteTimeIsDroppedAndTheDataAfterItStored) {
    const BadTime& c = GetParam();
    EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, 0, 400), BlockFate::kBuffered);
    EXPECT_EQ(FeedTimes(kT0 + c.begin, kT0 + c.end, 400), BlockFate::kDropped);
    EXPECT_NE(rig_.Logs().find("ERROR: Bad block time ABC.BHZ.00, beg="), std::string::npos);
    for (long first = 400; first < 2000; first += 400)
        EXPECT_EQ(Feed("ABC", "BHZ", "00", 20, first, 400), BlockFate::kBuffered);
    EXPECT_DOUBLE_EQ(State("ABC", "00", "BHZ").acceptedEnd, kT0 + 100);
    // A block far later writes the rest.
    Feed("ABC", "BHZ", "00", 20, 100000, 100);
    EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", "BHZ"), rig_.dataDir(),
                                            Reference(20, 2000), true),
              "");
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const BadTime kBadTimes[] = {
    {"NaNBegin", kNaN, 40},       {"NaNEnd", 20, kNaN}, {"NaNBoth", kNaN, kNaN},
    {"MinusInfBegin", -kInf, 40}, {"InfEnd", 20, kInf},
};
INSTANTIATE_TEST_SUITE_P(NotFinite, ChannelBuffersBadTimeTest, ::testing::ValuesIn(kBadTimes),
                         [](const auto& info) { return std::string(info.param.name); });

// A buffer that holds its FLASH length is written when its block comes, not when the next
// one does.
struct FullOnArrival {
    const char* name;
    int flash; // seconds
    const char* channel;
    double sps;
    int block; // samples
};

void PrintTo(const FullOnArrival& c, std::ostream* out) {
    *out << c.name;
}

class ChannelBuffersFullOnArrivalTest : public ChannelBuffersTest,
                                        public ::testing::WithParamInterface<FullOnArrival> {};

TEST_P(ChannelBuffersFullOnArrivalTest, TheBlockIsStoredBeforeTheNextArrives) {
    const FullOnArrival& c = GetParam();
    ChannelState& state = State("ABC", "00", c.channel);
    state.flashTimeout = c.flash;
    for (int i = 0; i < 3; ++i) {
        const long first = static_cast<long>(i) * c.block;
        ASSERT_EQ(Feed("ABC", c.channel, "00", c.sps, first, c.block), BlockFate::kBuffered);
        EXPECT_EQ(state.buffer.count, 0) << "block " << i;
        EXPECT_EQ(test::VerifyIndexAgainstFiles(rig_.Rows("ABC", c.channel), rig_.dataDir(),
                                                Reference(c.sps, first + c.block), true),
                  "")
            << "block " << i;
    }
    EXPECT_EQ(rig_.Rows("ABC", c.channel).size(), 1u) << "the blocks continue one row";
    EXPECT_EQ(ResumeTime("GROUP1", c.channel), static_cast<long>(kT0 + 3 * c.block / c.sps));
}

const FullOnArrival kFullOnArrival[] = {
    {"Flash0At20Sps", 0, "BHZ", 20, 412},
    {"Flash0At100Sps", 0, "HHZ", 100, 412},
    {"BlockLongerThanFlash", 2, "HHZ", 100, 412},
    {"BlockOfExactlyFlash", 4, "BHZ", 20, 80},
};
INSTANTIATE_TEST_SUITE_P(Flash, ChannelBuffersFullOnArrivalTest,
                         ::testing::ValuesIn(kFullOnArrival),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChannelBuffersTest, MissingDiskLoopFailsTheWriteWithoutResumeTime) {
    ChannelRecord& bhz = Channel("ABC", "00", "BHZ");
    bhz.isDiskLoop = 1;
    bhz.path = rig_.dataDir() + "/ABC/ABC_BHZ_00.DAT"; // never created
    Feed("ABC", "BHZ", "00", 20, 0, 800);
    Feed("ABC", "BHZ", "00", 20, 800, 800);
    EXPECT_NE(rig_.Logs().find("#[KEL_Harvo] ERROR: File (" + bhz.path + ") not found!#"),
              std::string::npos);
    EXPECT_EQ(ResumeTime("GROUP1", "BHZ"), 0);
    EXPECT_TRUE(rig_.Rows("ABC", "BHZ").empty());
    const auto row = rig_.board().Row({"ABC", "00", "BHZ"});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fileMode, FileCellMode::kFailed);
    EXPECT_EQ(row->fileText, "ABC_BHZ_00.DAT (DL)");
}

TEST_F(ChannelBuffersTest, FileCellShowsTheSegmentWithoutDataAndStationDirectories) {
    Feed("ABC", "BHZ", "00", 20, 0, 800);
    Feed("ABC", "BHZ", "00", 20, 800, 800);
    const auto row = rig_.board().Row({"ABC", "00", "BHZ"});
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->fileText, "13/20170727-130509-BHZ_00.ABC");
    EXPECT_EQ(row->fileMode, FileCellMode::kWritten);
}

} // namespace
} // namespace kel

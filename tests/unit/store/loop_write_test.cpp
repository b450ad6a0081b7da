// Disk-loop writes against both databases: ring offsets, row extension, wrap,
// location codes and chunking, every file read back through its rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "store/data_files.h"
#include "store_fixture.h"
#include "util/text.h"

namespace kel::test {
namespace {

using LoopWriteTest = StoreTest;

TEST_P(LoopWriteTest, ALoopFileThatIsALinkIsNotWrittenThrough) {
    const std::string target = MakeLoop("real.DAT", 1024 + 4 * 2000);
    const std::string loop = dataDir_ + "/ABC/ABC_BHZ_00.DAT";
    std::filesystem::create_symlink(target, loop);
    const ReferenceSeries s = MakeSeries(200, 20.0);
    EXPECT_EQ(Write(s, 0, 200, loop), StoreResult::kNoLoopFile);
    EXPECT_EQ(ReadFile(target), std::string(1024 + 4 * 2000, '0'));
    EXPECT_TRUE(Rows().empty());
}

TEST_P(LoopWriteTest, NextOffsetAfterTenSecondsAt20SpsIs1828AndRowsMatchTheFile) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 200, loop), StoreResult::kOk);
    const BlockRecord block =
        DataStore::MakeBlockRecord({"ABC", "BHZ", "00", loop, 0, 0, "KEL_Harvo", 20.0});
    const Lookup<LoopIndexState> found =
        store_.GetLastFOFF(Chunk{block, 0, 0, StoredPath{"ABC/ABC_BHZ_00.DAT"}, 0});
    ASSERT_EQ(found.result, StoreResult::kOk);
    const LoopIndexState& state = found.row;
    EXPECT_EQ(state.foff, 1024);
    EXPECT_EQ(state.next, 1828);
    EXPECT_DOUBLE_EQ(state.duration, 10.0);

    // A continuing block extends the row; its samples follow the row's own.
    ASSERT_EQ(Write(s, 200, 200, loop), StoreResult::kOk);
    std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].tqty, 20.0);
    EXPECT_EQ(Verify(s, false), "");

    // After a gap the next block gets its own row at the next offset.
    ASSERT_EQ(Write(s, 500, 100, loop), StoreResult::kOk);
    rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].foff, 1024 + 4 * 401);
    EXPECT_EQ(Verify(s, false), "");
}

struct LcodeCase {
    const char* lcode;
    std::optional<std::string> stored;
};

TEST_P(LoopWriteTest, LocationCodesWithoutAValueAreFoundByTheFormsWithoutOne) {
    const LcodeCase cases[] = {{"??", "??"}, {"", std::nullopt}, {"00", "00"}};
    const ReferenceSeries s = MakeSeries(400, 20.0);
    int n = 0;
    for (const LcodeCase& c : cases) {
        SCOPED_TRACE(c.lcode);
        const std::string channel = "BH" + std::to_string(n++);
        const std::string loop = MakeLoop(channel + ".DAT", 1024 + 4 * 1000);
        ASSERT_EQ(Write(s, 0, 200, loop, "ABC", channel, c.lcode), StoreResult::kOk);
        ASSERT_EQ(Write(s, 200, 200, loop, "ABC", channel, c.lcode), StoreResult::kOk);
        std::vector<IndexRow> rows;
        for (const IndexRow& r : Rows())
            if (r.ch == channel)
                rows.push_back(r);
        ASSERT_EQ(rows.size(), 1u) << "the second block must extend the first row";
        EXPECT_EQ(rows[0].lcode, c.stored);
        EXPECT_DOUBLE_EQ(rows[0].tqty, 20.0);
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, s, true), "");
    }
}

TEST_P(LoopWriteTest, RingWrapsTo1024AndDeletesOnlyTheOverwrittenRows) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 400);
    const ReferenceSeries s = MakeSeries(2000, 20.0);
    // Blocks with gaps between them, one row each: 1024, 1428, 1832, 2236.
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(Write(s, i * 110, 100, loop), StoreResult::kOk);
    ASSERT_EQ(Rows().size(), 4u);
    // The next offset 2640 lies past the end: back to 1024, the row there goes.
    ASSERT_EQ(Write(s, 440, 100, loop), StoreResult::kOk);
    std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 4u);
    std::vector<int64_t> offsets;
    for (const IndexRow& r : rows)
        offsets.push_back(r.foff);
    EXPECT_EQ(offsets, (std::vector<int64_t>{1428, 1832, 2236, 1024}));
    EXPECT_EQ(Verify(s, false), "");
    // The new row is the most recent one: the ring goes on behind it.
    ASSERT_EQ(Write(s, 540, 100, loop), StoreResult::kOk);
    EXPECT_EQ(Verify(s, false), "");
    rows = Rows();
    EXPECT_EQ(rows.back().foff, 1024);
    EXPECT_DOUBLE_EQ(rows.back().tqty, 10.0);
}

TEST_P(LoopWriteTest, OldRowStartingInTheGapBehindANewRowIsDeletedWithTheDataItLost) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 400);
    const ReferenceSeries s = MakeSeries(1200, 20.0);
    // First pass, one row per block: 1024 (98 samples), 1420, 1824, 2228 (up to the end).
    const size_t first[][2] = {{0, 98}, {200, 100}, {400, 100}, {600, 99}};
    for (const auto& b : first)
        ASSERT_EQ(Write(s, b[0], b[1], loop), StoreResult::kOk);
    // Second pass: 99 samples at 1024 leave the one-sample gap at 1420, where the old
    // row begins; the next block, at 1424, overwrites the rest of that row's samples.
    ASSERT_EQ(Write(s, 800, 99, loop), StoreResult::kOk);
    ASSERT_EQ(Write(s, 1000, 100, loop), StoreResult::kOk);
    std::vector<int64_t> offsets;
    for (const IndexRow& r : Rows())
        offsets.push_back(r.foff);
    EXPECT_EQ(offsets, (std::vector<int64_t>{1824, 2228, 1024, 1424}));
    EXPECT_EQ(Verify(s, false), "");
}

// Sets TZ for one test and restores it.
class TimeZone {
public:
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        Set(tz);
    }
    ~TimeZone() {
        if (old_)
            Set(old_->c_str());
        else {
            unsetenv("TZ");
            tzset();
        }
    }
    void Set(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::optional<std::string> old_;
};

TEST_P(LoopWriteTest, LocalClockTurnedBackKeepsTheNewestRowTheMostRecent) {
    // The local time of LDDATE goes back an hour when summer time ends; here five.
    TimeZone tz("UTC0");
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 100, loop), StoreResult::kOk);
    tz.Set("EST5");
    ASSERT_EQ(Write(s, 200, 100, loop), StoreResult::kOk);
    ASSERT_EQ(Write(s, 400, 100, loop), StoreResult::kOk);
    std::vector<int64_t> offsets;
    for (const IndexRow& r : Rows())
        offsets.push_back(r.foff);
    EXPECT_EQ(offsets, (std::vector<int64_t>{1024, 1428, 1832}));
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(LoopWriteTest, RestartWithTheLocalClockEarlierKeepsTheNewestRowTheMostRecent) {
    // A restart in the repeated hour at the end of summer time, after a clock was set
    // back, or in another time zone: the new run's LDDATE reads earlier than the last
    // run's, yet its rows must be the most recent.
    const struct {
        const char* first;
        const char* second;
    } cases[] = {{"UTC0", "UTC1"}, {"JST-9", "UTC0"}, {"UTC0", "EST5"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        Reset();
        const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000);
        const ReferenceSeries s = MakeSeries(1000, 20.0);
        // Each run of the logger has its own store; each writes two blocks after gaps.
        auto run = [&](size_t from) {
            DataStore store;
            ASSERT_TRUE(db_->ConnectStore(store, dataDir_));
            for (const size_t at : {from, from + 200}) {
                const BlockInfo b{
                    "ABC",       "BHZ", "00", loop, s.t0 + at / s.sps, s.t0 + (at + 100) / s.sps,
                    "KEL_Harvo", s.sps};
                ASSERT_EQ(store.WriteBlock(std::span<const float>(s.samples).subspan(at, 100), b),
                          StoreResult::kOk);
            }
        };
        TimeZone tz(c.first);
        run(0);
        tz.Set(c.second);
        run(400);
        std::vector<int64_t> offsets;
        for (const IndexRow& r : Rows())
            offsets.push_back(r.foff);
        EXPECT_EQ(offsets, (std::vector<int64_t>{1024, 1428, 1832, 2236}));
        EXPECT_EQ(Verify(s, false), "");
    }
}

TEST_P(LoopWriteTest, StartOffsetInsideARowCutsThatRowShort) {
    // The row of 200 samples at 1024 holds bytes [1024, 1824); a block placed at the
    // start offset replaces its samples from there on.
    const struct {
        const char* name;
        int64_t offset;
        double kept; // seconds left in the old row, before or behind the new samples
    } cases[] = {
        {"in the middle", 1024 + 4 * 100, 5.0},  {"at its last sample", 1024 + 4 * 199, 9.95},
        {"inside its first sample", 1026, 4.95}, {"at its first sample", 1024, 5.0},
        {"right behind it", 1824, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000);
        const ReferenceSeries s = MakeSeries(1000, 20.0);
        ASSERT_EQ(Write(s, 0, 200, loop), StoreResult::kOk);
        BlockInfo b{"ABC", "BHZ", "00", loop, kT0 + 30.0, kT0 + 35.0, "KEL_Harvo", 20.0};
        store_.SetLoopMode(1);
        ASSERT_EQ(
            store_.WriteBlockAt(std::span<const float>(s.samples).subspan(600, 100), b, c.offset),
            StoreResult::kOk);
        const std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(rows.size(), c.kept > 0 ? 2u : 1u);
        if (c.kept > 0) {
            EXPECT_NEAR(rows[0].tqty, c.kept, 1e-4);
        }
        EXPECT_EQ(rows.back().foff, c.offset);
        EXPECT_EQ(Verify(s, false), "");
    }
}

TEST_P(LoopWriteTest, NextOffsetCountsALongRowAtTheRateItWasWrittenAt) {
    // SPS keeps 3 decimals; counted at that rate a row of about two hours (grown by
    // appended blocks) looks up to 3 samples shorter than what was written, and the
    // next block after a gap would overwrite its end.
    const struct {
        double sps;
        size_t first;
        size_t second;
    } cases[] = {{20.0004, 71980, 70000}, {5.0004, 17990, 17500}, {1.0004, 3590, 3500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sps);
        Reset();
        const size_t total = c.first + c.second + 100;
        const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * (total + 200));
        const ReferenceSeries s = MakeSeries(total + 100, c.sps);
        ASSERT_EQ(Write(s, 0, c.first, loop), StoreResult::kOk);
        ASSERT_EQ(Write(s, c.first, c.second, loop), StoreResult::kOk);
        ASSERT_EQ(Rows().size(), 1u);
        ASSERT_EQ(Write(s, c.first + c.second + 50, 50, loop), StoreResult::kOk);
        const std::vector<IndexRow> rows = Rows();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].foff, 1024 + 4 * static_cast<int64_t>(c.first + c.second + 1));
        EXPECT_EQ(Verify(s, false), "");
    }
}

TEST_P(LoopWriteTest, ContinuousDataTurnsTheRingAtTheEndOfTheFile) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 400);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(Write(s, i * 100, 100, loop), StoreResult::kOk);
    std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].tqty, 20.0);
    EXPECT_EQ(Verify(s, false), "");
    ASSERT_EQ(Write(s, 400, 100, loop), StoreResult::kOk);
    EXPECT_EQ(std::filesystem::file_size(loop), 1024u + 4 * 400);
    // The old row keeps the samples the new block did not overwrite.
    rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].foff, 1424);
    EXPECT_DOUBLE_EQ(rows[0].tbegin, kT0 + 5.0);
    EXPECT_DOUBLE_EQ(rows[0].tqty, 15.0);
    EXPECT_EQ(rows[1].foff, 1024);
    EXPECT_DOUBLE_EQ(rows[1].tbegin, kT0 + 20.0);
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(LoopWriteTest, OffsetEqualToFileSizeGrowsTheFileAndMaxSizeTurnsTheRing) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 804);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 200, loop), StoreResult::kOk);
    // Offset 1828 equals the size: written at the end.
    ASSERT_EQ(Write(s, 300, 100, loop), StoreResult::kOk);
    EXPECT_EQ(std::filesystem::file_size(loop), 1828u + 400u);
    EXPECT_EQ(Rows().back().foff, 1828);
    store_.SetMaxSize(2000);
    // 1828 + 404 > 2000: back to 1024.
    store_.SetLoopMode(1);
    ASSERT_EQ(Write(s, 500, 100, loop), StoreResult::kOk);
    EXPECT_EQ(Rows().back().tbegin, kT0 + 25.0);
    // The first row keeps its samples behind the new block's.
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_DOUBLE_EQ(Rows().front().tbegin, kT0 + 5.0);
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(LoopWriteTest, ContinuousDataKeepsTheWholeRingIndexedAcrossTurns) {
    // A ring of 400 samples, the loop file of its size: once full, the index must hold
    // all 400 of them after every block, no row may reach past the ring's end, and the
    // file keeps its size.
    const struct {
        const char* name; // also the channel code
        size_t block;
    } cases[] = {{"B30", 30}, {"B70", 70}, {"B99", 99}, {"BIG", 1000}};
    constexpr int64_t kRingEnd = 1024 + 4 * 400;
    store_.SetMaxSize(kRingEnd);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string loop = MakeLoop(std::string(c.name) + ".DAT", kRingEnd);
        const ReferenceSeries s = MakeSeries(4000, 20.0);
        for (size_t from = 0; from + c.block <= s.samples.size(); from += c.block) {
            ASSERT_EQ(Write(s, from, c.block, loop, "ABC", c.name), StoreResult::kOk);
            std::vector<IndexRow> rows;
            for (const IndexRow& r : Rows())
                if (r.ch == c.name)
                    rows.push_back(r);
            int64_t indexed = 0;
            for (const IndexRow& r : rows) {
                const int64_t count = std::llround(r.tqty * r.sps);
                EXPECT_LE(r.foff + 4 * count, kRingEnd) << "row at " << r.foff;
                indexed += count;
            }
            EXPECT_EQ(indexed, static_cast<int64_t>(std::min<size_t>(from + c.block, 400)))
                << "after the block at sample " << from;
            ASSERT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, s, false), "");
        }
        EXPECT_EQ(std::filesystem::file_size(loop), static_cast<uintmax_t>(kRingEnd));
    }
}

struct ChunkCase {
    const char* name; // also the channel code
    double sps;
    size_t prefill; // samples of a row the block continues
    size_t count;   // samples of the long block
    std::vector<double> durations;
};

TEST_P(LoopWriteTest, LongBlockIsWrittenInRowLengthChunks) {
    const ChunkCase cases[] = {
        {"FRS", 1.0, 0, 16384, {3600, 3600, 3600, 3600, 1984}},
        {"CNT", 1.0, 100, 16384, {3700, 3600, 3600, 3600, 1984}},
        // 3600 s hold 25.2 samples: chunks of 25, the next one starting right behind.
        {"SLW", 0.007, 0, 100, {7142.8572, 7142.8572}},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string loop = MakeLoop(std::string(c.name) + ".DAT", 1024 + 4 * 40000);
        const ReferenceSeries s = MakeSeries(c.prefill + c.count, c.sps);
        if (c.prefill > 0) {
            ASSERT_EQ(Write(s, 0, c.prefill, loop, "ABC", c.name), StoreResult::kOk);
        }
        ASSERT_EQ(Write(s, c.prefill, c.count, loop, "ABC", c.name), StoreResult::kOk);
        std::vector<IndexRow> rows;
        for (const IndexRow& r : Rows())
            if (r.ch == c.name)
                rows.push_back(r);
        std::vector<double> durations;
        for (const IndexRow& r : rows)
            durations.push_back(r.tqty);
        EXPECT_EQ(durations, c.durations);
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, s, true), "");
    }
}

TEST_P(LoopWriteTest, WriteBlockAtStartsAtTheGivenOffset) {
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    BlockInfo b{"ABC", "BHZ", "00", loop, kT0, kT0 + 10.0, "KEL_Harvo", 20.0, 0, 0};
    store_.SetLoopMode(1);
    ASSERT_EQ(store_.WriteBlockAt(std::span<const float>(s.samples).subspan(0, 200), b, 4000),
              StoreResult::kOk);
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Rows()[0].foff, 4000);
    // Start offset 0: behind the row with the highest FOFF.
    b.beginTime = kT0 + 20.0;
    b.endTime = kT0 + 30.0;
    ASSERT_EQ(store_.WriteBlockAt(std::span<const float>(s.samples).subspan(400, 200), b, 0),
              StoreResult::kOk);
    EXPECT_EQ(Rows().back().foff, 4804);
    EXPECT_EQ(Verify(s, false), "");
    // Not a disk loop: nothing written.
    store_.SetLoopMode(0);
    EXPECT_EQ(store_.WriteBlockAt(std::span<const float>(s.samples).subspan(600, 200), b, 0),
              StoreResult::kOk);
    EXPECT_EQ(Rows().size(), 2u);
}

TEST_P(LoopWriteTest, RowsWithNonsenseValuesNeverMoveAWriteIntoTheHeader) {
    const struct {
        const char* name;
        const char* foff;
        const char* tqty;
        const char* sps;
    } cases[] = {
        {"negative duration", "1024", "-1000000", "20"},
        {"negative offset", "-50000", "10", "20"},
        {"huge duration", "1024", "1e300", "1e300"},
        {"huge offset", "9223372036854775807", "10", "20"},
    };
    const ReferenceSeries s = MakeSeries(200, 20.0);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string channel = "BH" + std::to_string(n++);
        const std::string loop = MakeLoop(channel + ".DAT", 1024 + 4 * 1000);
        // The row is the file's most recent one and ends where the block begins.
        ASSERT_EQ(db_->Exec(FormatText(
                      "insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                      "CREATER,LDDATE,FOFF,TEND) values ('ABC','%s','00',%.4f - %s,%s,%s,1,'%s',3,"
                      "'KEL_Harvo','2999-01-01 00:00:00',%s,%.4f)",
                      channel.c_str(), kT0, c.tqty, c.tqty, c.sps, loop.c_str(), c.foff, kT0)),
                  "");
        ASSERT_EQ(Write(s, 0, 200, loop, "ABC", channel), StoreResult::kOk);
        EXPECT_EQ(ReadFile(loop).substr(0, 8), "[KEL5.x]");
        std::vector<IndexRow> rows;
        for (const IndexRow& r : Rows())
            if (r.ch == channel && r.creater == "KEL_Harvo" && r.tbegin == kT0)
                rows.push_back(r);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_GE(rows[0].foff, 1024);
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, s, true), "");
    }
}

KEL_ON_BOTH_BACKENDS(LoopWriteTest);

} // namespace
} // namespace kel::test

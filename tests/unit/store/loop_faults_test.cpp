// File and database faults around disk-loop blocks, against both databases: a block that
// fails after it committed the removal of the rows it overwrites, a loop file that is
// away, shorter or immutable, a failed row removal and a full file system, with what the
// failure lines say of the cause.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "store_fixture.h"
#include "support/log_capture.h"
#include "util/text.h"

namespace kel::test {
namespace {

using LoopFaultTest = StoreTest;

std::vector<IndexRow> RowsOf(const std::vector<IndexRow>& rows, const std::string& channel) {
    std::vector<IndexRow> out;
    for (const IndexRow& r : rows)
        if (r.ch == channel)
            out.push_back(r);
    return out;
}

std::vector<int64_t> Offsets(const std::vector<IndexRow>& rows) {
    std::vector<int64_t> out;
    for (const IndexRow& r : rows)
        out.push_back(r.foff);
    return out;
}

// Returns the insert of a row of another file and creator for channel beginning at begin.
std::string ForeignRow(const char* channel, double begin) {
    return FormatText("insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,"
                      "CREATER,LDDATE,FOFF,TEND) values ('ABC','%s','00',%.4f,1,20,1,"
                      "'ABC/OTHER.DAT',3,'OTHER','2000-01-01 00:00:00',1024,%.4f)",
                      channel, begin, begin + 1.0);
}

TEST_P(LoopFaultTest, ABlockFailingAfterItsRemovalsLeavesTheWaitingBlocksStored) {
    // An index that refuses the failing block's new row, after the block committed the
    // removal of the rows it overwrites (a disk loop's) or of its oldest segment (the
    // space keeper's). A row of another file with the same begin is refused.
    ASSERT_EQ(db_->Exec("create unique index ONE_BEGIN on FILELIST (STA, CH, TBEGIN)"), "");
    const struct {
        const char* name;
        bool loop;    // the failing block wraps a disk loop; else its segments make room
        bool extends; // the waiting segment block extends a committed row
    } cases[] = {
        {"loop turn, a new row waits", true, false},
        {"loop turn, the extension of a row waits", true, true},
        {"segment removal, a new row waits", false, false},
        {"segment removal, the extension of a row waits", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        const std::string loop = MakeLoop("LPZ.DAT", 1024 + 4 * 400);
        const ReferenceSeries s = MakeSeries(2000, 20.0);
        const ReferenceSeries late = MakeSeries(100, 20.0, kT0 + 7200.0, 9000.0f);
        if (c.loop) {
            for (size_t i = 0; i < 4; ++i)
                ASSERT_EQ(Write(s, i * 110, 100, loop, "ABC", "LPZ"), StoreResult::kOk);
            // The block after the turn begins at sample 440.
            ASSERT_EQ(db_->Exec(ForeignRow("LPZ", kT0 + 22.0)), "");
        } else {
            // The segment of an earlier hour goes for the failing block's room.
            ASSERT_EQ(Write(s, 0, 100, "", "ABC", "SGB"), StoreResult::kOk);
            ASSERT_EQ(db_->Exec(ForeignRow("SGB", late.t0)), "");
        }
        const ReferenceSeries seg = MakeSeries(200, 20.0, kT0, 5000.0f);
        if (c.extends) {
            ASSERT_EQ(Write(seg, 0, 100, "", "ABC", "SEG"), StoreResult::kOk);
        }
        ASSERT_EQ(Write(seg, c.extends ? 100 : 0, 100, "", "ABC", "SEG", "00", true),
                  StoreResult::kOk);
        if (c.loop) {
            EXPECT_EQ(Write(s, 440, 100, loop, "ABC", "LPZ", "00", true),
                      StoreResult::kInsertFailed);
        } else {
            store_.SetMaxSize(1000);
            EXPECT_EQ(Write(late, 0, 100, "", "ABC", "SGB", "00", true),
                      StoreResult::kInsertFailed);
            store_.SetMaxSize(104857600);
        }
        // The commit that settles the waiting blocks finds the segment block stored, with
        // every sample indexed: asked for again it would be stored twice.
        EXPECT_TRUE(store_.Commit());
        const std::vector<IndexRow> rows = RowsOf(Rows(), "SEG");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_DOUBLE_EQ(rows[0].tqty, c.extends ? 10.0 : 5.0);
        EXPECT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, seg, false), "");
        // What the failing block removed stays removed.
        std::vector<IndexRow> own;
        for (const IndexRow& r : RowsOf(Rows(), c.loop ? "LPZ" : "SGB"))
            if (r.creater == "KEL_Harvo")
                own.push_back(r);
        EXPECT_EQ(Offsets(own),
                  c.loop ? (std::vector<int64_t>{1428, 1832, 2236}) : std::vector<int64_t>{});
        EXPECT_EQ(VerifyIndexAgainstFiles(own, dataDir_, s, false), "");
    }
}

TEST_P(LoopFaultTest, ACommitThatFailsAfterABlocksEarlyCommitReportsTheLoss) {
    // The block extends a segment row (its update waits for the commit) and its space
    // keeper commits the removal of an older segment; the waiting update is refused at
    // the commit (a row of another file has the end it would get). The statements after
    // the early commit are rolled back: the commit must report them lost.
    ASSERT_EQ(db_->Exec("create unique index ONE_END on FILELIST (STA, CH, TEND)"), "");
    // The older segment is the larger, so that the newer one may still grow within half
    // the limit (a segment file stops there) while both together exceed it.
    const ReferenceSeries early = MakeSeries(600, 20.0);
    const ReferenceSeries late = MakeSeries(200, 20.0, kT0 + 7200.0, 9000.0f);
    ASSERT_EQ(Write(early, 0, 600, "", "ABC", "SGB"), StoreResult::kOk);
    ASSERT_EQ(Write(late, 0, 100, "", "ABC", "SGB"), StoreResult::kOk);
    ASSERT_EQ(db_->Exec(ForeignRow("SGB", late.t0 + 9.0)), "");
    store_.SetMaxSize(3000);
    ASSERT_EQ(Write(late, 100, 100, "", "ABC", "SGB", "00", true), StoreResult::kOk);
    EXPECT_FALSE(store_.Commit());
    std::vector<IndexRow> own;
    for (const IndexRow& r : RowsOf(Rows(), "SGB"))
        if (r.creater == "KEL_Harvo")
            own.push_back(r);
    ASSERT_EQ(own.size(), 1u) << "the older segment's row went with the early commit";
    EXPECT_DOUBLE_EQ(own[0].tbegin, late.t0);
    EXPECT_DOUBLE_EQ(own[0].tqty, 5.0);
}

TEST_P(LoopFaultTest, ALoopBlockFailingAfterTheRingTurnedInsideItLeavesNoRowOfItsSamples) {
    // The block's first chunk fills the ring to its end, extending the row; the second
    // one, at 1024, commits the cut of that row before its write, and its new row is
    // refused. Asked for again, the block must come out indexed once.
    ASSERT_EQ(db_->Exec("create unique index ONE_BEGIN on FILELIST (STA, CH, TBEGIN)"), "");
    constexpr int64_t kRingEnd = 1024 + 4 * 400;
    store_.SetMaxSize(kRingEnd);
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", kRingEnd);
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 300, loop), StoreResult::kOk);
    const std::string refuse = FormatText(
        "insert into FILELIST (STA,CH,LCODE,TBEGIN,TQTY,SPS,GAIN,CPATH,DATATYPE,CREATER,"
        "LDDATE,FOFF,TEND) values ('ABC','BHZ','00',%.4f,1,20,1,'ABC/OTHER.DAT',3,'OTHER',"
        "'2000-01-01 00:00:00',1024,%.4f)",
        kT0 + 20.0, kT0 + 21.0);
    ASSERT_EQ(db_->Exec(refuse), "");
    auto ownRows = [&] {
        std::vector<IndexRow> rows;
        for (const IndexRow& r : Rows())
            if (r.creater == "KEL_Harvo")
                rows.push_back(r);
        return rows;
    };
    ASSERT_EQ(Write(s, 300, 200, loop), StoreResult::kInsertFailed);
    for (const IndexRow& r : ownRows())
        EXPECT_LE(r.tbegin + r.tqty, kT0 + 15.0 + 1e-4) << "row at " << r.foff;
    EXPECT_EQ(VerifyIndexAgainstFiles(ownRows(), dataDir_, s, false), "");

    ASSERT_EQ(db_->Exec("delete from FILELIST where CREATER='OTHER'"), "");
    ASSERT_EQ(Write(s, 300, 200, loop), StoreResult::kOk);
    const std::vector<IndexRow> rows = ownRows();
    int64_t indexed = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        indexed += std::llround(rows[i].tqty * rows[i].sps);
        if (i > 0) {
            EXPECT_GE(rows[i].tbegin, rows[i - 1].tbegin + rows[i - 1].tqty - 1e-4)
                << "rows at " << rows[i - 1].foff << " and " << rows[i].foff << " overlap";
        }
    }
    EXPECT_EQ(indexed, 400);
    EXPECT_EQ(VerifyIndexAgainstFiles(rows, dataDir_, s, false), "");
}

// Runs a shell command; returns whether it succeeded.
bool Shell(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

TEST_P(LoopFaultTest, ALoopFileAwayShortOrImmutableFailsBeforeAnyRowGoes) {
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<bool(const std::string& loop)> fault;
        std::function<bool(const std::string& loop)> mend;
        StoreResult result;
        const char* line; // the failure line; %s: the loop's path
    };
    const std::string away = dataDir_ + "/ABC.away";
    const Case cases[] = {
        {"its directory renamed away", false,
         [&](const std::string&) { return !::rename((dataDir_ + "/ABC").c_str(), away.c_str()); },
         [&](const std::string&) { return !::rename(away.c_str(), (dataDir_ + "/ABC").c_str()); },
         StoreResult::kNoLoopFile, "ERROR: File (%s) not found!"},
        {"a shorter file in its place", false,
         [&](const std::string& loop) {
             return !::rename(loop.c_str(), (loop + ".old").c_str()) &&
                    (WriteFile(loop, std::string(1024 + 4 * 50, '0')), true);
         },
         [&](const std::string& loop) { return !::rename((loop + ".old").c_str(), loop.c_str()); },
         StoreResult::kShortLoopFile, "ERROR: File (%s) is shorter than its rows, not written!"},
        {"immutable", true, [](const std::string& loop) { return Shell("chattr +i " + loop); },
         [](const std::string& loop) { return Shell("chattr -i " + loop); },
         StoreResult::kNoLoopFile, "ERROR: File (%s) is not writable: Operation not permitted!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            ADD_FAILURE() << "skipped: needs root";
            continue;
        }
        Reset();
        const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 400);
        const ReferenceSeries s = MakeSeries(2000, 20.0);
        for (size_t i = 0; i < 3; ++i)
            ASSERT_EQ(Write(s, i * 110, 100, loop), StoreResult::kOk);
        const std::vector<IndexRow> before = Rows();
        ASSERT_EQ(Offsets(before), (std::vector<int64_t>{1024, 1428, 1832}));
        if (!c.fault(loop)) {
            ADD_FAILURE() << "the fault could not be made here";
            continue;
        }
        const StoreResult result = Write(s, 330, 100, loop);
        const int fileError = store_.FileError();
        const bool mended = c.mend(loop);
        ASSERT_TRUE(mended);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(FailureText(result, {"ABC", "BHZ", "00", 0, 0, loop, "", fileError}),
                  FormatText(c.line, loop.c_str()));
        // No row went and the ring did not turn: the next block goes behind the rows.
        EXPECT_EQ(Offsets(Rows()), Offsets(before));
        ASSERT_EQ(Write(s, 330, 100, loop), StoreResult::kOk);
        EXPECT_EQ(Offsets(Rows()), (std::vector<int64_t>{1024, 1428, 1832, 2236}));
        EXPECT_EQ(Verify(s, false), "");
    }
}

TEST_P(LoopFaultTest, AFailedRowRemovalLogsTheDriversDiagnostic) {
    // A row another table refers to cannot be deleted; only PostgreSQL enforces that on
    // every connection.
    if (GetParam() != Backend::kPostgres)
        GTEST_SKIP() << "SQLite enforces references only on connections that ask for it";
    const LogCapture log("");
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 400);
    const ReferenceSeries s = MakeSeries(2000, 20.0);
    for (size_t i = 0; i < 4; ++i)
        ASSERT_EQ(Write(s, i * 110, 100, loop), StoreResult::kOk);
    ASSERT_EQ(db_->Exec("create table PIN (N bigint references FILELIST (NINDEX));"
                        "insert into PIN select NINDEX from FILELIST where FOFF=1024"),
              "");
    EXPECT_EQ(Write(s, 440, 100, loop), StoreResult::kDeleteFailed);
    EXPECT_NE(log.Text().find("violates foreign key constraint"), std::string::npos) << log.Text();
    EXPECT_EQ(Offsets(Rows()), (std::vector<int64_t>{1024, 1428, 1832, 2236}));
}

// A small tmpfs mounted on a directory for the life of the object.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& dir, const char* size) : dir_(dir) {
        std::filesystem::create_directories(dir);
        mounted_ =
            ::mount("tmpfs", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

TEST_P(LoopFaultTest, AFullFileSystemIsNamedInTheFailureLine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    // Room for less than the block, yet more than the free space below which old
    // segments are removed.
    const SmallFileSystem fs(dataDir_, "11m");
    ASSERT_TRUE(fs.mounted());
    const LogCapture log("");
    const ReferenceSeries s = MakeSeries(3000000, 1000.0);
    const StoreResult result = Write(s, 0, s.samples.size(), "");
    ASSERT_EQ(result, StoreResult::kShortWrite);
    EXPECT_EQ(store_.FileError(), ENOSPC);
    const std::string line =
        FailureText(result, {"ABC", "BHZ", "00", 0, 0, "f", "", store_.FileError()});
    EXPECT_EQ(line, "ERROR: Write to file (f) is different: No space left on device!");
    EXPECT_NE(log.Text().find("(try 12000000): No space left on device"), std::string::npos)
        << log.Text();
}

KEL_ON_BOTH_BACKENDS(LoopFaultTest);

} // namespace
} // namespace kel::test

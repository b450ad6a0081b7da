// Connection, name table, options and bad input against both databases.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "store/data_files.h"
#include "store/sql_value.h"
#include "store_fixture.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/pg_cluster.h"
#include "util/text.h"

namespace kel::test {
namespace {

using ConnectionTest = StoreTest;

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_P(ConnectionTest, LearnsTheDatabaseSpellingOfLowerCaseNames) {
    store_.Disconnect();
    db_ = std::make_unique<TestDatabase>(GetParam(), dir_);
    ASSERT_EQ(db_->Exec("drop table if exists FILELIST; drop table if exists SITECHAN"), "");
    const std::string file = SourcePath(
        GetParam() == Backend::kSqlite ? "db/sqlite/schema.sql" : "db/postgresql/schema.sql");
    ASSERT_EQ(db_->Exec(LowerCase(ReadFile(file))), "");
    ASSERT_TRUE(db_->ConnectStore(store_, dataDir_));
    EXPECT_EQ(store_.GetTables().Name(TableId::kFilelist), "filelist");
    EXPECT_EQ(store_.GetTables().F("TBEGIN"), "tbegin");
    EXPECT_EQ(store_.GetTables().S("CHAN"), "chan");
    // Tables the database does not have keep their default names.
    EXPECT_EQ(store_.GetTables().Name(TableId::kArrival), "ARRIVAL");
    EXPECT_TRUE(store_.CheckConnection());
    const ReferenceSeries s = MakeSeries(200, 20.0);
    ASSERT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
    ASSERT_EQ(Write(s, 100, 100, ""), StoreResult::kOk);
    EXPECT_EQ(Verify(s, true), "");
}

TEST_P(ConnectionTest, DatabaseWithoutTheTablesWritesNothing) {
    store_.Disconnect();
    ASSERT_EQ(db_->Exec("drop table FILELIST; drop table SITECHAN"), "");
    const bool connected = store_.Connect();
    EXPECT_FALSE(connected && store_.CheckConnection());
    if (!connected) {
        EXPECT_TRUE(store_.FilelistError().starts_with("[bind_sel_last_foff] "))
            << store_.FilelistError();
    }
    const ReferenceSeries s = MakeSeries(200, 20.0);
    EXPECT_EQ(Write(s, 0, 100, ""), StoreResult::kNoConnection);
    EXPECT_FALSE(std::filesystem::exists(dataDir_ + "/ABC"));
}

TEST_P(ConnectionTest, WithoutTendTheSwitchStaysOffAndInsertsFail) {
    store_.Disconnect();
    ASSERT_EQ(db_->Exec("alter table FILELIST drop column TEND"), "");
    ASSERT_TRUE(store_.Connect());
    EXPECT_FALSE(store_.UseTend());
    store_.SetOption("use_tend", "1");
    EXPECT_FALSE(store_.UseTend());
    const ReferenceSeries s = MakeSeries(200, 20.0);
    EXPECT_EQ(Write(s, 0, 100, ""), StoreResult::kInsertFailed);
}

TEST_P(ConnectionTest, UseTendFollowsTheOptionWhereTheColumnExists) {
    EXPECT_TRUE(store_.UseTend());
    store_.SetOption("use_tend", "0");
    EXPECT_FALSE(store_.UseTend());
    store_.SetOption("use_tend", "1");
    EXPECT_TRUE(store_.UseTend());
}

TEST_P(ConnectionTest, DbmsNameAndFoffColumnType) {
    std::string name, version;
    ASSERT_EQ(store_.GetDbmsInfo(name, version), StoreResult::kOk);
    EXPECT_FALSE(version.empty());
    if (GetParam() == Backend::kPostgres) {
        EXPECT_EQ(name, "PostgreSQL");
        EXPECT_TRUE(store_.CheckColumnType("FILELIST", "FOFF", "INT8"));
        EXPECT_FALSE(store_.CheckColumnType("FILELIST", "FOFF", "INT4"));
        ASSERT_TRUE(store_.AlterColumnType("FILELIST", "FOFF", "type INT4", "alter"));
        EXPECT_TRUE(store_.CheckColumnType("FILELIST", "FOFF", "int4"));
    } else {
        EXPECT_EQ(name, "SQLite");
        EXPECT_FALSE(store_.CheckColumnType("FILELIST", "FOFF", ""));
    }
    EXPECT_FALSE(store_.CheckColumnType("FILELIST", "NO_SUCH_COLUMN", ""));
    EXPECT_FALSE(store_.AlterColumnType("FILELIST", "FOFF", "", "alter"));
}

TEST_P(ConnectionTest, StationWithAQuoteIsJustAValue) {
    const ReferenceSeries s = MakeSeries(300, 20.0);
    ASSERT_EQ(Write(s, 0, 100, "", "A'B", "BHZ", "00"), StoreResult::kOk);
    ASSERT_EQ(Write(s, 100, 100, "", "A'B", "BHZ", "00"), StoreResult::kOk);
    const std::vector<IndexRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sta, "A'B");
    EXPECT_NE(ReadFile(FullPath(dataDir_, rows[0].cpath)).find("Station=A'B\r\n"),
              std::string::npos);
    EXPECT_EQ(Verify(s, false), "");
    EXPECT_EQ(store_.LookupSps("A'B' or '1'='1", "BHZ", "00"), 0);
}

TEST_P(ConnectionTest, LookupSpsFollowsTheLocationCodeRule) {
    ASSERT_EQ(db_->Exec(ReadFile(SourcePath("db/sitechan_example.sql"))), "");
    struct Case {
        const char* sta;
        const char* chan;
        const char* lcode;
        double sps;
    } cases[] = {
        {"ABC", "BHZ", "00", 20.0}, {"ABC", "LHZ", "", 1.0},   {"ABC", "LHZ", "??", 1.0},
        {"ABC", "BHZ", "", 0.0},    {"XYZ", "BHZ", "00", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store_.LookupSps(c.sta, c.chan, c.lcode), c.sps) << c.chan << "/" << c.lcode;
}

TEST_P(ConnectionTest, UpdateOfARowChangedMeanwhileGives106) {
    const ReferenceSeries s = MakeSeries(300, 20.0);
    ASSERT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
    const IndexRow row = Rows()[0];
    const BlockRecord block =
        DataStore::MakeBlockRecord({"ABC", "BHZ", "00", "", kT0 + 5, kT0 + 10, "KEL_Harvo", 20.0});
    const Chunk chunk{block, kT0 + 5, 5.0, StoredPath{row.cpath}, 512};
    const Lookup<LastSegment> last = store_.GetLastSegment(block);
    ASSERT_TRUE(last.Found());
    EXPECT_EQ(store_.Update(chunk, last.row.nindex, row.tbegin, row.tqty + 1.0),
              StoreResult::kNoRowMatched);
    EXPECT_EQ(store_.Update(chunk, last.row.nindex + 1, row.tbegin, row.tqty),
              StoreResult::kNoRowMatched);
    EXPECT_EQ(store_.Update(chunk, last.row.nindex, row.tbegin, row.tqty), StoreResult::kOk);
    EXPECT_DOUBLE_EQ(Rows()[0].tqty, 10.0);
}

struct CodeCase {
    const char* name;
    size_t count;
    double sps;
    double duration; // end - begin
    bool loop;
    StoreResult expected;
};

TEST_P(ConnectionTest, BlocksThatCannotBeWrittenGetTheirCodes) {
    const CodeCase cases[] = {
        {"end equal to begin", 100, 20.0, 0.0, false, StoreResult::kBadTimes},
        {"no samples", 0, 20.0, 1.0, false, StoreResult::kOk},
        {"rate zero", 100, 0.0, 5.0, false, StoreResult::kCountMismatch},
        {"missing disk loop", 100, 20.0, 5.0, true, StoreResult::kNoLoopFile},
    };
    const ReferenceSeries s = MakeSeries(100, 20.0);
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string loopPath = c.loop ? dataDir_ + "/ABC/none.DAT" : "";
        BlockInfo b{"ABC", "BHZ", "00", loopPath, kT0, kT0 + c.duration, "KEL_Harvo", c.sps, 0, 0};
        store_.SetLoopMode(c.loop ? 1 : 0);
        EXPECT_EQ(store_.WriteBlock(std::span<const float>(s.samples).first(c.count), b),
                  c.expected);
    }
    // WriteBlockAt takes the duration from the times: 100 samples are not 10 s at 20 sps.
    const std::string loop = MakeLoop("L.DAT", 4096);
    BlockInfo b{"ABC", "BHZ", "00", loop, kT0, kT0 + 10, "KEL_Harvo", 20.0};
    store_.SetLoopMode(1);
    EXPECT_EQ(store_.WriteBlockAt(s.samples, b, 1024), StoreResult::kCountMismatch);
    EXPECT_TRUE(Rows().empty());
}

TEST_P(ConnectionTest, DataDirectoryThatCannotHoldFilesGives107) {
    WriteFile(dir_.File("plain"), "a regular file");
    store_.SetOption("data", dir_.File("plain") + "/DATA");
    const ReferenceSeries s = MakeSeries(100, 20.0);
    EXPECT_EQ(Write(s, 0, 100, ""), StoreResult::kOpenFailed);
    EXPECT_TRUE(Rows().empty());
}

TEST_P(ConnectionTest, FullDiskGives115AndNoRow) {
    // Files of this process may not grow past 64 KiB; the write then stops short. The
    // SQLite file of the test is small; keep it below the limit with a fresh one.
    const ReferenceSeries s = MakeSeries(20000, 20.0);
    StoreResult rc = StoreResult::kOk;
    {
        const FileSizeLimit limit(65536);
        ASSERT_TRUE(limit.ok());
        rc = Write(s, 0, 20000, "");
    }
    EXPECT_EQ(rc, StoreResult::kShortWrite);
    EXPECT_TRUE(Rows().empty());
}

TEST_P(ConnectionTest, LookUpThatFailedIsPreparedAgainAtItsNextUse) {
    // A look-up fails while the check statement still runs (here: the column it selects
    // by is renamed for a while); once the table is back, storing goes on.
    const struct {
        const char* name;
        bool loop; // the disk-loop look-up (last FOFF of the file) or the segment one
    } cases[] = {{"disk loop", true}, {"segments", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        const std::string loop = c.loop ? MakeLoop("ABC_BHZ_00.DAT", 1024 + 4 * 2000) : "";
        const ReferenceSeries s = MakeSeries(1000, 20.0);
        ASSERT_EQ(Write(s, 0, 100, loop), StoreResult::kOk);
        ASSERT_EQ(db_->Exec("alter table FILELIST rename column CH to CHX"), "");
        EXPECT_EQ(Write(s, 100, 100, loop), StoreResult::kDbError);
        ASSERT_EQ(db_->Exec("alter table FILELIST rename column CHX to CH"), "");
        for (size_t from = 200; from < 600; from += 100)
            ASSERT_EQ(Write(s, from, 100, loop), StoreResult::kOk) << from;
        EXPECT_EQ(Verify(s, false), "");
    }
}

TEST_P(ConnectionTest, DatabaseThatKeepsFailingIsReportedLostSoThatItIsRebuilt) {
    // The check statement runs, yet every block fails on the database: after three
    // such blocks the check says the connection is lost, so the flush rebuilds it.
    const ReferenceSeries s = MakeSeries(1000, 20.0);
    ASSERT_EQ(Write(s, 0, 100, ""), StoreResult::kOk);
    ASSERT_EQ(db_->Exec("alter table FILELIST rename column CH to CHX"), "");
    for (const size_t from : {100u, 200u, 300u}) {
        EXPECT_TRUE(store_.CheckConnection()) << from;
        EXPECT_EQ(Write(s, from, 100, ""), StoreResult::kDbError);
    }
    EXPECT_FALSE(store_.CheckConnection());
    ASSERT_EQ(db_->Exec("alter table FILELIST rename column CHX to CH"), "");
    ASSERT_TRUE(store_.Connect());
    EXPECT_EQ(Write(s, 400, 100, ""), StoreResult::kOk);
    EXPECT_EQ(Verify(s, false), "");
}

TEST_P(ConnectionTest, HeaderThatIsNotWrittenWholeIsReported) {
    // Files of this process may not grow past 512 bytes: an empty disk loop takes
    // neither its 1024-byte header nor the samples behind it.
    const LogCapture log("");
    const std::string loop = MakeLoop("ABC_BHZ_00.DAT", 0);
    const ReferenceSeries s = MakeSeries(100, 20.0);
    StoreResult rc = StoreResult::kOk;
    {
        const FileSizeLimit limit(512);
        ASSERT_TRUE(limit.ok());
        rc = Write(s, 0, 100, loop);
    }
    EXPECT_EQ(rc, StoreResult::kShortWrite);
    EXPECT_NE(
        log.Text().find("ERROR: MakeLoopHeader: header of (" + loop + ") not written (res=-115)"),
        std::string::npos);
    EXPECT_TRUE(Rows().empty());
}

KEL_ON_BOTH_BACKENDS(ConnectionTest);

TEST(LockedDatabaseTest, StoringResumesAfterALockLongerThanTheBusyTimeOut) {
    // Another program holds the SQLite file locked past the driver's busy time-out in
    // the middle of a run; blocks fail meanwhile, and once the lock is gone, the next
    // blocks are stored again without a restart (the flush reconnects as here).
    const struct {
        const char* name;
        const char* lock;
    } cases[] = {{"reads and writes locked", "BEGIN EXCLUSIVE"},
                 {"writes locked", "BEGIN IMMEDIATE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TestDatabase db(Backend::kSqlite, dir);
        ASSERT_EQ(db.LoadSchema(), "");
        DataStore store;
        const std::string dataDir = dir.File("DATA");
        ASSERT_TRUE(db.ConnectStore(store, dataDir));
        store.SetOption("odbc", db.odbc() + ";Timeout=100");
        ASSERT_TRUE(store.Connect());
        std::filesystem::create_directories(dataDir + "/ABC");
        const std::string loop = dataDir + "/ABC/ABC_BHZ_00.DAT";
        WriteFile(loop, std::string(1024 + 4 * 4000, '0'));
        const ReferenceSeries s = MakeSeries(4000, 20.0);
        auto flush = [&](size_t from) {
            if (!store.CheckConnection() && !store.Connect())
                return StoreResult::kNoConnection;
            const BlockInfo b{
                "ABC",       "BHZ", "00", loop, s.t0 + from / s.sps, s.t0 + (from + 100) / s.sps,
                "KEL_Harvo", s.sps};
            store.SetLoopMode(1);
            return store.WriteBlock(std::span<const float>(s.samples).subspan(from, 100), b);
        };
        ASSERT_EQ(flush(0), StoreResult::kOk);
        ASSERT_EQ(db.Exec(c.lock), "");
        for (const size_t from : {200u, 400u})
            EXPECT_NE(flush(from), StoreResult::kOk) << from;
        ASSERT_EQ(db.Exec("COMMIT"), "");
        for (size_t from = 1000; from < 2000; from += 200)
            EXPECT_EQ(flush(from), StoreResult::kOk) << from;
        EXPECT_EQ(VerifyIndexAgainstFiles(db.ReadIndex(), dataDir, s, false), "");
        std::vector<double> begins;
        for (const IndexRow& r : db.ReadIndex())
            begins.push_back(std::round((r.tbegin - s.t0) * s.sps));
        EXPECT_EQ(begins, (std::vector<double>{0, 1000, 1200, 1400, 1600, 1800}));
    }
}

TEST(MovedDatabaseTest, ASqliteFileGoneWhileRunningIsNotMadeEmptyByAReconnect) {
    // The database file moved away (its disk unmounted, an operator's mistake) while the
    // logger runs: a reconnect must not let the driver make an empty one in its place,
    // and once the file is back, storing goes on into it.
    TempDir dir;
    TestDatabase db(Backend::kSqlite, dir);
    ASSERT_EQ(db.LoadSchema(), "");
    db.Close();
    DataStore store;
    const std::string dataDir = dir.File("DATA");
    ASSERT_TRUE(db.ConnectStore(store, dataDir));
    const ReferenceSeries s = MakeSeries(400, 20.0);
    auto flush = [&](size_t from) {
        const BlockInfo b{
            "ABC",       "BHZ", "", "", s.t0 + from / s.sps, s.t0 + (from + 100) / s.sps,
            "KEL_Harvo", s.sps};
        store.SetLoopMode(0);
        return store.WriteBlock(std::span<const float>(s.samples).subspan(from, 100), b);
    };
    ASSERT_EQ(flush(0), StoreResult::kOk);
    store.Disconnect();
    const std::string file = dir.File("kel.db");
    std::filesystem::rename(file, file + ".away");
    {
        const LogCapture log;
        EXPECT_FALSE(store.Connect());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_NE(log.Text().find("ERROR: SQLite database file not found (" + file + ")!!!"),
                  std::string::npos)
            << log.Text();
    }
    std::filesystem::rename(file + ".away", file);
    ASSERT_TRUE(store.Connect());
    EXPECT_EQ(flush(100), StoreResult::kOk);
    double stored = 0;
    for (const IndexRow& r : db.ReadIndex())
        stored += r.tqty * r.sps;
    EXPECT_NEAR(stored, 200, 1e-6);
    EXPECT_EQ(VerifyIndexAgainstFiles(db.ReadIndex(), dataDir, s, false), "");
}

TEST(ConnectionOptionsTest, OptionsAndTheirNames) {
    DataStore store;
    EXPECT_TRUE(store.SetOption("DATA", "C:\\Data\\kel"));
    EXPECT_EQ(store.DataDir(), "C:/Data/kel");
    EXPECT_TRUE(store.SetOption("MaxSizeMb", "3"));
    EXPECT_EQ(store.MaxSize(), 3 * 1048576);
    EXPECT_TRUE(store.SetOption("maxsizemb", "-1"));
    EXPECT_EQ(store.MaxSize(), -1);
    EXPECT_TRUE(store.SetOption("maxsizebyte", "5000000000"));
    EXPECT_EQ(store.MaxSize(), 5000000000);
    EXPECT_TRUE(store.SetOption("useseed2kelhack", "1"));
    EXPECT_TRUE(store.ForceNewSegment());
    EXPECT_FALSE(store.SetOption("colour", "blue"));
    EXPECT_FALSE(store.CheckConnection());
}

TEST(ConnectionOptionsTest, DataSourceNameFromAnOdbcIni) {
    TempDir dir;
    const std::string ini = dir.File("odbc.ini");
    WriteFile(ini, "[KEL_TEST_DSN]\nDriver=SQLite3\nDatabase=" + dir.File("kel.db") +
                       "\nJournalMode=WAL\nSyncPragma=NORMAL\n");
    TestDatabase db(Backend::kSqlite, dir);
    ASSERT_EQ(db.LoadSchema(), "");
    setenv("ODBCINI", ini.c_str(), 1);
    DataStore store;
    store.SetOption("odbc", "KEL_TEST_DSN");
    store.SetOption("user", "KEL");
    store.SetOption("password", "QZV");
    EXPECT_TRUE(store.Connect());
    EXPECT_TRUE(store.CheckConnection());
    store.Disconnect();
    EXPECT_FALSE(store.CheckConnection());
    store.SetOption("odbc", "KEL_NO_SUCH_DSN");
    EXPECT_FALSE(store.Connect());
    unsetenv("ODBCINI");
}

TEST(ConnectionStatementsTest, LoggedTextShowsTheValuesInTheirPlaces) {
    const SqlValue values[] = {SqlValue::Text("A'B"), SqlValue::Real(1501160709.12345, 4),
                               SqlValue::Integer(1828), SqlValue::Timestamp("2017-07-27 13:05:09")};
    EXPECT_EQ(StatementForLog("insert into T(STA,TBEGIN,FOFF,LDDATE) values(?,?,?,?)", values),
              "insert into T(STA,TBEGIN,FOFF,LDDATE) values('A''B',1501160709.1235,1828,{ts "
              "'2017-07-27 13:05:09'})");
}

TEST(ConnectionStatementsTest, LoggedTextLeavesQuestionMarksInsideQuotesAlone) {
    const SqlValue values[] = {SqlValue::Text("ABC"), SqlValue::Real(1501163937.48, 4),
                               SqlValue::Text("00")};
    struct Case {
        const char* text;
        const char* logged;
    };
    const Case cases[] = {
        {"select X from T where STA=? and (LCODE='??' or LCODE is null) and TBEGIN=?",
         "select X from T where STA='ABC' and (LCODE='??' or LCODE is null) and "
         "TBEGIN=1501163937.4800"},
        {"select X from T where C='it''s ?' and STA=? and \"?N\"=? and L=?",
         "select X from T where C='it''s ?' and STA='ABC' and \"?N\"=1501163937.4800 and "
         "L='00'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatementForLog(c.text, values), c.logged);
}

TEST(LostConnectionTest, PostgresServerStoppedAndStartedAgain) {
    TempDir dir;
    TestDatabase db(Backend::kPostgres, dir);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.LoadSchema(), "");
    DataStore store;
    const std::string dataDir = dir.File("DATA");
    ASSERT_TRUE(db.ConnectStore(store, dataDir));
    const ReferenceSeries s = MakeSeries(400, 20.0);
    BlockInfo b{"ABC", "BHZ", "00", "", kT0, kT0 + 5, "KEL_Harvo", 20.0, 0, 0};
    store.SetLoopMode(0);
    ASSERT_EQ(store.WriteBlock(std::span<const float>(s.samples).subspan(0, 100), b),
              StoreResult::kOk);

    db.Close();
    ASSERT_TRUE(PgCluster::Shared()->StopServer());
    EXPECT_FALSE(store.CheckConnection());
    b.beginTime = kT0 + 5;
    b.endTime = kT0 + 10;
    EXPECT_EQ(store.WriteBlock(std::span<const float>(s.samples).subspan(100, 100), b),
              StoreResult::kNoConnection);
    EXPECT_FALSE(store.Connect());
    ASSERT_TRUE(PgCluster::Shared()->StartServer());
    ASSERT_TRUE(store.Connect());
    EXPECT_TRUE(store.CheckConnection());
    EXPECT_EQ(store.WriteBlock(std::span<const float>(s.samples).subspan(100, 100), b),
              StoreResult::kOk);
    const std::vector<IndexRow> rows = db.ReadIndex();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].tqty, 10.0);
    EXPECT_EQ(VerifyIndexAgainstFiles(rows, dataDir, s, false), "");
}

} // namespace
} // namespace kel::test

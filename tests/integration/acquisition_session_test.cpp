// How a session ends: a liss server that closes leaves the buffer unwritten (no flush);
// a database that goes away during a flush is reported, the session ends and the next one
// asks the server again for what was not stored.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "acquisition_scenario.h"
#include "support/pg_cluster.h"
#include "support/process.h"
#include "support/text_count.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;
constexpr int kRecord = 400;

TEST(SessionEndTest, LissServerClosingWritesNothingOfTheBuffer) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = std::floor((static_cast<double>(std::time(nullptr)) - 600) / 20) * 20;
    const int port =
        scenario.StartSim({"--protocol", "liss", "--station", "XX.ABC:00:BHZ@20",
                           "--record-samples", std::to_string(kRecord), "--backfill-from",
                           FormatText("%.0f", from), "--close-after", "10"});
    ASSERT_GT(port, 0);
    // A long pause before reconnecting: the LISS server would send everything again.
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=60\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=LISS\r\nPORT=%d\r\nTIMEOUT=5\r\n"
                                 "FLASH=60\r\nSIZEMB=10\r\n",
                                 port));
    ASSERT_EQ(rig.Load(), "");
    ASSERT_EQ(rig.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] {
        return rig.Logs().find("Connection closed (server: 127.0.0.1)") != std::string::npos;
    })) << rig.Logs();
    rig.Stop();

    // FLASH 60 s holds two records of 20 s: the third record writes the first two, and so
    // on; records 9 and 10 were still buffered when the server closed and stay unwritten.
    const int64_t first = FirstSampleAt(from, kRate, kRecord);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, first + 8 * kRecord), "");
    EXPECT_EQ(scenario.ResumeTime(1, "BHZ"), static_cast<long>((first + 8 * kRecord) / kRate));
    const std::string logs = rig.Logs();
    EXPECT_EQ(logs.find("Check and flash buffer"), std::string::npos);
    EXPECT_EQ(Count(logs, "Connected to server: 127.0.0.1 (LISS:"), 1u);
}

TEST(SessionEndTest, DatabaseGoingAwayDuringFlushesIsReportedAndStoringResumes) {
    AcquisitionScenario scenario(Backend::kPostgres);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    PgCluster* pg = PgCluster::Shared();
    ASSERT_NE(pg, nullptr);
    ASSERT_EQ(
        rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','HHZ',100,'00')"), "");
    // Real time, one record of one second after the other; FLASH 2 s writes every record.
    const double from = static_cast<double>(std::time(nullptr)) - 3;
    const int port = scenario.StartSim({"--station", "XX.ABC:00:HHZ@100", "--record-samples", "100",
                                        "--backfill-from", FormatText("%.0f", from), "--realtime"});
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=HHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=10\r\n"
                                 "FLASH=2\r\nSIZEMB=10\r\n",
                                 port));
    ASSERT_EQ(rig.Load({"TBEGIN=0"}), "");
    ASSERT_EQ(rig.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return scenario.ResumeTime(1, "HHZ") > 0; })) << rig.Logs();

    rig.db().Close();
    ASSERT_TRUE(pg->StopServer());
    ASSERT_TRUE(WaitUntil([&] {
        return rig.Logs().find("ERROR: Couldn't connect to DB! ODBC: ") != std::string::npos;
    })) << rig.Logs();
    const long beforeReturn = scenario.ResumeTime(1, "HHZ");
    ASSERT_TRUE(pg->StartServer());
    ASSERT_TRUE(WaitUntil([&] { return scenario.ResumeTime(1, "HHZ") >= beforeReturn + 2; }))
        << rig.Logs();
    rig.Stop();

    const std::string logs = rig.Logs();
    EXPECT_NE(logs.find("ERROR: Couldn't connect to DB! ODBC: KEL(test)/KEL(test)/***(test)"),
              std::string::npos);
    // What the failed flushes lost was asked for again: the samples before, during and
    // after the outage are all there, each once.
    const auto rows = rig.Rows("ABC", "HHZ");
    ASSERT_GE(rows.size(), 1u);
    const int64_t first = static_cast<int64_t>(rows.front().tbegin * 100 + 0.5);
    const int64_t last = static_cast<int64_t>((rows.back().tbegin + rows.back().tqty) * 100 + 0.5);
    EXPECT_EQ(scenario.Verify("ABC", "HHZ", 100, first, last), "");
    EXPECT_GE(static_cast<double>(last) / 100, static_cast<double>(beforeReturn) + 2);
    EXPECT_NE(logs.find("ERROR: Data not stored; the server is asked for them again"),
              std::string::npos);
}

// A database locked by another program for 6 seconds: the flushes in that time fail, the
// session ends and the next one asks the server again from the first sample not stored;
// after a restart as well, every sample is there once.
TEST(SessionEndTest, DatabaseLockedForSixSecondsThenARestartLeavesNoGap) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    // Real time, records of one second; FLASH 2 s writes every record.
    const double from = static_cast<double>(std::time(nullptr)) - 5;
    const int port = scenario.StartSim({"--station", "XX.ABC:00:BHZ@20", "--record-samples", "20",
                                        "--backfill-from", FormatText("%.0f", from), "--realtime"});
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=BHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=10\r\n"
                                 "FLASH=2\r\nSIZEMB=10\r\n",
                                 port));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    // A short busy timeout, so that a write into the locked database fails.
    rig.store().Disconnect();
    rig.store().SetOption("odbc", rig.db().odbc() + ";Timeout=200");
    ASSERT_TRUE(rig.store().Connect());
    ASSERT_EQ(rig.Start(), 1);
    ASSERT_TRUE(WaitUntil([&] { return scenario.ResumeTime(1, "BHZ") > from + 2; })) << rig.Logs();

    const std::string dbPath = rig.dir().File("kel.db");
    const ProcessResult lock =
        RunProcess({"/usr/bin/sqlite3", dbPath, "BEGIN EXCLUSIVE;", ".shell sleep 6", "COMMIT;"});
    ASSERT_EQ(lock.exitCode, 0) << lock.err;
    const long afterLock = static_cast<long>(std::time(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return scenario.ResumeTime(1, "BHZ") >= afterLock + 2; }))
        << rig.Logs();
    rig.Stop();
    EXPECT_NE(rig.Logs().find("ERROR: Data not stored; the server is asked for them again"),
              std::string::npos)
        << rig.Logs();

    ASSERT_EQ(rig.Restart(), "");
    ASSERT_EQ(rig.Start(), 1);
    const long restarted = static_cast<long>(std::time(nullptr));
    ASSERT_TRUE(WaitUntil([&] { return scenario.ResumeTime(1, "BHZ") >= restarted + 2; }))
        << rig.Logs();
    rig.Stop();

    const auto rows = rig.Rows("ABC", "BHZ");
    ASSERT_FALSE(rows.empty());
    const int64_t last =
        static_cast<int64_t>((rows.back().tbegin + rows.back().tqty) * kRate + 0.5);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, SampleFrom(from, kRate), last), "");
}

// A SQLite backfill while another program locks the database for 3 s: in the
// rollback-journal mode its read lock keeps the shared commits from finishing, its write
// lock the writes. What a failed commit or write held, and the buffers queued behind it
// for the store writer, are asked for again: in the end every sample is stored once,
// without a gap, and the resume time reaches the end of the data.
TEST(SessionEndTest, BackfillUnderAnotherProgramsLockIsAskedForAgainAndStoredOnce) {
    const struct {
        const char* name;
        std::vector<std::string> lock;
    } cases[] = {
        {"read lock: commits fail",
         {"BEGIN;", "SELECT count(*) FROM FILELIST;", ".shell sleep 3", "COMMIT;"}},
        // Its commit waits for a write of ours to give up its read lock.
        {"write lock: writes fail",
         {".timeout 5000", "BEGIN IMMEDIATE;", ".shell sleep 3", "COMMIT;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AcquisitionScenario scenario(Backend::kSqlite);
        EngineRig& rig = scenario.rig();
        ASSERT_EQ(rig.error(), "");
        ASSERT_EQ(
            rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','HHZ',100,'00')"),
            "");
        const double from =
            std::floor(static_cast<double>(std::time(nullptr)) / 3600) * 3600 - 3 * 3600;
        const double end = from + 2 * 3600;
        const int port = scenario.StartSim(StreamArgs("seed", "XX.ABC:00:HHZ@100", 412, from, end));
        ASSERT_GT(port, 0);
        rig.WriteSettings(
            FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                       "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=HHZ\r\n"
                       "SERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=2\r\nFLASH="
                       "60\r\nSIZEMB=100\r\n",
                       port));
        ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
        // A short busy timeout, so that a commit or write behind the lock fails.
        rig.store().Disconnect();
        rig.store().SetOption("odbc", rig.db().odbc() + ";Timeout=200");
        ASSERT_TRUE(rig.store().Connect());

        std::vector<std::string> command{"/usr/bin/sqlite3", rig.dir().File("kel.db")};
        command.insert(command.end(), c.lock.begin(), c.lock.end());
        ProcessResult locker;
        std::thread lock([&] { locker = RunProcess(command); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(rig.Start(), 1);
        lock.join();
        ASSERT_EQ(locker.exitCode, 0) << locker.err;
        const int64_t last = EndSampleBefore(end, 100, 412);
        ASSERT_TRUE(WaitUntil([&] {
            return scenario.ResumeTime(1, "HHZ") >=
                   static_cast<long>(static_cast<double>(last) / 100);
        })) << rig.Logs();
        rig.Stop();

        const std::string logs = rig.Logs();
        EXPECT_NE(logs.find("ERROR: Data not stored; the server is asked for them again"),
                  std::string::npos)
            << logs;
        EXPECT_EQ(scenario.Verify("ABC", "HHZ", 100, SampleFrom(from, 100), last), "");
        std::string error;
        const std::vector<int> covered =
            Coverage(rig.Rows("ABC", "HHZ"), rig.dataDir(),
                     SimSeries("ABC", "HHZ", 100, SampleFrom(from, 100), last), error);
        EXPECT_EQ(error, "");
        for (size_t k = 0; k < covered.size(); ++k)
            ASSERT_EQ(covered[k], 1) << "sample " << k;
    }
}

// A PostgreSQL backfill whose database connection is cut again and again: statements and
// the shared commits fail, the connection is rebuilt, and what the failed transactions held
// is asked for again, so that in the end every sample of every channel is stored once.
TEST(SessionEndTest, BackfillWithItsDatabaseConnectionCutAgainAndAgainStoresEverySampleOnce) {
    AcquisitionScenario scenario(Backend::kPostgres);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','HHZ',100,'00'),"
                       "('ABC','HHN',100,'00'),('ABC','HHE',100,'00')"),
              "");
    const double from =
        std::floor(static_cast<double>(std::time(nullptr)) / 3600) * 3600 - 30 * 3600;
    const double end = from + 24 * 3600;
    const int port =
        scenario.StartSim(StreamArgs("seed", "XX.ABC:00:HHZ,HHN,HHE@100", 412, from, end));
    ASSERT_GT(port, 0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                                 "CHAN=HHZ,HHN,HHE\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                                 "PORT=%d\r\nTIMEOUT=2\r\nFLASH=60\r\nSIZEMB=1000\r\n",
                                 port));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);
    for (int cut = 0; cut < 30; ++cut) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        ASSERT_EQ(rig.Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                           "datname = current_database() AND pid <> pg_backend_pid()"),
                  "");
    }
    const int64_t last = EndSampleBefore(end, 100, 412);
    for (const char* channel : {"HHZ", "HHN", "HHE"}) {
        ASSERT_TRUE(WaitUntil([&] {
            return scenario.ResumeTime(1, channel) >=
                   static_cast<long>(static_cast<double>(last) / 100);
        })) << channel
            << rig.Logs();
    }
    rig.Stop();
    // The cuts met the backfill: flushes failed and were asked for again.
    EXPECT_NE(rig.Logs().find("ERROR: Data not stored; the server is asked for them again"),
              std::string::npos)
        << rig.Logs();
    for (const char* channel : {"HHZ", "HHN", "HHE"})
        EXPECT_EQ(scenario.Verify("ABC", channel, 100, SampleFrom(from, 100), last), "") << channel;
}

} // namespace
} // namespace kel::test

// A stop in the middle of a backfill and a new start, over SeedLink, ISI and xfer: the samples
// buffered when the server stalls are written a second into the stall, the stored resume time
// points at the end of the written data, and the new start asks the server for the rest, so that
// the files hold every sample
// once: of the record that holds the (whole-second) resume time, which the server sends again, only
// the samples after the stored ones are taken. A crash between a row's commit and its resume time
// (an older resume time in the settings) stores nothing twice either.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "acquire/store_writer.h"
#include "acquisition_protocols.h"
#include "app/startup.h"
#include "store/data_files.h"
#include "support/log_files.h"
#include "support/process.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;
constexpr int kRecord = 412; // Steim2 records of the simulator
constexpr int kRecordsBeforeStall = 100;

// A protocol's records in a restart: their size.
struct RestartRow {
    const Protocol* protocol;
    int recordSamples;
    // Bytes of a record on the wire; 0: not waited for.
    uint32_t recordBytes;
    // The line a stop in the middle of the stream logs.
    const char* stopLine;
};

const RestartRow kRestartRows[] = {
    {&kSeed, 412, 520, "Connection closed [server: 127.0.0.1 (seed:"},
    {&kIsi, 412, 0, "Connection closed [server: 127.0.0.1 (isi:"},
    {&kXfer, 400, 0, "Connection closed [server: 127.0.0.1 (xfer:"},
};

void PrintTo(const RestartRow& row, std::ostream* out) {
    *out << row.protocol->name;
}

using RestartParam = std::tuple<RestartRow, Backend>;

class RestartTest : public ::testing::TestWithParam<RestartParam> {};

TEST_P(RestartTest, ARestartInTheMiddleOfABackfillAsksOnlyForWhatIsMissing) {
    const auto& [row, backend] = GetParam();
    const Protocol& protocol = *row.protocol;
    AcquisitionScenario scenario(backend);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES " +
                       protocol.sitechan("ABC", "BHZ", 20)),
              "");
    const double from = kBeforeHour;
    const double end = kBeforeHour + 3600;
    const int r = row.recordSamples;
    // The simulator's stream, its requests recorded in file.
    const auto stream = [&](const std::string& file, const std::vector<std::string>& more) {
        std::vector<std::string> args{"--log-commands", rig.dir().File(file)};
        args.insert(args.end(), more.begin(), more.end());
        return StreamArgs(protocol.type, protocol.station("ABC", "BHZ", 20).c_str(), r, from, end,
                          args);
    };
    ASSERT_GT(scenario.StartSim(
                  stream("first.txt", {"--stall-after", FormatText("%d:60", kRecordsBeforeStall)})),
              0);
    rig.WriteSettings(OneChannelGroup(protocol, scenario.sim()->port(), 30));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");
    ASSERT_EQ(rig.Start(), 1);

    // The stream stalls after 100 records: two buffers written during the backfill, and
    // the rest, the tail before the stall, a second into it.
    const int64_t first = SampleFrom(from, kRate);
    const int64_t written = FirstSampleAt(from, kRate, r) + int64_t{kRecordsBeforeStall} * r;
    const long resume = static_cast<long>(written / kRate);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", written / kRate)) << rig.Logs();
    if (row.recordBytes > 0) {
        ASSERT_TRUE(WaitUntil([&] {
            return rig.counters().bytesReceived.load() >= kRecordsBeforeStall * row.recordBytes;
        }));
    }
    EXPECT_EQ(rig.Stop(), 0);
    scenario.StopSim();

    // The resume time is the end of the written.
    EXPECT_EQ(scenario.ResumeTime(1, "BHZ"), resume);
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, written), "");
    std::string logs = rig.Logs();
    EXPECT_NE(logs.find(row.stopLine), std::string::npos) << logs;
    EXPECT_EQ(logs.find("TIMEOUT:"), std::string::npos) << logs;

    // The settings of a new start: the stored resume time and the new simulator's port.
    const auto writeResumed = [&] {
        rig.WriteSettings(OneChannelGroup(protocol, scenario.sim()->port(), 3, 1,
                                          FormatText("BHZ=%ld\r\n", resume)));
    };
    const std::string startLine =
        "[SRV#01-01]:Start time " + protocol.logName("ABC", "BHZ") + " -> ";
    // The new start resumes from the stored time and asks the server for the rest only.
    ASSERT_GT(scenario.StartSim(stream("second.txt", {})), 0);
    writeResumed();
    ASSERT_EQ(rig.Restart(), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t last = EndSampleBefore(end, kRate, r);
    ASSERT_TRUE(scenario.WaitForResume(1, "BHZ", last / kRate)) << rig.Logs();
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_NE(rig.Logs().find(startLine + std::to_string(resume)), std::string::npos);
    const std::string second = ReadFile(rig.dir().File("second.txt"));
    EXPECT_TRUE(protocol.asksFrom(second, static_cast<double>(written) / kRate)) << second;
    // Nothing lost and nothing twice: of the record that holds the resume time, which the
    // server sends again, only the samples after the stored ones are taken.
    EXPECT_EQ(scenario.Verify("ABC", "BHZ", kRate, first, last), "");

    // A crash after the last row was committed but before its resume time was written:
    // the settings still hold the first resume time. The newest row tells the rest.
    const size_t rowsBefore = rig.Rows("ABC", "BHZ").size();
    ASSERT_GT(scenario.StartSim(stream("third.txt", {})), 0);
    writeResumed();
    ASSERT_EQ(rig.Restart(), "");
    ASSERT_EQ(rig.Start(), 1);
    // The channel asks from the end of its newest row, not from the old resume time.
    const double newestEnd = static_cast<double>(last) / kRate;
    ASSERT_TRUE(WaitUntil([&] {
        return protocol.asksFrom(ReadFile(rig.dir().File("third.txt")), newestEnd);
    })) << ReadFile(rig.dir().File("third.txt"));
    EXPECT_EQ(rig.Stop(), 0);
    EXPECT_EQ(rig.Rows("ABC", "BHZ").size(), rowsBefore) << "nothing stored again";
    EXPECT_NE(rig.Logs().find(startLine + std::to_string(static_cast<long>(newestEnd))),
              std::string::npos);
}

std::string RestartName(const ::testing::TestParamInfo<RestartParam>& info) {
    return std::string(std::get<0>(info.param).protocol->name) + "_" +
           DbName(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Protocols, RestartTest,
                         ::testing::Combine(::testing::ValuesIn(kRestartRows),
                                            ::testing::Values(Backend::kSqlite,
                                                              Backend::kPostgres)),
                         RestartName);

class KillTest : public ::testing::TestWithParam<Backend> {};

TEST_P(KillTest, KillsAtAnyMomentOfABackfillLeaveNoGapAndNothingTwice) {
    // The logger as a process, killed with SIGKILL at moments spread over start-up,
    // handshake, buffering, flushes and resume-time writes, and started again each time
    // from what it stored; in the end every sample of every channel is held exactly once.
    TempDir dir;
    TestDatabase db(GetParam(), dir);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.LoadSchema(), "");
    const std::vector<std::string> codes{"BHZ", "BHN", "BHE"};
    for (const std::string& code : codes)
        ASSERT_EQ(db.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','" + code +
                          "',100,'00')"),
                  "");
    constexpr double kFastRate = 100;
    // A whole second on a record boundary (25 records of 412 samples are 103 s), so that
    // the first record holds no sample before the start.
    const double from = std::floor(kBeforeHour / 103) * 103;
    const double end = from + 6 * 3600;
    SimProcess sim(KEL_SIM_BINARY,
                   {"--station", "XX.ABC:00:BHZ,BHN,BHE@100", "--backfill-from",
                    FormatText("%.0f", from), "--end", FormatText("%.0f", end)},
                   dir.File("sim.out"));
    ASSERT_GT(sim.port(), 0);
    const std::string ini = dir.File("KEL_Harvo.ini");
    WriteFile(ini, "[LOG]\r\nDIR=" + dir.File("LOG") + "\r\n[DATA]\r\nDIR=" + dir.File("DATA") +
                       "\r\n[DATABASE]\r\nODBC=" + db.odbc() + "\r\nUSER=" + db.user() +
                       "\r\nPASSWORD=" + db.password() +
                       FormatText("\r\n[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\n"
                                  "PORT=%d\r\nTIMEOUT=2\r\nRECONNECT=1\r\nFLASH=60\r\n"
                                  "SIZEMB=100\r\nMODE=silent\r\nGROUPS=1\r\n",
                                  sim.port()) +
                       "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                       "CHAN=BHZ,BHN,BHE\r\n" +
                       FormatText("BHZ=%.0f\r\nBHN=%.0f\r\nBHE=%.0f\r\n", from, from, from));
    const int64_t first = FirstSampleAt(from, kFastRate, kRecord);
    const int64_t last = EndSampleBefore(end, kFastRate, kRecord);
    // True when the rows of every channel reach the end of the data.
    const auto allStored = [&] {
        std::map<std::string, double> ends;
        for (const IndexRow& row : db.ReadIndex())
            ends[row.ch] = std::max(ends[row.ch], row.tbegin + row.tqty);
        for (const std::string& code : codes)
            if (ends[code] < static_cast<double>(last) / kFastRate - 0.005)
                return false;
        return true;
    };

    // Every start resumes from the settings (the first from the times written above).
    const std::vector<std::string> start{KEL_HARVO_BINARY, "INI=" + ini};
    int round = 0;
    for (const int delayMs : {30, 60, 100, 150, 220, 300, 400, 550, 700}) {
        ChildProcess logger(start, dir.path().string(),
                            dir.File(FormatText("logger%d.out", round)));
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        EXPECT_EQ(logger.Stop(SIGKILL), 128 + SIGKILL) << "round " << round;
        ++round;
    }
    {
        ChildProcess logger(start, dir.path().string(), dir.File("logger-last.out"));
        ASSERT_TRUE(WaitUntil(allStored, 20)) << [&] {
            std::string text = FormatText("last %.3f\n", static_cast<double>(last) / kFastRate);
            for (const IndexRow& row : db.ReadIndex())
                text += FormatText("%s %.3f %.3f %s\n", row.ch.c_str(), row.tbegin, row.tqty,
                                   row.cpath.c_str());
            return text + ReadLogs(dir.path() / "LOG").substr(0, 3000);
        }();
        EXPECT_EQ(logger.Stop(SIGTERM), kExitStopped);
    }

    const std::vector<IndexRow> rows = db.ReadIndex();
    for (const std::string& code : codes) {
        SCOPED_TRACE(code);
        std::vector<IndexRow> channelRows;
        for (const IndexRow& row : rows)
            if (row.sta == "ABC" && row.ch == code)
                channelRows.push_back(row);
        std::string error;
        const std::vector<int> covered = Coverage(
            channelRows, dir.File("DATA"), SimSeries("ABC", code, kFastRate, first, last), error);
        EXPECT_EQ(error, "") << [&] {
            std::string text;
            for (const IndexRow& row : channelRows)
                text +=
                    FormatText("%.3f %.3f %s\n", row.tbegin - from, row.tqty, row.cpath.c_str());
            return text;
        }();
        for (size_t k = 0; k < covered.size(); ++k)
            ASSERT_EQ(covered[k], 1) << "sample " << k << " of " << covered.size();
    }
}

// A stop while the store writer waits for the storage (a slow flush holds it) with buffers
// queued: the stop stores every queued buffer, the buffer that found no room in the queue
// is not written, the resume time is the end of the stored data, and a new start fills
// the rest without a gap.
TEST(StopTest, AStopWithBuffersQueuedForTheStoreStoresThemAndTheRestartLeavesNoGap) {
    AcquisitionScenario scenario(Backend::kSqlite);
    EngineRig& rig = scenario.rig();
    ASSERT_EQ(rig.error(), "");
    ASSERT_EQ(
        rig.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','HHZ',100,'00')"), "");
    constexpr double kFastRate = 100;
    // On a record boundary, so that every buffer holds 39 whole records.
    const double from = std::floor(kBeforeHour / 103) * 103;
    const double end = from + 6 * 3600;
    ASSERT_GT(scenario.StartSim({"--station", "XX.ABC:00:HHZ@100", "--backfill-from",
                                 FormatText("%.0f", from), "--end", FormatText("%.0f", end)}),
              0);
    rig.WriteSettings(FormatText("[SYSTEM]\r\nGROUPS=1\r\nRECONNECT=1\r\n"
                                 "[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\nCHAN=HHZ\r\n"
                                 "SERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\nTIMEOUT=2\r\n"
                                 "FLASH=60\r\nSIZEMB=100\r\n",
                                 scenario.sim()->port()));
    ASSERT_EQ(rig.Load({FormatText("TBEGIN=%.0f", from)}), "");

    ASSERT_EQ(rig.Start(), 1);
    // Taken before the session's first buffer is full (a connection and handshake away).
    std::unique_lock storage(rig.engine().storageLock);
    // Long enough for the worker to fill the queue and wait for room.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_TRUE(rig.Rows("ABC", "HHZ").empty());
    std::thread stopper([&] { EXPECT_EQ(rig.Stop(), 0); });
    // The worker gives up waiting for room and waits for the queued buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    storage.unlock();
    stopper.join();

    const int64_t first = FirstSampleAt(from, kFastRate, kRecord);
    const int64_t queued = first + int64_t{kQueuedBuffers} * 39 * kRecord;
    EXPECT_EQ(scenario.Verify("ABC", "HHZ", kFastRate, first, queued), "");
    EXPECT_EQ(scenario.ResumeTime(1, "HHZ"), static_cast<long>(queued / kFastRate));

    ASSERT_EQ(rig.Restart(), "");
    ASSERT_EQ(rig.Start(), 1);
    const int64_t last = EndSampleBefore(end, kFastRate, kRecord);
    ASSERT_TRUE(scenario.WaitForResume(1, "HHZ", static_cast<double>(last) / kFastRate))
        << rig.Logs();
    rig.Stop();
    std::string error;
    const std::vector<int> covered =
        Coverage(rig.Rows("ABC", "HHZ"), rig.dataDir(),
                 SimSeries("ABC", "HHZ", kFastRate, first, last), error);
    EXPECT_EQ(error, "");
    for (size_t k = 0; k < covered.size(); ++k)
        ASSERT_EQ(covered[k], 1) << "sample " << k;
}

INSTANTIATE_TEST_SUITE_P(Db, KillTest, ::testing::Values(Backend::kSqlite, Backend::kPostgres),
                         [](const auto& info) { return DbName(info.param); });

} // namespace
} // namespace kel::test

// The logger as a process: start-up through the workers, acquisition from the simulator,
// and the shutdown sequence on SIGTERM and SIGINT with its log lines, the database
// disconnect and the stop line.
#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <filesystem>

#include "acquisition_scenario.h"
#include "app/startup.h"
#include "support/log_files.h"
#include "support/process.h"

namespace kel::test {
namespace {

class ProcessTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << db_.error();
        ASSERT_EQ(db_.LoadSchema(), "");
        ASSERT_EQ(db_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                           "('ABC','BHZ',20,'00'),('ABC','BHN',20,'00')"),
                  "");
    }

    // Writes the settings file for a simulator on port; returns its path.
    std::string WriteIni(int port, const std::string& groups) {
        const std::string ini = dir_.File("KEL_Harvo.ini");
        WriteFile(ini, "[LOG]\r\nDIR=" + dir_.File("LOG") + "\r\n[DATA]\r\nDIR=" +
                           dir_.File("DATA") + "\r\n[DATABASE]\r\nODBC=" + db_.odbc() +
                           "\r\nUSER=KEL\r\nPASSWORD=secret\r\n" +
                           FormatText("[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\n"
                                      "TIMEOUT=20\r\nRECONNECT=1\r\nFLASH=60\r\nSIZEMB=10\r\n",
                                      port) +
                           groups);
        return ini;
    }
    std::string Logs() const { return ReadLogs(dir_.path() / "LOG"); }

    TempDir dir_;
    TestDatabase db_{Backend::kSqlite, dir_};
};

TEST_P(ProcessTest, StopSignalRunsTheShutdownSequence) {
    const double from = std::floor((static_cast<double>(std::time(nullptr)) - 300) / 20) * 20;
    SimProcess sim(KEL_SIM_BINARY, {"--station", "XX.ABC:00:BHZ,BHN@20", "--record-samples", "400"},
                   dir_.File("sim.out"));
    ASSERT_GT(sim.port(), 0);
    const std::string ini =
        WriteIni(sim.port(), "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                             "CHAN=BHZ,BHN\r\nFILE=BHN\r\n");
    // Headless also when the tests run in a desktop session.
    ChildProcess logger(
        {KEL_HARVO_BINARY, "INI=" + ini, FormatText("TBEGIN=%.0f", from), "--headless"},
        dir_.path().string(), dir_.File("logger.out"));
    // Five minutes of backfill at FLASH 60: both channels get written.
    const auto resumed = [&](const char* code) {
        return GetProfileInt(ini, "GROUP1", code, 0) > static_cast<long>(from) + 200;
    };
    ASSERT_TRUE(WaitUntil([&] { return resumed("BHZ") && resumed("BHN"); })) << Logs();
    EXPECT_EQ(logger.Stop(GetParam()), kExitStopped);

    const std::string logs = Logs();
    size_t at = 0;
    for (const std::string& line : std::vector<std::string>{
             "#[KEL_Harvo] Number of servers: 1#",
             "#[KEL_Harvo] Connected to server: 127.0.0.1 (seed:",
             "#[KEL_Harvo] KEL_Harvo (v.20170727) try to stop. Wait 30 second (max)...#",
             "#[KEL_Harvo] Disconnect from database...#",
             "#[KEL_Harvo] KEL_Harvo (v.20170727) stopped...#",
         }) {
        const size_t found = logs.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << logs;
        at = found + line.size();
    }
    // The worker noticed the stop and left its session before the disconnect.
    const size_t closed = logs.find("#[KEL_Harvo] Connection closed [server: 127.0.0.1 (seed:");
    EXPECT_LT(closed, logs.find("Disconnect from database..."));
    EXPECT_EQ(logs.find("secret"), std::string::npos);
    // The status lines went to stdout.
    EXPECT_NE(ReadFile(dir_.File("logger.out")).find("Connected to server: 127.0.0.1"),
              std::string::npos);
    const auto rows = db_.ReadIndex();
    EXPECT_FALSE(rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProcessTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

TEST(ProcessStartTest, NoServerEndsStartUp) {
    TempDir dir;
    TestDatabase db(Backend::kSqlite, dir);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.LoadSchema(), "");
    ASSERT_EQ(db.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'??')"),
              "");
    const std::string ini = dir.File("site.ini");
    WriteFile(ini, "[LOG]\r\nDIR=" + dir.File("LOG") + "\r\n[DATABASE]\r\nODBC=" + db.odbc() +
                       "\r\n[SYSTEM]\r\nGROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nCHAN=BHZ\r\n");
    const ProcessResult result =
        RunProcess({KEL_HARVO_BINARY, "INI=" + ini, "--headless"}, dir.path().string());
    EXPECT_EQ(result.exitCode, kExitStartupFailed);
    const std::string logs = ReadLogs(dir.path() / "LOG");
    for (const std::string& line : {
             std::string("!!! Undefined server found !!! Thread wouldn't start"),
             std::string("!!! No servers found. Application terminated !!!"),
             "Check INI-file (" + ini + ")",
             std::string("KEL_Harvo (v.20170727) stopped..."),
         })
        EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
    EXPECT_NE(result.err.find("!!! No servers found. Application terminated !!!"),
              std::string::npos)
        << result.err;
}

} // namespace
} // namespace kel::test

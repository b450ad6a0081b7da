// What a hostile server sends into the texts the logger writes, against the logger as a
// process: codes with control bytes and line ends reach stdout (the journal under the
// service) and the log file as hex escapes, never as a forged line; a flood of records of
// stations nobody asked for gives at most 20 lines a minute and one summary line, while
// every sample of the requested channel is stored.
#include <gtest/gtest.h>

#include <signal.h>

#include <regex>
#include <sstream>

#include "acquisition_scenario.h"
#include "app/startup.h"
#include "platform/profile.h"
#include "support/log_files.h"
#include "support/process.h"
#include "support/text_count.h"
#include "support/wait_until.h"

namespace kel::test {
namespace {

constexpr double kRate = 20;
constexpr int kRecordSamples = 400;
constexpr int kUnrequestedPerRecord = 200;

// The lines of text, split at "\n" (a "\r" before it removed).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r'))
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(HostileTextsTest, ControlBytesAreEscapedAndAFloodOfLinesIsCut) {
    TempDir dir;
    TestDatabase db(Backend::kSqlite, dir);
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_EQ(db.LoadSchema(), "");
    ASSERT_EQ(db.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES ('ABC','BHZ',20,'00')"),
              "");
    const double from = RecentBackfillStart();
    const double end = from + 540;
    SimProcess sim(KEL_SIM_BINARY,
                   StreamArgs("seed", "XX.ABC:00:BHZ@20", kRecordSamples, from, end,
                              {"--control-codes-at", "1", "--unrequested",
                               std::to_string(kUnrequestedPerRecord)}),
                   dir.File("sim.out"));
    ASSERT_GT(sim.port(), 0);
    const std::string ini = dir.File("KEL_Harvo.ini");
    WriteFile(ini, "[LOG]\r\nDIR=" + dir.File("LOG") + "\r\n[DATA]\r\nDIR=" + dir.File("DATA") +
                       "\r\n[DATABASE]\r\nODBC=" + db.odbc() +
                       "\r\nUSER=KEL\r\nPASSWORD=secret\r\n" +
                       FormatText("[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=seed\r\nPORT=%d\r\n"
                                  "TIMEOUT=2\r\nRECONNECT=1\r\nFLASH=60\r\nSIZEMB=10\r\n",
                                  sim.port()) +
                       "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nLCODE=00\r\nNETWORK=XX\r\n"
                       "CHAN=BHZ\r\n");
    ChildProcess logger(
        {KEL_HARVO_BINARY, "INI=" + ini, FormatText("TBEGIN=%.0f", from), "--headless"},
        dir.path().string(), dir.File("logger.out"));
    const int64_t first = SampleFrom(from, kRate);
    const int64_t last = EndSampleBefore(end, kRate, kRecordSamples);
    const auto logs = [&] { return ReadLogs(dir.path() / "LOG"); };
    ASSERT_TRUE(WaitUntil([&] {
        return GetProfileInt(ini, "GROUP1", "BHZ", 0) >= static_cast<long>(last / kRate);
    })) << logs();
    EXPECT_EQ(logger.Stop(SIGTERM), kExitStopped);

    // Every sample of the requested channel is stored once.
    std::vector<IndexRow> rows = db.ReadIndex();
    EXPECT_EQ(VerifyIndexAgainstFiles(rows, dir.File("DATA"),
                                      SimSeries("ABC", "BHZ", kRate, first, last), true),
              "");

    const std::string escaped = "SEED:: Not found requested NET.STA.CHAN.LC in packet "
                                "(\\xff\\x7f.\\x1b[2J\\x07.\\x0d\\x0aZ.00)!";
    const std::regex logLine(R"(\d\d:\d\d:\d\d \d\d\.\d\d\.\d{4}  #\[KEL_Harvo\] [ -~]*#)");
    const std::regex stdoutLine(R"(\d\d:\d\d:\d\d [ -~]*)");
    const std::string text = logs();
    for (const std::string& line : Lines(text))
        EXPECT_TRUE(std::regex_match(line, logLine)) << line;
    EXPECT_NE(text.find(escaped), std::string::npos) << text;
    const std::string out = ReadFile(dir.File("logger.out"));
    for (const std::string& line : Lines(out))
        EXPECT_TRUE(std::regex_match(line, stdoutLine)) << line;
    EXPECT_NE(out.find(escaped), std::string::npos) << out;

    // 5,400 unrequested records and the one with control bytes: 20 lines, then one
    // summary with the rest, written at the stop at the latest.
    const std::string kind = "SEED:: Not found requested NET.STA.CHAN.LC in packet";
    const size_t records =
        1 + kUnrequestedPerRecord * static_cast<size_t>(last - first) / kRecordSamples;
    EXPECT_EQ(Count(text, kind + " ("), 20u) << text;
    EXPECT_EQ(Count(text, kind + " ...: "), 1u) << text;
    EXPECT_NE(
        text.find(FormatText("%s ...: %zu more lines suppressed in ", kind.c_str(), records - 20)),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(FormatText(" s [server: 127.0.0.1:%d]#", sim.port())), std::string::npos)
        << text;
}

} // namespace
} // namespace kel::test

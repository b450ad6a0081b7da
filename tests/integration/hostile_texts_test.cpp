// What a hostile server sends into the texts the logger writes, against the logger as a
// process: codes with control bytes and line ends reach stdout (the journal under the
// service) and the log file as hex escapes, never as a forged line; a flood of records of
// stations nobody asked for gives at most 20 lines a minute and one summary line, while
// every sample of the requested channel is stored; blocks an xfer configuration makes
// undroppable are cut the same way.
#include <gtest/gtest.h>

#include <signal.h>

#include <optional>
#include <regex>
#include <sstream>

#include "acquisition_protocols.h"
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

class HostileTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.ok()) << db_.error();
        ASSERT_EQ(db_.LoadSchema(), "");
        ASSERT_EQ(db_.Exec("INSERT INTO SITECHAN (STA, CHAN, SPS, LCODE) VALUES "
                           "('ABC','BHZ',20,'00'),('ABC','BHZ',20,'??'),('ABC','BHN',20,'??')"),
                  "");
    }

    // Starts the logger headless on the simulator at port with one group of ABC, the
    // group's lines in group.
    void StartLogger(int port, const char* type, const std::string& group) {
        WriteFile(ini_, "[LOG]\r\nDIR=" + dir_.File("LOG") + "\r\n[DATA]\r\nDIR=" +
                            dir_.File("DATA") + "\r\n[DATABASE]\r\nODBC=" + db_.odbc() +
                            "\r\nUSER=KEL\r\nPASSWORD=secret\r\n" +
                            FormatText("[SYSTEM]\r\nSERVER=127.0.0.1\r\nSRV_TYPE=%s\r\nPORT=%d\r\n"
                                       "TIMEOUT=2\r\nRECONNECT=1\r\nFLASH=60\r\nSIZEMB=10\r\n",
                                       type, port) +
                            "GROUPS=1\r\n[GROUP1]\r\nSTATION=ABC\r\nNETWORK=XX\r\n" + group);
        logger_.emplace(std::vector<std::string>{KEL_HARVO_BINARY, "INI=" + ini_,
                                                 FormatText("TBEGIN=%.0f", from_), "--headless"},
                        dir_.path().string(), dir_.File("logger.out"));
    }
    std::string Logs() const { return ReadLogs(dir_.path() / "LOG"); }
    std::string Stdout() const { return ReadFile(dir_.File("logger.out")); }

    TempDir dir_;
    TestDatabase db_{Backend::kSqlite, dir_};
    const std::string ini_ = dir_.File("KEL_Harvo.ini");
    const double from_ = RecentBackfillStart();
    const double end_ = from_ + 540;
    std::optional<ChildProcess> logger_;
};

TEST_F(HostileTextsTest, ControlBytesAreEscapedAndAFloodOfLinesIsCut) {
    SimProcess sim(KEL_SIM_BINARY,
                   StreamArgs("seed", "XX.ABC:00:BHZ@20", kRecordSamples, from_, end_,
                              {"--control-codes-at", "1", "--unrequested",
                               std::to_string(kUnrequestedPerRecord)}),
                   dir_.File("sim.out"));
    ASSERT_GT(sim.port(), 0);
    StartLogger(sim.port(), "seed", "LCODE=00\r\nCHAN=BHZ\r\n");
    const int64_t first = SampleFrom(from_, kRate);
    const int64_t last = EndSampleBefore(end_, kRate, kRecordSamples);
    ASSERT_TRUE(WaitUntil([&] {
        return GetProfileInt(ini_, "GROUP1", "BHZ", 0) >= static_cast<long>(last / kRate);
    })) << Logs();
    EXPECT_EQ(logger_->Stop(SIGTERM), kExitStopped);

    // Every sample of the requested channel is stored once.
    EXPECT_EQ(VerifyIndexAgainstFiles(db_.ReadIndex(), dir_.File("DATA"),
                                      SimSeries("ABC", "BHZ", kRate, first, last), true),
              "");

    const std::string escaped = "SEED:: Not found requested NET.STA.CHAN.LC in packet "
                                "(\\xff\\x7f.\\x1b[2J\\x07.\\x0d\\x0aZ.00)!";
    const std::regex logLine(R"(\d\d:\d\d:\d\d \d\d\.\d\d\.\d{4}  #\[KEL_Harvo\] [ -~]*#)");
    const std::regex stdoutLine(R"(\d\d:\d\d:\d\d [ -~]*)");
    const std::string text = Logs();
    for (const std::string& line : Lines(text))
        EXPECT_TRUE(std::regex_match(line, logLine)) << line;
    EXPECT_NE(text.find(escaped), std::string::npos) << text;
    const std::string out = Stdout();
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

// An interval of 0 in the configuration makes every block of two channels a line of its
// own (they alternate, so the log cannot fold them).
TEST_F(HostileTextsTest, BadBlocksOfAnXferConfigurationAreCut) {
    SimProcess sim(KEL_SIM_BINARY,
                   StreamArgs("xfer", "XX.ABC:BHZ,BHN@20", kRecordSamples, from_, end_,
                              {"--xfer-config-interval", "0"}),
                   dir_.File("sim.out"));
    ASSERT_GT(sim.port(), 0);
    StartLogger(sim.port(), "xfer", "CHAN=BHZ,BHN\r\n");
    const std::string kind = "ERROR: Bad block ABC.";
    // The 54 packets (27 per channel) come at once; then the server is silent.
    ASSERT_TRUE(WaitUntil([&] {
        return Logs().find("TIMEOUT: 127.0.0.1 (xfer:") != std::string::npos;
    })) << Logs();
    EXPECT_EQ(logger_->Stop(SIGTERM), kExitStopped);
    const std::string text = Logs();
    EXPECT_EQ(Count(text, kind), 20u) << text;
    // Every block is told: in a line, in a line's repeat count or in the summary.
    const std::regex told(
        R"(Bad block (?:ABC\.\w+\.\?\? \(400 cnt, interval 0\) dropped(?: \((\d+)\))?|\.\.\.: (\d+) more lines suppressed in \d+ s \[server: 127\.0\.0\.1:\d+\])#)");
    int blocks = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), told);
         it != std::sregex_iterator(); ++it)
        blocks += (*it)[1].matched   ? std::stoi((*it)[1])
                  : (*it)[2].matched ? std::stoi((*it)[2])
                                     : 1;
    EXPECT_EQ(blocks, 54) << text;
    EXPECT_NE(text.find("ERROR: Bad block ...: "), std::string::npos) << text;
}

} // namespace
} // namespace kel::test

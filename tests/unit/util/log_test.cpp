/*
 * Drives LogFile through a clock the tests set by hand and compares whole day files byte for byte.
 * A message equal to the one before it rewrites the last line with a count, while a new day,
 * another message or a foreign change to the file starts a new line. The tests also cover cutting,
 * escaping, threads and directory creation. The last one goes through the process-wide functions,
 * which run on the real clock, so it matches a pattern instead of fixed text.
 */
#include "util/log.h"

#include "build_settings.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// struct tm counts years from 1900 and months from 0. timegm reads the fields as UTC whatever TZ
// says, so Utc(2017, 7, 27, 10, 0, 0) is 1501149600.
std::time_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

// Everything around the message takes 37 bytes: 19 for the stamp, 2 spaces, 13 for the tag with
// its "#" and blank, and 3 for "#\r\n". The cutting test counts on that sum.
std::string Plain(std::string_view stamp, std::string_view message) {
    return std::string(stamp) + "  #[KEL_Harvo] " + std::string(message) + "#\r\n";
}

// The count stands before the closing "#", so a rewritten line differs from the plain one only
// from the end of the message on.
std::string Counted(std::string_view stamp, std::string_view message, int count) {
    return std::string(stamp) + "  #[KEL_Harvo] " + std::string(message) + " (" +
           std::to_string(count) + ")#\r\n";
}

const std::string kStartMessage = std::string("KEL_Harvo (") + build::kVersion + ") started...";

class LogFileTest : public ::testing::Test {
protected:
    // Stamps and file names are expected in UTC, so the zone is fixed before anything is written;
    // tzset makes the C library take over the new TZ.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(log_.Init(dir_.path().string(), "ERROR"));
    }
    std::string Day(std::string_view name) const { return dir_.File(name); }

    TempDir dir_;
    std::time_t now_ = Utc(2017, 7, 27, 10, 0, 0);
    // The clock reads now_ at the time of the call, so a test passes time just by changing now_.
    LogFile log_{[this] { return now_; }};
};

TEST_F(LogFileTest, FoldsEqualMessagesIntoOneLineWithTheFirstTimeAndTheCount) {
    ASSERT_TRUE(log_.Write("first"));
    const std::string first = "10:00:00 27.07.2017  #[KEL_Harvo] first#\r\n";
    const std::map<int, std::string> expected = {
        {1, "10:00:01 27.07.2017  #[KEL_Harvo] same#\r\n"},
        {2, "10:00:01 27.07.2017  #[KEL_Harvo] same (2)#\r\n"},
        {3, "10:00:01 27.07.2017  #[KEL_Harvo] same (3)#\r\n"},
        {9, "10:00:01 27.07.2017  #[KEL_Harvo] same (9)#\r\n"},
        // Positioned by the shorter line with (9); the new line is one byte longer.
        {10, "10:00:01 27.07.2017  #[KEL_Harvo] same (10)#\r\n"},
        {11, "10:00:01 27.07.2017  #[KEL_Harvo] same (11)#\r\n"},
    };
    // Every count is written because each builds on the one before, but only those in the map are
    // compared. The clock moves before each write, so the first "same" falls on 10:00:01 and its
    // stamp must survive the ten later ones.
    for (int count = 1; count <= 11; ++count) {
        now_ += 1;
        ASSERT_TRUE(log_.Write("same"));
        if (auto it = expected.find(count); it != expected.end()) {
            EXPECT_EQ(ReadFile(Day("27072017.log")), first + it->second) << "count " << count;
        }
    }
}

// Only the message directly before counts for folding, so the second A gets its own line and its
// own time.
TEST_F(LogFileTest, DifferentMessageBetweenEqualOnesGivesThreePlainLines) {
    for (const char* message : {"A", "B", "A"}) {
        ASSERT_TRUE(log_.Write(message));
        now_ += 1;
    }
    EXPECT_EQ(ReadFile(Day("27072017.log")), "10:00:00 27.07.2017  #[KEL_Harvo] A#\r\n"
                                             "10:00:01 27.07.2017  #[KEL_Harvo] B#\r\n"
                                             "10:00:02 27.07.2017  #[KEL_Harvo] A#\r\n");
}

TEST_F(LogFileTest, FirstMessageAfterMidnightOpensNewFileWithDayHeader) {
    now_ = Utc(2017, 7, 27, 23, 59, 50);
    ASSERT_TRUE(log_.Write(kStartMessage));
    now_ = Utc(2017, 7, 27, 23, 59, 55);
    ASSERT_TRUE(log_.Write("X"));
    now_ = Utc(2017, 7, 28, 0, 0, 5);
    ASSERT_TRUE(log_.Write("X"));
    now_ += 1;
    ASSERT_TRUE(log_.Write("X"));

    // The start message never gets a header: the start time is set after the file opened.
    EXPECT_EQ(ReadFile(Day("27072017.log")),
              Plain("23:59:50 27.07.2017", kStartMessage) + Plain("23:59:55 27.07.2017", "X"));
    // The run of X does not carry over midnight: the third X overall is the first of this file,
    // and the fourth turns it into a count of 2, not 4. The header repeats the time of the start
    // message.
    EXPECT_EQ(ReadFile(Day("28072017.log")),
              std::string("00:00:05 28.07.2017  #[KEL_Harvo] KEL_Harvo (") + build::kVersion +
                  ") is working since 23:59:50 27.07.2017#\r\n" +
                  Counted("00:00:05 28.07.2017", "X", 2));
}

TEST_F(LogFileTest, EmptyMessageCreatesTheDayFileWithOnlyTheHeaderAndOtherwiseWritesNothing) {
    ASSERT_TRUE(log_.Write(kStartMessage));
    const std::string day1 = ReadFile(Day("27072017.log"));
    EXPECT_TRUE(log_.Write(""));
    EXPECT_EQ(ReadFile(Day("27072017.log")), day1);

    now_ = Utc(2017, 7, 28, 8, 30, 0);
    const std::string header = std::string("08:30:00 28.07.2017  #[KEL_Harvo] KEL_Harvo (") +
                               build::kVersion + ") is working since 10:00:00 27.07.2017#\r\n";
    EXPECT_TRUE(log_.Write(""));
    EXPECT_EQ(ReadFile(Day("28072017.log")), header);
    // A minute later the header still stands once with its old stamp, so an empty message neither
    // repeats nor recounts it.
    now_ += 60;
    EXPECT_TRUE(log_.Write(""));
    EXPECT_EQ(ReadFile(Day("28072017.log")), header);
}

TEST_F(LogFileTest, NewDayFileGetsTheModeTheUmaskLeaves) {
    for (const test::UmaskCase& c : test::kUmaskCases) {
        SCOPED_TRACE(c.mask);
        // The umask matters only when a file is created, so each case moves on a day to get a new
        // file.
        now_ += 86400;
        const test::ScopedUmask mask(c.mask);
        ASSERT_TRUE(log_.Write("a line"));
        char name[32];
        const std::time_t day = now_;
        std::tm t{};
        gmtime_r(&day, &t);
        std::strftime(name, sizeof name, "%d%m%Y.log", &t);
        EXPECT_EQ(test::PermissionBits(Day(name)), c.mode);
    }
}

TEST_F(LogFileTest, RestartOnTheSameDayAppendsWithoutHeaderAndWithoutFolding) {
    ASSERT_TRUE(log_.Write(kStartMessage));
    now_ += 5;
    // A second LogFile stands for the restarted program. It knows nothing of the first one's run,
    // so the equal message becomes a plain line of its own.
    LogFile second([this] { return now_; });
    ASSERT_TRUE(second.Init(dir_.path().string(), "ERROR"));
    ASSERT_TRUE(second.Write(kStartMessage));
    EXPECT_EQ(ReadFile(Day("27072017.log")), Plain("10:00:00 27.07.2017", kStartMessage) +
                                                 Plain("10:00:05 27.07.2017", kStartMessage));
}

TEST_F(LogFileTest, OverLongMessageIsCutToFitTheLineBufferAndFoldsAsWritten) {
    // 1023 bytes leave room for the NUL; the widest count " (2147483647)" must fit too.
    constexpr size_t kKept = 1023 - 37 - 13;
    // 1023 - 37 - 13 leaves 973 bytes. Room for the widest count is kept back from the first write
    // on, so the text need not shrink when the count grows from 2 to 10.
    const std::string message(2000, 'x');
    const std::string kept(kKept, 'x');
    for (int count = 1; count <= 10; ++count) {
        ASSERT_TRUE(log_.Write(message));
        if (count == 1) {
            EXPECT_EQ(ReadFile(Day("27072017.log")), Plain("10:00:00 27.07.2017", kept));
        } else if (count == 2 || count == 10) {
            EXPECT_EQ(ReadFile(Day("27072017.log")), Counted("10:00:00 27.07.2017", kept, count));
        }
    }

    // A cut never splits the escape of a byte.
    const std::string escaped = std::string(kKept - 3, 'y') + "\xD0\x96" + "tail";
    // After 970 times "y" three bytes are left, but the escape \xd0 needs four. It is dropped
    // whole, and so is all that follows it.
    ASSERT_TRUE(log_.Write(escaped));
    const std::string text = ReadFile(Day("27072017.log"));
    EXPECT_TRUE(text.ends_with(Plain("10:00:00 27.07.2017", std::string(kKept - 3, 'y'))));
}

// What a server sent reaches the file as printable ASCII: a line break would forge a
// line, an escape sequence would act on the terminal of whoever reads the file.
TEST_F(LogFileTest, BytesOutsidePrintableAsciiBecomeHexEscapes) {
    using namespace std::literals;
    const std::string_view message = "one\ntwo\r\n\x1b[2J\a\x7f\xff\x00 ж end"sv;
    // The sv suffix keeps the length past the embedded NUL, where a plain literal would end.
    // Writing twice shows that escaped messages still fold.
    ASSERT_TRUE(log_.Write(message));
    ASSERT_TRUE(log_.Write(message));
    EXPECT_EQ(ReadFile(Day("27072017.log")),
              Counted("10:00:00 27.07.2017",
                      "one\\x0atwo\\x0d\\x0a\\x1b[2J\\x07\\x7f\\xff\\x00 \\xd0\\xb6 end", 2));
}

// The run's line is rewritten only while it is still the file's last line.
TEST_F(LogFileTest, FileChangedByAnotherProgramBetweenEqualMessagesStartsANewRun) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> change;
        std::string expectedFile;
        // Empty for the case that moves nothing, which relies on ReadFile giving an empty string
        // for a file that is not there.
        std::string expectedMoved;
    };
    const std::vector<Case> cases = {
        {"appended",
         [](const std::string& file) { WriteFile(file, ReadFile(file) + "other program#\r\n"); },
         Plain("10:00:00 27.07.2017", "A") + "other program#\r\n" +
             Plain("10:00:01 27.07.2017", "A"),
         ""},
        {"moved away",
         [this](const std::string& file) { std::filesystem::rename(file, dir_.File("moved.log")); },
         Plain("10:00:01 27.07.2017", "A"), Plain("10:00:00 27.07.2017", "A")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Day("27072017.log"));
        std::filesystem::remove(dir_.File("moved.log"));
        now_ = Utc(2017, 7, 27, 10, 0, 0);
        // A fresh log for each case, so that no run from the case before can be continued.
        LogFile log([this] { return now_; });
        ASSERT_TRUE(log.Init(dir_.path().string(), "ERROR"));
        ASSERT_TRUE(log.Write("A"));
        c.change(Day("27072017.log"));
        now_ += 1;
        ASSERT_TRUE(log.Write("A"));
        EXPECT_EQ(ReadFile(Day("27072017.log")), c.expectedFile);
        EXPECT_EQ(ReadFile(dir_.File("moved.log")), c.expectedMoved);
    }
}

TEST_F(LogFileTest, ConcurrentWritersNeverInterleaveLines) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 200;
    {
        // The block ends before the file is read because destroying the jthreads joins them, so
        // all writes are done by then.
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([this, t] {
                const std::string message = "writer " + std::to_string(t);
                for (int i = 0; i < kWrites; ++i)
                    EXPECT_TRUE(log_.Write(message));
            });
    }
    const std::string text = ReadFile(Day("27072017.log"));
    // The loop below needs this ending: if find returned npos, end + 2 would wrap round to 1.
    ASSERT_TRUE(text.ends_with("\r\n"));
    // A single digit is matched for the writer, so kThreads may not exceed 10.
    const std::regex line(R"(10:00:00 27\.07\.2017  #\[KEL_Harvo\] writer (\d)(?: \((\d+)\))?#)");
    std::map<int, int> written;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find("\r\n", pos);
        const std::string one = text.substr(pos, end - pos);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(one, match, line)) << one;
        // How the writers take turns is open, so a line counts as its number, or as 1 without one.
        // Only the sum per writer is fixed.
        written[std::stoi(match[1])] += match[2].matched ? std::stoi(match[2]) : 1;
        pos = end + 2;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(written[t], kWrites) << "writer " << t;
}

TEST(LogInit, LevelDebugInAnyCaseSetsTheDebugFlag) {
    const struct {
        const char* level;
        bool debug;
    } cases[] = {{"debug", true},  {"Debug", true}, {"DEBUG", true},
                 {"ERROR", false}, {"INFO", false}, {"", false}};
    TempDir dir;
    for (const auto& c : cases) {
        LogFile log;
        ASSERT_TRUE(log.Init(dir.path().string(), c.level));
        EXPECT_TRUE(log.Enabled());
        EXPECT_EQ(log.Debug(), c.debug) << '"' << c.level << '"';
    }
}

// Backslashes become slashes, repeated slashes shrink to one and a closing slash is added, so
// "//a//b//" ends up as "/a/b/" below the base.
TEST(LogInit, BuildsTheDirectoryLevelByLevelAndKeepsItAbsolute) {
    const struct {
        const char* dir;
        const char* made;
    } cases[] = {{"\\LOG\\station1", "/LOG/station1/"}, {"//a//b//", "/a/b/"}};
    setenv("TZ", "UTC", 1);
    tzset();
    for (const auto& c : cases) {
        TempDir base;
        LogFile log([] { return Utc(2017, 7, 27, 12, 0, 0); });
        ASSERT_TRUE(log.Init(base.path().string() + c.dir, "ERROR")) << c.dir;
        EXPECT_EQ(log.Directory(), base.path().string() + c.made);
        EXPECT_TRUE(std::filesystem::is_directory(log.Directory()));
        EXPECT_TRUE(log.Write("hello"));
        EXPECT_EQ(ReadFile(log.Directory() + "27072017.log"),
                  "12:00:00 27.07.2017  #[KEL_Harvo] hello#\r\n");
    }
}

TEST(LogInit, DirectoryThatCannotBeMadeLeavesTheLogDisabled) {
    TempDir base;
    const std::string file = base.File("plain-file");
    WriteFile(file, "not a directory");
    // One path runs through a plain file and the other is that file itself. Both must fail, and
    // Debug() stays false although the level asks for it.
    for (const std::string& dir : {file + "/LOG", file}) {
        LogFile log;
        EXPECT_FALSE(log.Init(dir, "DEBUG")) << dir;
        EXPECT_FALSE(log.Enabled());
        EXPECT_FALSE(log.Debug());
        EXPECT_FALSE(log.Write("lost"));
    }
    EXPECT_EQ(ReadFile(file), "not a directory");
}

TEST(ProcessLog, LogWriteFFormatsAndCutsIntoTheDayFile) {
    TempDir dir;
    LogInit(dir.path().string(), "debug");
    ASSERT_TRUE(LogDebug());
    EXPECT_TRUE(LogWriteF("%s=%d", "count", 5));
    EXPECT_TRUE(LogWriteF("%s", std::string(3000, 'z').c_str()));

    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        text += ReadFile(entry.path().string());
    // Date and time come from the real clock, so only their shape is checked. The 3000 "z" must
    // shrink to 973, the same limit as in LogFile.
    const std::string stamp = R"(\d\d:\d\d:\d\d \d\d\.\d\d\.\d{4})";
    EXPECT_TRUE(std::regex_match(text, std::regex(stamp + "  #\\[KEL_Harvo\\] count=5#\r\n" +
                                                  stamp + "  #\\[KEL_Harvo\\] z{973}#\r\n")))
        << text;
}

} // namespace
} // namespace kel

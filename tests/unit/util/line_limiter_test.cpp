#include "util/line_limiter.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

using test::ReadFile;
using test::TempDir;

class LineLimiterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(log_.Init(dir_.path().string(), "ERROR"));
    }

    // Writes line when the limiter lets it pass, as the call sites do.
    void Say(std::string_view kind, const std::string& line) {
        if (limiter_.Admit(kind, line))
            log_.Write(line);
    }

    // The messages of the log file, one per line, without stamp and tag.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        std::istringstream text(ReadFile(dir_.File("27072017.log")));
        for (std::string line; std::getline(text, line);)
            out.push_back(line.substr(line.find("] ") + 2, line.size() - line.find("] ") - 4));
        return out;
    }

    TempDir dir_;
    LogFile log_{[] { return std::time_t{1501149600}; }}; // 27.07.2017 10:00:00
    double now_ = 1000;
    LineLimiter limiter_{"host:18000", log_, [this] { return now_; }, 3};
};

TEST_F(LineLimiterTest, AfterTheLimitOfAMinuteOneSummaryLineTellsHowManyWereLeftOut) {
    for (int i = 0; i < 10; ++i)
        Say("KIND", "KIND (" + std::to_string(i) + ")");
    Say("OTHER", "OTHER (a)"); // every kind has its own limit
    now_ += 59.5;
    Say("KIND", "KIND (late)");
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"KIND (0)", "KIND (1)", "KIND (2)", "OTHER (a)"}));
    // The summary comes with the first line once the minute is over, of whatever kind.
    now_ += 1;
    Say("OTHER", "OTHER (b)");
    Say("KIND", "KIND (next minute)");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"KIND (0)", "KIND (1)", "KIND (2)", "OTHER (a)",
                                                    "KIND ...: 8 more lines suppressed in 60 s "
                                                    "[server: host:18000]",
                                                    "OTHER (b)", "KIND (next minute)"}));
}

TEST_F(LineLimiterTest, OnlyLinesTheLogDoesNotFoldCount) {
    // Equal lines in a row fold into one line of the log and cost nothing.
    for (int i = 0; i < 100; ++i)
        Say("KIND", "KIND (same)");
    for (int i = 0; i < 3; ++i)
        Say("KIND", "KIND (" + std::to_string(i) + ")");
    // Lines that alternate are new lines of the log each time.
    for (int i = 0; i < 10; ++i)
        Say("KIND", i % 2 ? "KIND (x)" : "KIND (y)");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"KIND (same) (100)", "KIND (0)", "KIND (1)"}));
}

} // namespace
} // namespace kel

#include "acquire/resume_times.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/profile.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace kel {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

std::string Value(const std::string& file, const char* key) {
    return GetProfileString(file, "GROUP1", key, "", 64);
}

// Waits up to 10 s for key of file to read value.
bool Reads(const std::string& file, const char* key, const char* value) {
    return test::WaitUntil([&] { return Value(file, key) == value; }, 10);
}

TEST(ResumeTimes, EachFileIsWrittenAtMostOncePerIntervalWithItsNewestValues) {
    TempDir dir;
    const std::string file = dir.File("kel.ini");
    // A long interval, so that nothing falls due while the test looks.
    ResumeTimes times(1h);
    times.Store(file, "GROUP1", "BHZ", "100");
    EXPECT_EQ(Value(file, "BHZ"), "100") << "a file never written is due";
    times.Store(file, "GROUP1", "BHZ", "200");
    times.Store(file, "GROUP1", "BHN", "150");
    times.Store(file, "GROUP1", "BHZ", "300");
    EXPECT_EQ(Value(file, "BHZ"), "100");
    EXPECT_EQ(Value(file, "BHN"), "");
    // Another settings file has its own interval.
    const std::string other = dir.File("other.ini");
    times.Store(other, "GROUP1", "BHZ", "7");
    EXPECT_EQ(Value(other, "BHZ"), "7");
    times.WritePending();
    EXPECT_EQ(Value(file, "BHZ"), "300");
    EXPECT_EQ(Value(file, "BHN"), "150");
}

TEST(ResumeTimes, KeptValuesAreWrittenWhenDueAtTheEndAndWhenTheOwnerGoes) {
    TempDir dir;
    const std::string file = dir.File("kel.ini");
    {
        ResumeTimes times(1h);
        times.Store(file, "GROUP1", "BHZ", "1");
        times.Store(file, "GROUP1", "BHZ", "2");
        times.WritePending();
        EXPECT_EQ(Value(file, "BHZ"), "2") << "end of a session, shutdown";
        times.Store(file, "GROUP1", "BHZ", "3");
        EXPECT_EQ(Value(file, "BHZ"), "2");
    }
    EXPECT_EQ(Value(file, "BHZ"), "3");

    // No later flush: the writer writes the kept value once the file is due.
    ResumeTimes times(200ms);
    times.Store(file, "GROUP1", "BHZ", "4");
    times.Store(file, "GROUP1", "BHZ", "5");
    EXPECT_TRUE(Reads(file, "BHZ", "5"));
}

} // namespace
} // namespace kel

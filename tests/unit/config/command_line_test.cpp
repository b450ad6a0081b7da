/*
 * Checks how command-line words are read, alone and together with the settings file. Each test
 * runs a table of argument lists through one function and compares the result; two of them also
 * compare the exact log lines. The element at index 0 is the program name and is never taken as an
 * option. The functions differ in which repeated word counts: the first for INI and TBEGIN, the
 * last for the database options, FOFF and ALTER_FOFF.
 */
#include "config/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace kel {
namespace {

using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;

// The key matches in either case but must be the whole text before "=", so XINI=a and a bare INI
// are passed over. "INI=" gives an empty string, which differs from nullopt for no such word. An
// empty argument list is allowed.
TEST(ScanIniOption, TakesTheFirstIniWordAfterTheProgramName) {
    struct Case {
        Args args;
        std::optional<std::string> expected;
    } cases[] = {
        {{"kel_harvo"}, std::nullopt},
        {{}, std::nullopt},
        {{"kel_harvo", "INI=site.ini"}, "site.ini"},
        {{"kel_harvo", "ini=site.ini"}, "site.ini"},
        {{"kel_harvo", "ODBC=x", "Ini=first.ini", "INI=second.ini"}, "first.ini"},
        {{"kel_harvo", "INI="}, ""},
        {{"INI=program.ini", "FOFF=1"}, std::nullopt},
        {{"kel_harvo", "XINI=a", "INI"}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScanIniOption(c.args), c.expected) << ::testing::PrintToString(c.args);
}

TEST(ScanDatabaseOptions, LastWordCountsAndEmptyMeansNotGiven) {
    struct Case {
        Args args;
        // The last word is chosen first and only then tested for being empty, so "ODBC=a ODBC="
        // gives nullopt, not "a". A value starts after the first "=", which lets a connection
        // string keep its own equals signs.
        std::optional<std::string> odbc, user, password, dataDir;
        // Set by a word that begins with -use_tend or /use_tend in either case. So "-use_tendency"
        // counts, while "use_tend" without a lead character and the shorter "-use_ten" do not.
        bool useTend;
    } cases[] = {
        {{"p"}, {}, {}, {}, {}, false},
        {{"p", "ODBC=a", "ODBC=b"}, "b", {}, {}, {}, false},
        {{"p", "odbc=sitedb", "user=op", "password=pw", "data=D:\\DATA"},
         "sitedb",
         "op",
         "pw",
         "D:\\DATA",
         false},
        {{"p", "PASSWORD="}, {}, {}, {}, {}, false},
        {{"p", "ODBC=a", "ODBC="}, {}, {}, {}, {}, false},
        {{"p", "ODBC=Driver=SQLite3;Database=./kel.db"},
         "Driver=SQLite3;Database=./kel.db",
         {},
         {},
         {},
         false},
        {{"p", "-USE_TEND"}, {}, {}, {}, {}, true},
        {{"p", "/use_tend"}, {}, {}, {}, {}, true},
        {{"p", "-use_tendency"}, {}, {}, {}, {}, true},
        {{"p", "-use_ten", "use_tend", "ODBC"}, {}, {}, {}, {}, false},
        {{"ODBC=program"}, {}, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        const DatabaseOptions options = ScanDatabaseOptions(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.odbc, c.odbc) << what;
        EXPECT_EQ(options.user, c.user) << what;
        EXPECT_EQ(options.password, c.password) << what;
        EXPECT_EQ(options.dataDir, c.dataDir) << what;
        EXPECT_EQ(options.useTend, c.useTend) << what;
    }
}

TEST(ScanChannelOptions, ReadsFlashAndFoffAndLogsThem) {
    struct Case {
        Args args;
        // FLASH=0 and FLASH=abc both give 0, the same as no FLASH word, and log nothing.
        int flash;
        // -1 means that FOFF was not given and 0 means MAX. Text that is not a number also ends as
        // 0, so FOFF=abc acts as MAX. The value 5000000000 needs 64 bits.
        int64_t offset;
        // The lines are written after all words are read: "FOFF=max FOFF=7" logs only the 7, and
        // FLASH comes before FOFF whatever the order of the words. A negative offset such as -5 is
        // returned but not logged.
        Lines lines;
    } cases[] = {
        {{"p"}, 0, -1, {}},
        {{"p", "FOFF=1048576"}, 0, 1048576, {"Set StartOffset (FOFF) to 1048576 (cmd line)"}},
        {{"p", "FOFF=5000000000"},
         0,
         5000000000,
         {"Set StartOffset (FOFF) to 5000000000 (cmd line)"}},
        {{"p", "FOFF=0"}, 0, 0, {"Set StartOffset (FOFF) to MAX (cmd line)"}},
        {{"p", "FOFF=MAX"}, 0, 0, {"Set StartOffset (FOFF) to MAX (cmd line)"}},
        {{"p", "foff=max"}, 0, 0, {"Set StartOffset (FOFF) to MAX (cmd line)"}},
        {{"p", "FOFF=abc"}, 0, 0, {"Set StartOffset (FOFF) to MAX (cmd line)"}},
        {{"p", "FOFF=-5"}, 0, -5, {}},
        {{"p", "FOFF=max", "FOFF=7"}, 0, 7, {"Set StartOffset (FOFF) to 7 (cmd line)"}},
        {{"p", "FLASH=30"}, 30, -1, {"Set FLASH_timeout to 30 (cmd line)"}},
        {{"p", "FLASH=0"}, 0, -1, {}},
        {{"p", "FLASH=abc"}, 0, -1, {}},
        {{"p", "FOFF=max", "flash=10"},
         10,
         0,
         {"Set FLASH_timeout to 10 (cmd line)", "Set StartOffset (FOFF) to MAX (cmd line)"}},
    };
    for (const Case& c : cases) {
        // A new capture for each case, made before the call, so Messages holds this case's lines
        // alone.
        test::LogCapture log;
        const ChannelOptions options = ScanChannelOptions(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(options.flashTimeout, c.flash) << what;
        EXPECT_EQ(options.startOffset, c.offset) << what;
        EXPECT_EQ(log.Messages(), c.lines) << what;
    }
}

TEST(ResolveTbegin, CommandLineFirstThenSettingsFile) {
    struct Case {
        Args args;
        // A null pointer means that no file exists, while "" makes an empty one.
        const char* ini;
        // -1 means undecided. TBEGIN=-1 on the command line is logged, but the file is still asked
        // and its 0 is the result. TBEGIN=abc counts as 0, a decided value, so the file's 5 is not
        // used. A -1 in the file is not logged.
        int expected;
        Lines lines;
    } cases[] = {
        {{"p", "TBEGIN=-1"},
         "[SYSTEM]\nTBEGIN=0\n",
         0,
         {"Set TBEGIN=-1 (cmd line)", "Set TBEGIN=0 (ini file)"}},
        {{"p", "TBEGIN=abc"}, "[SYSTEM]\nTBEGIN=5\n", 0, {"Set TBEGIN=0 (cmd line)"}},
        {{"p", "tbegin=-3600", "TBEGIN=5"}, "", -3600, {"Set TBEGIN=-3600 (cmd line)"}},
        {{"p"}, nullptr, -1, {}},
        {{"p"}, "[SYSTEM]\nTBEGIN=-1\n", -1, {}},
        {{"p"}, "[system]\ntbegin=1500000000\n", 1500000000, {"Set TBEGIN=1500000000 (ini file)"}},
        {{"p", "TBEGIN=-1"}, nullptr, -1, {"Set TBEGIN=-1 (cmd line)"}},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps the file of an earlier case from being found by one
        // that expects none.
        test::TempDir dir;
        const std::string ini = dir.File("KEL_Harvo.ini");
        if (c.ini != nullptr)
            test::WriteFile(ini, c.ini);
        test::LogCapture log;
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(ResolveTbegin(c.args, ini), c.expected) << what;
        EXPECT_EQ(log.Messages(), c.lines) << what;
    }
}

TEST(FoffColumnChangeAllowed, CommandLineOverSettingsFileOffByDefault) {
    struct Case {
        Args args;
        const char* ini;
        bool expected;
    } cases[] = {
        {{"p"}, nullptr, false},
        {{"p"}, "[DATABASE]\nALTER_FOFF=1\n", true},
        {{"p"}, "[database]\nalter_foff=yes\n", false},
        {{"p", "alter_foff=1"}, nullptr, true},
        {{"p", "ALTER_FOFF=1", "ALTER_FOFF=0"}, "[DATABASE]\nALTER_FOFF=1\n", false},
        {{"p", "ALTER_FOFF"}, nullptr, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string ini = dir.File("KEL_Harvo.ini");
        if (c.ini != nullptr)
            test::WriteFile(ini, c.ini);
        EXPECT_EQ(FoffColumnChangeAllowed(c.args, ini), c.expected)
            << ::testing::PrintToString(c.args) << " " << (c.ini ? c.ini : "no file");
    }
}

} // namespace
} // namespace kel

// The switches that answer at once, and the words that look like options but are none.
#include "app/program_switches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

// The first word after the program path that is a known switch, or an unknown word with a dash,
// settles the answer: "-V --help" gives kVersion, and "-x --help" gives kUnknown although a valid
// switch follows. Words such as "INI=a.ini" are passed over.
TEST(ProgramSwitchTest, FirstSwitchOrUnknownDashWordCounts) {
    const struct {
        std::vector<std::string> args;
        ProgramSwitch expected;
        // The word FindProgramSwitch must hand back through its second parameter; empty unless the
        // result is kUnknown.
        const char* unknown;
    } cases[] = {
        {{"kel_harvo", "INI=a.ini", "--help"}, ProgramSwitch::kHelp, ""},
        {{"kel_harvo", "-h"}, ProgramSwitch::kHelp, ""},
        {{"kel_harvo", "--version"}, ProgramSwitch::kVersion, ""},
        {{"kel_harvo", "-V", "--help"}, ProgramSwitch::kVersion, ""},
        {{"kel_harvo", "--helpme"}, ProgramSwitch::kUnknown, "--helpme"},
        {{"kel_harvo", "-v"}, ProgramSwitch::kUnknown, "-v"},
        {{"kel_harvo", "-x", "--help"}, ProgramSwitch::kUnknown, "-x"},
        // The options the logger reads keep their spellings.
        {{"kel_harvo", "--headless", "-use_tend", "-USE_TEND", "/use_tend"},
         ProgramSwitch::kRun,
         ""},
        {{"kel_harvo", "TBEGIN=-3600", "FOFF=-1"}, ProgramSwitch::kRun, ""},
        // The program path is no option.
        {{"-kel_harvo"}, ProgramSwitch::kRun, ""},
        {{}, ProgramSwitch::kRun, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Declared inside the loop so that a word reported for one case cannot satisfy the next.
        std::string unknown;
        EXPECT_EQ(FindProgramSwitch(c.args, unknown), c.expected);
        EXPECT_EQ(unknown, c.unknown);
    }
}

TEST(ProgramSwitchTest, UsageNamesEveryOptionAndVersionBothVersions) {
    const std::string usage = UsageText();
    for (const char* word : {"--headless", "INI=", "-h, --help", "-V, --version", "-use_tend"})
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    const std::string version = VersionText();
    // The start and the end are pinned and the text between them is left free, so a new program
    // version needs no change here.
    EXPECT_TRUE(version.starts_with("kel_harvo ")) << version;
    EXPECT_TRUE(version.ends_with(" (v.20170727)\n")) << version;
}

} // namespace
} // namespace kel

// The man pages: man(1) shows each from the build tree, groff finds nothing to warn
// about, and every option a program takes is described in its page.
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace kel::docs {
namespace {

// The roff source with its escaped minus signs ("\-") as plain ones.
std::string PlainSource(const std::string& page) {
    const std::string source = test::ReadFile(std::string(KEL_MAN_DIR) + "/man1/" + page + ".1");
    // Without this, a search for "--headless" would fail on a page that spells it "\-\-headless".
    return std::regex_replace(source, std::regex(R"(\\-)"), "-");
}

// Returns the options not found in text, each after a space. An empty result means all were found,
// so comparing it with "" makes a failing test print the names.
std::string Missing(const std::set<std::string>& options, const std::string& text) {
    std::string missing;
    for (const std::string& option : options)
        if (text.find(option) == std::string::npos)
            missing += " " + option;
    return missing;
}

// The words the logger's own command-line readers look for: the option texts in its
// comparisons of an argument ("INI=", "-use_tend", "--headless", ...).
std::set<std::string> LoggerOptions() {
    std::set<std::string> options;
    // Matches only calls whose first argument is a plain identifier and whose second is a string
    // literal; group 1 is the literal's text. An option compared in another way does not enter the
    // set.
    const std::regex comparison(
        R"re(\b(?:StartsWithIgnoreCase|EqualsIgnoreCase|HasSwitch)\(\s*\w+\s*,\s*"([^"]+)"\s*\))re");
    // The same helpers can compare other texts too. A literal such as "DEBUG" has neither a
    // leading dash or slash nor a closing "=", so it is dropped.
    const std::regex optionForm(R"(^(?:[A-Z_]+=|(?:-|/|--)[a-z_-]+)$)");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(KEL_SOURCE_DIR) / "src")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp")
            continue;
        const std::string text = test::ReadFile(entry.path().string());
        // The iterator and its matches point into text, so text has to stay alive and unchanged
        // through the loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), comparison);
             it != std::sregex_iterator(); ++it) {
            const std::string option = (*it)[1].str();
            if (std::regex_match(option, optionForm))
                options.insert(option);
        }
    }
    return options;
}

// The options a program's --help names.
std::set<std::string> HelpOptions(const std::string& binary) {
    const test::ProcessResult help = test::RunProcess({binary, "--help"});
    // A fatal ASSERT needs a function returning void, so a failed run is only recorded here and
    // the scan still goes on.
    EXPECT_EQ(help.exitCode, 0) << help.err;
    std::set<std::string> options;
    // A lower-case letter must follow the two dashes, so a bare "--" or a ruled line is not taken
    // for an option.
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option);
         it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    return options;
}

class ManPage : public ::testing::TestWithParam<const char*> {};

TEST_P(ManPage, ManShowsItFromTheBuildTree) {
    const std::string page = GetParam();
    // -M limits the search to the build tree, so an installed page of the same name cannot stand
    // in. -P cat avoids an interactive pager, and MANWIDTH fixes the line width whatever the
    // terminal.
    const test::ProcessResult shown = test::RunProcess(
        {"/usr/bin/env", "MANWIDTH=80", "man", "-P", "cat", "-M", KEL_MAN_DIR, page});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS"})
        EXPECT_NE(shown.out.find(heading), std::string::npos) << page << " lacks " << heading;
    // A page may name more programs after its own ("kel_harvo, kel_harvo_window - ...").
    EXPECT_TRUE(
        std::regex_search(shown.out, std::regex("NAME\\s+" + page + "(,\\s+\\w+)*\\s+-\\s")))
        << shown.out.substr(0, 400);
}

TEST_P(ManPage, GroffHasNothingToWarnAbout) {
    const std::string path = std::string(KEL_MAN_DIR) + "/man1/" + GetParam() + ".1";
    // -ww turns on all warnings and -z suppresses the formatted output. Warnings go to the error
    // stream and need not change the exit code, hence both checks below.
    const test::ProcessResult checked =
        test::RunProcess({"/usr/bin/groff", "-man", "-ww", "-z", path});
    EXPECT_EQ(checked.exitCode, 0);
    EXPECT_EQ(checked.err, "");
}

// kel_extract is built only where Qt 6 is.
const char* const kPages[] = {"kel_harvo", "kel_harvo_sim",
#ifdef KEL_EXTRACT_BINARY
                              "kel_extract"
#endif
};
// Runs both ManPage tests once for each page in the list.
INSTANTIATE_TEST_SUITE_P(Pages, ManPage, ::testing::ValuesIn(kPages));

TEST(ManPageOptions, TheLoggerPageAndTheCommandLineDocumentEveryOption) {
    const std::set<std::string> options = LoggerOptions();
    // An empty set would make Missing return "" and the test pass without checking anything, so
    // one known option must be found first.
    ASSERT_TRUE(options.count("INI=")) << "the scan found none of the logger's options";
    EXPECT_EQ(Missing(options, PlainSource("kel_harvo")), "") << "missing from kel_harvo.1";
    const std::string reference =
        test::ReadFile(std::string(KEL_SOURCE_DIR) + "/docs/command-line.md");
    EXPECT_EQ(Missing(options, reference), "") << "missing from docs/command-line.md";
}

TEST(ManPageOptions, TheSimulatorPageDocumentsEveryOptionOfItsHelp) {
    const std::set<std::string> options = HelpOptions(KEL_SIM_BINARY);
    // Stops here when the help text yielded no usable options, for example because the program did
    // not start.
    ASSERT_TRUE(options.count("--station"));
    EXPECT_EQ(Missing(options, PlainSource("kel_harvo_sim")), "") << "missing from kel_harvo_sim.1";
}

#ifdef KEL_EXTRACT_BINARY
// Compiled under the same condition as the page's entry in kPages, since it has to run the program
// for its help.
TEST(ManPageOptions, TheExtractPageDocumentsEveryOptionOfItsHelp) {
    const std::set<std::string> options = HelpOptions(KEL_EXTRACT_BINARY);
    ASSERT_TRUE(options.count("--coverage"));
    EXPECT_EQ(Missing(options, PlainSource("kel_extract")), "") << "missing from kel_extract.1";
}
#endif

} // namespace
} // namespace kel::docs

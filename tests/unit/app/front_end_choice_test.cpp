// Which front-end the logger picks from its switches and environment.
#include <gtest/gtest.h>

#include <map>

#include "app/front_end_choice.h"

namespace kel {
namespace {

// One row of the table: the command line with the program path first, the environment, whether the
// window is built in, and the front-end expected from them.
struct ChoiceCase {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    bool windowBuilt;
    FrontEndKind expected;
};

class FrontEndChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(FrontEndChoiceTest, PicksTheFrontEnd) {
    const ChoiceCase& c = GetParam();
    // Looks in the case's own map instead of the process environment, so the result does not
    // depend on the display of the machine running the test. An unset variable gives nullopt, a
    // set but empty one gives "".
    const EnvLookup env = [&c](const char* name) -> std::optional<std::string> {
        const auto it = c.env.find(name);
        if (it == c.env.end())
            return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(ChooseFrontEnd(c.args, env, c.windowBuilt), c.expected);
}

const std::vector<std::string> kPlain{"kel_harvo", "INI=a.ini"};

// Any one of the three variables is enough for the window, but an empty DISPLAY counts as none.
// The --headless switch and a build without the window each override a display that is there. The
// name of each case becomes part of the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontEndChoiceTest,
    ::testing::Values(
        ChoiceCase{"X11Display", kPlain, {{"DISPLAY", ":0"}}, true, FrontEndKind::kWindow},
        ChoiceCase{
            "Wayland", kPlain, {{"WAYLAND_DISPLAY", "wayland-0"}}, true, FrontEndKind::kWindow},
        ChoiceCase{"QtPlatformOnly",
                   kPlain,
                   {{"QT_QPA_PLATFORM", "offscreen"}},
                   true,
                   FrontEndKind::kWindow},
        ChoiceCase{"NoDisplay", kPlain, {}, true, FrontEndKind::kHeadless},
        ChoiceCase{"EmptyDisplay", kPlain, {{"DISPLAY", ""}}, true, FrontEndKind::kHeadless},
        ChoiceCase{"HeadlessSwitch",
                   {"kel_harvo", "--headless", "INI=a.ini"},
                   {{"DISPLAY", ":0"}},
                   true,
                   FrontEndKind::kHeadless},
        // The switch is a word of its own; the program path does not count.
        ChoiceCase{"SwitchAsProgramName",
                   {"--headless"},
                   {{"DISPLAY", ":0"}},
                   true,
                   FrontEndKind::kWindow},
        ChoiceCase{"WindowNotBuilt", kPlain, {{"DISPLAY", ":0"}}, false, FrontEndKind::kHeadless}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace kel

// docs/settings.md names exactly the settings keys the logger reads and writes.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "docs/profile_calls.h"
#include "support/temp_dir.h"

namespace kel::docs {
namespace {

// Gives one line per key in the set's order, such as " [SYSTEM] PORT", for the failure messages.
std::string Names(const std::set<SettingsKey>& keys) {
    std::string out;
    for (const SettingsKey& key : keys)
        out += " [" + key.section + "] " + key.key + "\n";
    return out;
}

// Collects both sides of the comparison anew before each test. The sets drop repeated keys and
// keep the sort order that std::set_difference needs in the tests below.
class SettingsReference : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reference =
            test::ReadFile(std::string(KEL_SOURCE_DIR) + "/docs/settings.md");
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so an empty
        // reference does not show up as a long list of undocumented keys.
        ASSERT_FALSE(reference.empty()) << "docs/settings.md is missing";
        for (const SettingsKey& key : DocumentedKeys(reference))
            documented_.insert(key);
        // The scan is kept beside code_, because the set holds only the keys and the first test
        // needs the problems.
        scan_ = ScanSourceTree(std::filesystem::path(KEL_SOURCE_DIR) / "src");
        code_.insert(scan_.keys.begin(), scan_.keys.end());
    }

    KeyScan scan_;
    std::set<SettingsKey> code_;
    std::set<SettingsKey> documented_;
};

// The two comparisons below are only as good as the scan: a call that ended as a problem put no
// key into code_, so its key could be undocumented without being noticed.
TEST_F(SettingsReference, EveryCallOfTheCodeIsUnderstood) {
    std::string problems;
    for (const std::string& problem : scan_.problems)
        problems += problem + "\n";
    EXPECT_TRUE(scan_.problems.empty()) << problems;
    // A tree without any call means the scan read the wrong place.
    EXPECT_TRUE(code_.count({"SYSTEM", "GROUPS"}));
}

TEST_F(SettingsReference, EveryKeyTheCodeReadsIsDocumented) {
    // Section and key count as a pair, so a documented PORT under SYSTEM does not cover PORT under
    // DATABASE.
    std::set<SettingsKey> missing;
    std::set_difference(code_.begin(), code_.end(), documented_.begin(), documented_.end(),
                        std::inserter(missing, missing.begin()));
    EXPECT_TRUE(missing.empty()) << "read by the code, missing from docs/settings.md:\n"
                                 << Names(missing);
}

TEST_F(SettingsReference, EveryDocumentedKeyIsReadByTheCode) {
    // The same difference with the sides swapped; when both tests pass, the two sets are equal.
    std::set<SettingsKey> extra;
    std::set_difference(documented_.begin(), documented_.end(), code_.begin(), code_.end(),
                        std::inserter(extra, extra.begin()));
    EXPECT_TRUE(extra.empty()) << "in docs/settings.md, read nowhere in src/:\n" << Names(extra);
}

// The keys are expected in source order; problem tells whether at least one problem is expected,
// not which one.
struct ScanCase {
    const char* name;
    const char* source;
    std::vector<SettingsKey> keys;
    bool problem;
};

class ScanForms : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanForms, FindsTheKeyOfEachForm) {
    const ScanCase& c = GetParam();
    const KeyScan scan = ScanSourceText(c.source, "case.cpp");
    // The vectors are compared as they are, so order and repeats count, unlike in the sets of
    // SettingsReference.
    EXPECT_EQ(scan.keys, c.keys);
    EXPECT_EQ(!scan.problems.empty(), c.problem);
}

// In KeyTable, row.key leads through the loop to rows, key is member 0, and cell 0 of the two rows
// gives ODBC and USER. In CommentsAndTextsAreNoCalls each call is blanked before the search, so
// neither keys nor problems arise. The case name becomes part of the test name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sources, ScanForms,
    ::testing::Values(
        ScanCase{"Literals",
                 R"src(int p = GetProfileInt(ini, "System", "Port", Default(a, b));)src",
                 {{"SYSTEM", "PORT"}},
                 false},
        ScanCase{"WriteOverLines",
                 "WriteProfileString(file,\n  \"LISTBOXHEADER\",\n  \"HDRSIZE\", Text(w));",
                 {{"LISTBOXHEADER", "HDRSIZE"}},
                 false},
        ScanCase{"GroupSectionAndPrefixedKey",
                 R"src(auto s = FormatText("GROUP%d", n);
                    GetProfileString(ini, s, "FILE_" + std::string(channel), "", 1024);)src",
                 {{"GROUPn", "FILE_<item>"}},
                 false},
        ScanCase{"ChannelKey",
                 R"src(const std::string section = FormatText("GROUP%d", g);
                    GetProfileInt(ini, section, channel->code, 0);)src",
                 {{"GROUPn", "<channel>"}},
                 false},
        ScanCase{"KeyTable",
                 R"src(struct Row { const char* key; std::string& value; } rows[] = {
                        {"ODBC", a}, {"USER", b},
                    };
                    for (Row& row : rows) row.value = GetProfileString(f, "DATABASE", row.key, "", 9);)src",
                 {{"DATABASE", "ODBC"}, {"DATABASE", "USER"}},
                 false},
        ScanCase{"CommentsAndTextsAreNoCalls",
                 R"src(// GetProfileInt(ini, "SYSTEM", "OLD", 0);
                    /* WriteProfileString(ini, "X", "Y", z); */
                    const char* t = "GetProfileInt(ini, \"SYSTEM\", \"NOT\", 0)";)src",
                 {},
                 false},
        ScanCase{"UnknownSection", R"src(GetProfileInt(ini, Name(), "KEY", 0);)src", {}, true},
        ScanCase{"UnknownKeyOfAFixedSection",
                 R"src(GetProfileInt(ini, "SYSTEM", key, 0);)src",
                 {},
                 true}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(DocumentedKeys, ReadsTheReferenceRowsOnly) {
    // The last two lines are no rows: one has no backticks, the other does not start with a bar.
    // The lower-case row comes out as SYSTEM and TBEGIN, while GROUPn keeps its small n.
    const std::vector<SettingsKey> keys =
        DocumentedKeys("| `[SYSTEM]` | `SERVER` | text | empty |\n"
                       "| `[GROUPn]` | `<channel>` | integer |\n"
                       "| `[GROUPn]` | `FILE_<item>` | text |\n"
                       "| `[system]` | `tbegin` | integer |\n"
                       "| section | key |\n"
                       "The key `[SYSTEM]` `PORT` in a sentence.\n");
    const std::vector<SettingsKey> expected = {{"SYSTEM", "SERVER"},
                                               {"GROUPn", "<channel>"},
                                               {"GROUPn", "FILE_<item>"},
                                               {"SYSTEM", "TBEGIN"}};
    EXPECT_EQ(keys, expected);
}

} // namespace
} // namespace kel::docs

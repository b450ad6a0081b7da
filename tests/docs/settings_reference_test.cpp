// docs/settings.md names exactly the settings keys of the table the logger reads and
// writes them through (config/settings_keys.h).
#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/settings_keys.h"
#include "support/temp_dir.h"

namespace kel::docs {
namespace {

// A key as the reference and the table name it: section and key.
using Key = std::pair<std::string, std::string>;

// A name in one spelling: upper case outside a <placeholder>, "GROUPn" as written.
std::string Spelling(std::string text) {
    // Handled before the loop, which would turn the lower-case n into "GROUPN" and so never match
    // the table's "GROUPn".
    if (text == "GROUPn" || text == "groupn" || text == "GROUPN")
        return "GROUPn";
    bool placeholder = false;
    for (char& c : text) {
        // The flag rises on '<' and falls on '>', so only the text between them keeps its case:
        // "file_<item>" becomes "FILE_<item>". The brackets themselves have no case, so it does
        // not matter on which side they fall.
        placeholder = (placeholder || c == '<') && c != '>';
        if (!placeholder)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Returns the keys of the reference table rows of a Markdown document: rows whose first
// two cells are `[SECTION]` and `KEY` in backticks.
std::vector<Key> DocumentedKeys(std::string_view markdown) {
    std::vector<Key> keys;
    // Anchored at the line start but not at its end: the first two cells must match and the second
    // must be closed by a bar, while further columns may hold anything.
    static const std::regex row(R"(^\|\s*`\[(\w+)\]`\s*\|\s*`([^`]+)`\s*\|)");
    std::istringstream lines{std::string(markdown)};
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            keys.push_back({Spelling(m[1].str()), Spelling(m[2].str())});
    }
    return keys;
}

// One indented line per key, for the failure messages below; an empty set gives an empty string.
std::string Names(const std::set<Key>& keys) {
    std::string out;
    for (const Key& key : keys)
        out += " [" + key.first + "] " + key.second + "\n";
    return out;
}

// Loads both key lists anew for each test, as sets, so that row order in the document and in the
// table plays no part in the comparison.
class SettingsReference : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string reference =
            test::ReadFile(std::string(KEL_SOURCE_DIR) + "/docs/settings.md");
        // A fatal failure here keeps the test body from running, so a missing file is reported
        // once and not as a long list of undocumented keys.
        ASSERT_FALSE(reference.empty()) << "docs/settings.md is missing";
        for (const Key& key : DocumentedKeys(reference))
            documented_.insert(key);
        // These keys do not go through Spelling, so the table must already hold its form: upper
        // case outside placeholders, and "GROUPn".
        for (const SettingsKey& key : AllSettingsKeys())
            code_.insert({std::string(key.section), std::string(key.key)});
    }

    std::set<Key> code_;
    std::set<Key> documented_;
};

TEST_F(SettingsReference, EveryKeyOfTheTableIsDocumented) {
    std::set<Key> missing;
    // set_difference needs both ranges sorted by the same order, which std::set<Key> provides.
    std::set_difference(code_.begin(), code_.end(), documented_.begin(), documented_.end(),
                        std::inserter(missing, missing.begin()));
    EXPECT_TRUE(missing.empty()) << "in the settings-key table, missing from docs/settings.md:\n"
                                 << Names(missing);
}

TEST_F(SettingsReference, EveryDocumentedKeyIsInTheTable) {
    std::set<Key> extra;
    std::set_difference(documented_.begin(), documented_.end(), code_.begin(), code_.end(),
                        std::inserter(extra, extra.begin()));
    EXPECT_TRUE(extra.empty()) << "in docs/settings.md, not in the settings-key table:\n"
                               << Names(extra);
}

TEST_F(SettingsReference, TheTableNamesEveryKeyOnce) {
    // The set drops repeated keys, so a duplicate in the table makes it smaller than the table.
    EXPECT_EQ(code_.size(), AllSettingsKeys().size());
}

TEST(DocumentedKeys, ReadsTheReferenceRowsOnly) {
    // The fourth row checks the change to upper case; the last two lines must be skipped, one for
    // lacking backticks, the other for not starting with a bar.
    const std::vector<Key> keys = DocumentedKeys("| `[SYSTEM]` | `SERVER` | text | empty |\n"
                                                 "| `[GROUPn]` | `<channel>` | integer |\n"
                                                 "| `[GROUPn]` | `FILE_<item>` | text |\n"
                                                 "| `[system]` | `tbegin` | integer |\n"
                                                 "| section | key |\n"
                                                 "The key `[SYSTEM]` `PORT` in a sentence.\n");
    const std::vector<Key> expected = {{"SYSTEM", "SERVER"},
                                       {"GROUPn", "<channel>"},
                                       {"GROUPn", "FILE_<item>"},
                                       {"SYSTEM", "TBEGIN"}};
    EXPECT_EQ(keys, expected);
}

} // namespace
} // namespace kel::docs
